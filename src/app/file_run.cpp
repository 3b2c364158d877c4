#include "app/file_run.hpp"

#include <exception>
#include <filesystem>
#include <vector>

#include "app/status_record.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/paths.hpp"
#include "core/temporaries.hpp"

namespace qv {

namespace {

// The workbook stages that read the tables and the diagram's time and write
// files of their own, so that they can be written at the same time.
bool reads_only_tables(Stage stage) { return stage == Stage::Excel || stage == Stage::Route || stage == Stage::Charts; }

// One file's way through the stages: records each outcome and calls the hooks.
class FileRun {
public:
    FileRun(const StageHooks& hooks, FileWork& work) : hooks_(hooks), work_(work) {
        for (const auto& row : StageCatalogue::real().stages)
            result_.stages.emplace_back(row.stage, Outcome::skipped("not asked"));
    }

    // What running one stage gave: its outcome and the text of what it threw.
    struct Attempt {
        Outcome outcome;
        std::string thrown;
    };

    // Runs one row through the hooks; false when the hooks stopped the file.
    // A stage that throws fails; the simulation and the reading then end the
    // file, any other stage reports its failure line.
    bool run(const StageRow& row, const RunRecord& record, StatusSink* gui) {
        if (hooks_.before && !hooks_.before(row.stage)) {
            mark_rest(row.stage, "stopped");
            return false;
        }
        finish(row, attempt(row, record, gui), gui);
        return true;
    }

    // Runs the rows (workbook stages that read only the tables) at the same
    // time on up to `threads` threads; then, in row order, passes on each
    // stage's status lines and finishes it as `run` does. False when the hooks
    // stopped the file.
    bool run_together(const std::vector<const StageRow*>& rows, const RunRecord& record, StatusSink* gui,
                      unsigned threads) {
        for (const StageRow* row : rows)
            if (hooks_.before && !hooks_.before(row->stage)) {
                mark_rest(row->stage, "stopped");
                return false;
            }
        std::vector<CollectingSink> lines(rows.size());
        std::vector<Attempt> attempts(rows.size());
        for_each_index(rows.size(), threads, [&](size_t k) { attempts[k] = attempt(*rows[k], record, &lines[k]); });
        for (size_t k = 0; k < rows.size(); ++k) {
            for (const auto& line : lines[k].lines) run_msg(gui, line);
            finish(*rows[k], std::move(attempts[k]), gui);
        }
        return true;
    }

    // Runs one stage; what it throws is caught here.
    Attempt attempt(const StageRow& row, const RunRecord& record, StatusSink* gui) {
        Attempt a;
        try {
            a.outcome = row.run(StageInput{record, work_, gui});
        } catch (const std::exception& e) {
            a.thrown = e.what();
        } catch (...) {
            a.thrown = "an unknown failure";
        }
        return a;
    }

    // Records a stage's outcome, with its failure line and log, and calls the hook.
    void finish(const StageRow& row, Attempt a, StatusSink* gui) {
        Outcome outcome = std::move(a.outcome);
        const std::string& thrown = a.thrown;
        if (!outcome.is_failed() && !thrown.empty()) outcome = Outcome::failed(thrown);
        if (!thrown.empty()) {
            if (ends_file(row.stage)) {
                result_.error = thrown;
            } else {
                if (*row.output && row.stage != Stage::Store && row.stage != Stage::Summary)
                    log::error(std::string(row.output) + " stage: " + thrown);
                if (row.failure_line) run_msg(gui, row.failure_line(file_name(work_.report), thrown));
            }
        }
        set(row.stage, outcome);
        if (hooks_.after) hooks_.after(row.stage, outcome, work_);
    }

    // Marks this stage and every later one as skipped for `why`.
    void mark_rest(Stage from, const std::string& why) {
        bool on = false;
        for (auto& [s, o] : result_.stages) {
            on = on || s == from;
            if (on) o = Outcome::skipped(why);
        }
    }

    const Outcome& of(Stage stage) const { return result_.of(stage); }
    bool ended() const { return result_.error.has_value(); }
    FileOutcome take() { return std::move(result_); }

private:
    static bool ends_file(Stage stage) { return stage == Stage::Simulate || stage == Stage::Read; }
    void set(Stage stage, Outcome outcome) {
        for (auto& [s, o] : result_.stages)
            if (s == stage) o = std::move(outcome);
    }

