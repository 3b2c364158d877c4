/*
 * Runs the files of a settings record as separate cluster jobs: run_task takes one file through
 * its stages, and run_finish later analyses the stores that were left. The two share no memory and
 * meet only in the status records on disk, so both must derive a record's path in the same way,
 * from the job folder or, when that is empty, from the input file. A task that reads another
 * input's restart file looks up the writer's record first, so the writer has to end before it
 * starts. Both functions return the process exit status.
 */
#include "app/job_array.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/analyses.hpp"
#include "app/headless.hpp"
#include "app/job_folder.hpp"
#include "app/pool_worker.hpp"
#include "app/restart_order.hpp"
#include "app/study.hpp"
#include "core/log.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// What a task reports of its file: status and error lines to the console, the
// rest (status row, queue, store list) is the cluster's business and dropped.
class TaskStateAccess : public PoolStateAccess {
public:
    explicit TaskStateAccess(StatusSink* gui) : gui_(gui) {}
    void remove_queued(const std::string&) override {}
    void publish_row(const StatusRow&) override {}
    void append_done(const std::string&) override {}
    void append_error(const std::string& line) override { run_msg(gui_, line); }
    void append_store(const std::string&) override {}
    int pause_value() override { return 0; }
    void status_line(const std::string& line) override { run_msg(gui_, line); }

private:
    // Borrowed, not owned; null when run_task is called with its default argument.
    StatusSink* gui_;
};

// The file index of `text` when it is a whole number naming one of `count` files.
std::optional<std::size_t> file_index(const std::string& text, std::size_t count) {
    std::size_t index = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, index);
    // from_chars takes no sign or leading space for an unsigned type and stops at the first
    // character that is no digit, so the end check is what refuses trailing text. With 5 files "4"
    // gives 4, while "-1", "4x" and "5" give nothing. With no files every index is refused.
    if (text.empty() || ec != std::errc() || ptr != end || index >= count) return std::nullopt;
    return index;
}