    const StageHooks& hooks_;
    FileWork& work_;
    FileOutcome result_;
};

}  // namespace

bool FileOutcome::ok() const {
    for (const auto& [s, o] : stages)
        if (o.is_failed()) return false;
    return true;
}

const Outcome& FileOutcome::of(Stage stage) const {
    for (const auto& [s, o] : stages)
        if (s == stage) return o;
    static const Outcome none = Outcome::skipped("not asked");
    return none;
}

std::string FileOutcome::first_failure() const {
    for (const auto& [s, o] : stages)
        if (o.is_failed()) return std::string(stage_name(s)) + ": " + o.reason;
    return {};
}

namespace {

// Writes a status record; a failure is logged and kept in the outcome.
void keep_status(const StatusPlace& place, const FileStatus& status, FileOutcome* outcome) {
    try {
        write_status(place.path, status);
    } catch (const std::exception& e) {
        const std::string why = std::string("cannot write the status record ") + place.path + ": " + e.what();
        log::error(why);
        if (outcome) outcome->status_error = why;
    }
}

}  // namespace

namespace {

// The stages of one file, without its status record.
FileOutcome run_stages(const StageCatalogue& catalogue, const RunRecord& record, StatusSink* gui,
                       const StageHooks& hooks) {
    FileWork work;
    work.file = work.report = record.first_file();
    FileRun run(hooks, work);
    // The outputs go beside the file: temporary files that a killed run left there go first.
    if (const int stale = remove_stale_temporaries(std::filesystem::path(work.file).parent_path().string()); stale > 0)
        log::info("Removed " + std::to_string(stale) + " temporary file(s) left by ended runs beside " + work.file);

    if (record.file_type == FileType::Input) {
        if (!run.run(catalogue.row(Stage::Simulate), record, gui)) return run.take();
        if (run.of(Stage::Simulate).is_failed() && !work.partial) {
            run.mark_rest(Stage::Read, "the SES simulation failed");
            return run.take();
        }
    }
    if (record.outputs.empty()) return run.take();

    if (!run.run(catalogue.row(Stage::Read), record, gui)) return run.take();
    if (run.ended()) {
        run.mark_rest(Stage::Store, "the reading failed");
        return run.take();
    }
    // An empty result set still goes to the store writer, whose failure is
    // reported before "Error parsing data".
    if (record.file_type != FileType::Store && record.has(output_option::STORE))
        if (!run.run(catalogue.row(Stage::Store), record, gui)) return run.take();
    if (work.data.empty()) {
        run_msg(gui, "Error parsing data");
        run.mark_rest(Stage::Visio, "the reading gave no results");
        return run.take();
    }
    std::vector<const StageRow*> later;
    for (const StageRow& row : catalogue.stages)
        if (row.stage > Stage::Store && record.has(row.output)) later.push_back(&row);
    for (size_t k = 0; k < later.size();) {
        // A run of workbooks that read only the tables: together when cores are free.
        size_t end = k;
        while (end < later.size() && reads_only_tables(later[end]->stage)) ++end;
        const unsigned free = end - k > 1 && hooks.free_cores ? hooks.free_cores() : 1;
        if (free > 1) {
            if (!run.run_together({later.begin() + long(k), later.begin() + long(end)}, record, gui, free))
                return run.take();
            k = end;
            continue;
        }
        if (!run.run(*later[k], record, gui)) return run.take();
        ++k;
    }
    run_msg(gui, "DONE!");
    return run.take();
}

}  // namespace

FileOutcome run_file(const StageCatalogue& catalogue, const RunRecord& record, StatusSink* gui,
                     const StageHooks& hooks, const StatusPlace* status) {
    if (!status) return run_stages(catalogue, record, gui, hooks);
    FileStatus kept;
    kept.file = record.first_file();
    kept.run = status->run;
    kept.task = status->task;
    kept.log = status->log;
    kept.started = status_time_now();
    FileOutcome start_failure;
    keep_status(*status, kept, &start_failure);
    StageHooks recording = hooks;
    recording.after = [&](Stage stage, const Outcome& outcome, const FileWork& work) {
        if (stage == Stage::Store && outcome.is_done())
            for (const auto& path : outcome.made) kept.store = stamp_store(path);
        if (hooks.after) hooks.after(stage, outcome, work);
    };
    FileOutcome outcome = run_stages(catalogue, record, gui, recording);
    for (const auto& [stage, o] : outcome.stages)
        kept.stages.push_back({stage_name(stage), state_name(o.state), o.reason});
    kept.state = outcome.ok() && !outcome.error ? "done" : "failed";
    kept.ended = status_time_now();
    keep_status(*status, kept, &outcome);
    if (start_failure.status_error && !outcome.status_error) outcome.status_error = start_failure.status_error;
    return outcome;
}

}  // namespace qv