// An environment variable's value, or empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int run_task(const RecordReading& reading, const std::string& index, const std::string& job_folder, StatusSink* gui) {
    const auto& files = reading.record.files;
    const auto chosen = file_index(index, files.size());
    // The index is checked before the record, so a bad task number gives status 2 even when the
    // record is invalid too.
    if (!chosen) {
        const std::string range =
            files.empty() ? "the record lists no file" : "a whole number from 0 to " + std::to_string(files.size() - 1);
        std::fprintf(stderr, "quenvale: error: --task %s: the task number must be %s\n", index.c_str(), range.c_str());
        return EXIT_USAGE;
    }
    if (!record_is_valid(reading, gui)) return 1;
    // The file goes through the stages of a pool worker.
    const RunRecord record = batch_file_record(reading.record);
    StatusPlace place;
    place.task = *chosen;
    // Slurm gives each array task its own SLURM_JOB_ID but all of them the same
    // SLURM_ARRAY_JOB_ID, so the array's id is preferred and the tasks of one array share a run
    // name. Outside Slurm both are empty and a new id is made.
    const std::string job = env("SLURM_ARRAY_JOB_ID").empty() ? env("SLURM_JOB_ID") : env("SLURM_ARRAY_JOB_ID");
    place.run = job.empty() ? new_run_id("task") : "slurm-" + job;
    if (job_folder.empty()) {
        place.path = status_path_beside(files[*chosen]);
    } else {
        const std::string folder = job_folder_path(job_folder);
        place.path = status_path_in_job(folder, *chosen);
        // The log's name is built from the job id, so without one no log is recorded. The array's
        // own index is used because it can differ from the task number: task 1003 of an array with
        // offset 1000 has index 3, which is also how job_files names the log.
        if (!job.empty())
            place.log = task_log_path(folder, env("SLURM_ARRAY_JOB_ID").empty() ? job : env("SLURM_ARRAY_JOB_ID"),
                                      env("SLURM_ARRAY_TASK_ID").empty() ? index : env("SLURM_ARRAY_TASK_ID"));
    }
    // An input that reads the restart file of another input of the study runs
    // after it (its array depends on the writer's) and only when that SES run went through.
    if (const auto writer = plan_restarts(reading.record).writer_of[*chosen]) {
        // The writer's record is looked for by the same rule that placed this task's own record,
        // which holds only if both tasks were started with the same job folder.
        const std::string writer_status = job_folder.empty() ? status_path_beside(files[*writer])
                                                             : status_path_in_job(job_folder_path(job_folder), *writer);
        const auto st = read_status(writer_status);
        // Only the writer's Simulate stage counts: a later stage that failed there does not hold
        // this task back. A missing record blocks it as well, with a different reason in the
        // message.
        const bool written = st && std::any_of(st->stages.begin(), st->stages.end(), [](const StageStatus& s) {
                                 return s.stage == stage_name(Stage::Simulate) && s.state == "done";
                             });
        if (!written) {
            const std::string why = "not run: it reads the restart file of " +
                                    fs::path(files[*writer]).filename().string() + " (task " + std::to_string(*writer) +
                                    "), whose SES run " + (st ? "failed" : "has not gone through");
            run_msg(gui, fs::path(files[*chosen]).stem().string() + ": " + why);
            // Nothing was run, but a failed record is still left so that the reason can be read
            // from disk. It has no done Simulate stage, so a task waiting for this one's restart
            // file is stopped in turn.
            FileStatus failed;
            failed.file = files[*chosen];
            failed.run = place.run;
            failed.task = place.task;
            failed.log = place.log;
            failed.started = failed.ended = status_time_now();
            failed.state = "failed";
            failed.stages.push_back({stage_name(Stage::Simulate), "failed", why});
            // A record that cannot be written is only logged; the task returns 1 either way.
            try {
                write_status(place.path, failed);
            } catch (const std::exception& e) {
                log::error(e.what());
            }
            return 1;
        }
    }
    TaskStateAccess state(gui);
    try {
        // The place tells single_process where the status record goes and under which run, task
        // and log. An exception is turned into status 1 here instead of leaving the function.
        return single_process(files[*chosen], create_process_settings(record), record, state, &place) ? 0 : 1;
    } catch (const std::exception& e) {
        run_msg(gui, e.what());
        log::error(files[*chosen] + ": " + e.what());
        return 1;
    }
}

int run_finish(const RecordReading& reading, const std::string& job_folder, StatusSink* gui) {
    if (!record_is_valid(reading, gui)) return 1;
    const RunRecord& record = reading.record;
    std::vector<StudyFile> files;
    // For stores there are no tasks and so no status records to consult: the listed files go
    // straight to the analyses, with the record unchanged.
    if (record.file_type == FileType::Store) {
        // Stores listed by hand are analysed as they are.
        const AnalysesResult done = run_analyses(StageCatalogue::real(), record, record.files, gui);
        run_msg(gui, "Post processing completed.\n");
        return done.ok() ? 0 : 1;
    }
    files = job_folder.empty() ? files_beside(record) : job_files(job_folder_path(job_folder), record);
    const std::vector<StudyEntry> study = read_study(files);
    int status = 0;
    // A file with a problem is reported and makes the exit status 1, but the loop goes on so that
    // each such file is named.
    for (const auto& e : study) {
        if (e.problem.empty()) continue;
        run_msg(gui, e.problem);
        status = 1;
    }
    const std::vector<std::string> stores = usable_stores(study);
    if (stores.empty()) {
        run_msg(gui, "No result store of this study was found: nothing to analyse.");
        return 1;
    }
    if (status)
        run_msg(gui, "The analyses use the " + std::to_string(stores.size()) + " of " + std::to_string(study.size()) +
                         " files that left their store.");
    // The analyses still run over what is left. If 1 of 5 files has a problem, they use the other
    // stores, and the status stays 1 even when they all succeed.
    if (!run_analyses(StageCatalogue::real(), analysis_record(record), stores, gui).ok()) status = 1;
    run_msg(gui, status ? "Post processing finished with errors.\n" : "Post processing completed.\n");
    return status;
}

}  // namespace qv
