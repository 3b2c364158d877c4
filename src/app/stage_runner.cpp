/*
 * Takes one file from an optional simulation through reading to the writers the settings ask for,
 * and returns an outcome per stage. Control runs through a local recorder that wraps every stage
 * with the caller's hooks and turns exceptions into failed outcomes. The settings are shared and
 * changed on the way: a finished simulation puts its output file in place of the input, and the
 * later stages work from that. The tables and metadata that were read are held here and handed to
 * the writers.
 */
#include "app/stage_runner.hpp"

#include "app/ses_runner.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "diagram/create_visio.hpp"
#include "reader/parse_file.hpp"
#include "reports/chart_workbook.hpp"
#include "reports/results_workbook.hpp"
#include "reports/route_workbook.hpp"
#include "reports/summary_workbook.hpp"
#include "store/result_store.hpp"
#include "core/keys.hpp"

namespace qv {

namespace {

// A list of empty strings counts as no output, so {"", ""} gives true and a single non-empty entry
// gives false.
bool nothing_to_do(const Settings& settings) {
    for (const auto& o : settings.texts(setting::OUTPUT))
        if (!o.empty()) return false;
    return true;
}

// Replaces only the front entry, so further files in the list stay as they are. When the setting
// is missing, is no list or is empty, a new list of one is stored instead.
void set_first_file(Settings& settings, const std::string& path) {
    Value* files = settings.get(setting::FILES);
    if (files && files->is_list() && !files->list().empty()) {
        files->list().front() = Value(path);
    } else {
        settings.set(setting::FILES, Value(ValueList{Value(path)}));
    }
}

// One file's way through the stages: records each outcome and calls the hooks.
class FileRun {
public:
    FileRun(const StageHooks& hooks) : hooks_(hooks) {
        // Every stage gets an entry up front, in running order. set() and mark_rest() only
        // overwrite entries, so a stage that is never reached keeps "not asked".
        for (Stage s : ALL_STAGES) result_.stages.emplace_back(s, Outcome::skipped("not asked"));
    }

    // Runs one stage through the hooks; false when the hooks stopped the file.
    template <class Body>
    bool run(Stage stage, Body&& body) {
        // An empty hook is passed over, as calling an empty std::function would throw. On a stop,
        // this stage and all later ones read "stopped", even those the settings did not ask for,
        // and the after hook is not called.
        if (hooks_.before && !hooks_.before(stage)) {
            mark_rest(stage, "stopped");
            return false;
        }
        Outcome outcome;
        try {
            outcome = body();
        } catch (const std::exception& e) {
            outcome = Outcome::failed(e.what());
            // Kept beside the reason text so that a caller can rethrow the original exception. It
            // is also what threw() tests, which separates a thrown failure from a stage that
            // merely returned a failed outcome.
            result_.error = std::current_exception();
        }
        set(stage, outcome);
        if (hooks_.after) hooks_.after(stage, outcome);
        // True means only that the hooks let the stage run; a failed stage gives true as well, so
        // callers check of() or threw() for the result.
        return true;
    }

    // Marks this stage and every later one as skipped for `why`.
    void mark_rest(Stage from, const std::string& why) {
        bool on = false;
        for (auto& [s, o] : result_.stages) {
            // Once the starting stage is met the flag stays on. Starting from Store, for example,
            // leaves the outcomes of Simulate and Read untouched.
            on = on || s == from;
            if (on) o = Outcome::skipped(why);
        }
    }

    void set(Stage stage, Outcome outcome) {
        for (auto& [s, o] : result_.stages)
            if (s == stage) o = std::move(outcome);
    }
    const Outcome& of(Stage stage) const { return result_.of(stage); }
    // Whether a stage threw (the failure that ends the file).
    bool threw() const { return bool(result_.error); }
    // Moves the result out, so the object must not be used afterwards.
    FileOutcome take() { return std::move(result_); }

private:
    // Held by reference: the hooks must outlive this object, as the parameter of run_stages does.
    const StageHooks& hooks_;
    FileOutcome result_;
};

// A writer stage: a thrown failure becomes its fixed status line.
template <class Writer, class OnFailure>
Outcome guarded(Writer&& writer, OnFailure&& on_failure) {
    try {
        return writer();
    } catch (const std::exception& e) {
        // The status line goes out before the outcome is returned, and so before the after hook
        // runs. The exception ends here and never reaches FileRun::run, so a failed writer does
        // not set the file's error.
        on_failure(std::string(e.what()));
        return Outcome::failed(e.what());
    }
}

}  // namespace

const char* stage_name(Stage stage) {
    switch (stage) {
        case Stage::Simulate: return "SES run";
        case Stage::Read: return "reading";
        case Stage::Store: return "result store";
        case Stage::Visio: return "diagram";
        case Stage::Excel: return "results workbook";
        case Stage::Route: return "route workbooks";
        case Stage::Charts: return "chart workbook";
        case Stage::Summary: return "summary workbook";
    }
    return "stage";
}

bool FileOutcome::ok() const {
    for (const auto& [s, o] : stages)
        if (o.is_failed()) return false;
    return true;
}

const Outcome& FileOutcome::of(Stage stage) const {
    for (const auto& [s, o] : stages)
        if (s == stage) return o;
    // The function returns a reference, so the fallback for a stage without an entry has to be
    // static to outlive the call.
    static const Outcome none = Outcome::skipped("not asked");
    return none;
}

// Entries are searched in stage order, so the earliest failure wins. A reading without tables
// gives "reading: the results hold no table", even if the store writer failed after it.
std::string FileOutcome::first_failure() const {
    for (const auto& [s, o] : stages)
        if (o.is_failed()) return std::string(stage_name(s)) + ": " + o.reason;
    return {};
}

StageTable StageTable::real() {
    StageTable t;
    t.run_ses = [](const std::string& exe, const std::string& input, StatusSink* gui) {
        return run_SES(exe, input, gui);
    };
    t.parse = [](const std::string& f, StatusSink* gui, const std::string& c) { return parse_file(f, gui, c); };
    t.read_store = [](const std::string& f) { return read_h5_file(f); };
    t.save_store = save_h5_file;
    t.visio = create_visio;
    t.excel = create_excel;
    t.route = create_route_excel;
    t.charts = [](Settings& s, const DataMap& d, const Metadata& m, StatusSink* gui) {
        return create_chart_excel(s, d, m, gui);
    };
    t.summary = create_excel_summary;
    return t;
}

FileOutcome run_stages(const StageTable& table, Settings& settings, StatusSink* gui, const StageHooks& hooks) {
    FileRun run(hooks);

    if (settings.text(setting::FILE_TYPE) == file_kind::INPUT) {
        // A copy, because the first file in the settings is replaced further down.
        const std::string input = settings.first_file();
        const bool went = run.run(Stage::Simulate, [&] {
            run_msg(gui, "Running SES Simulation for " + file_name(input));
            const std::string exe = settings.text(setting::SES_EXE);
            if (!table.run_ses(exe, input, gui)) {
                run_msg(gui, "Post-processing is stopped for " + input + ".\n");
                return Outcome::failed("the SES simulation failed");
            }
            // From here on the settings describe the simulation's output. Both the path and the
            // file type must change together, since the reading below picks its file and its
            // reader from them.
            set_first_file(settings, output_from_input(input, exe));
            settings.set(setting::FILE_TYPE, Value(file_kind::OUTPUT));
            return Outcome::done();
        });
        if (!went) return run.take();
        if (run.of(Stage::Simulate).is_failed()) {
            // Starts after Simulate so that its own failure stays on record and first_failure()
            // can report it.
            run.mark_rest(Stage::Read, "the SES simulation failed");
            return run.take();
        }
    }
    // Tested after the simulation, so an input file with no outputs asked for is still simulated
    // and then ends here without being read.
    if (nothing_to_do(settings)) return run.take();

    const std::string file = settings.first_file();
    const std::string name = file_name(file);
    const bool from_store = settings.text(setting::FILE_TYPE) == file_kind::STORE;
    DataMap data;
    Metadata meta;
    const bool read_went = run.run(Stage::Read, [&] {
        if (from_store) {
            std::tie(data, meta) = table.read_store(file);
        } else {
            std::tie(data, meta) = table.parse(file, gui, settings.text(setting::CONVERSION));
        }
        // An empty result is returned as a failure, not thrown. threw() therefore stays false, and
        // the file goes on to the store step and the empty check below.
        return data.empty() ? Outcome::failed("the results hold no table") : Outcome::done();
    });
    if (!read_went) return run.take();
    if (run.threw()) {
        run.mark_rest(Stage::Store, "the reading failed");
        return run.take();
    }

    // An empty result set still goes to the store writer, whose failure is
    // reported before "Error parsing data".
    if (!from_store && settings.has_output(output_option::STORE)) {
        const bool went = run.run(Stage::Store, [&] {
            return guarded(
                [&] {
                    if (!table.save_store(data, meta, &settings, gui)) return Outcome::failed("cannot write the store");
                    run_msg(gui, "Created H5 File for " + name + ".");
                    return Outcome::done();
                },
                [&](const std::string& why) { run_msg(gui, "ERROR creating H5 File for " + name + ": " + why); });
        });
        if (!went) return run.take();
    }
    if (data.empty()) {
        run_msg(gui, "Error parsing data");
        run.mark_rest(Stage::Visio, "the reading gave no results");
        return run.take();
    }

    // Ties each writer to the option that asks for it and to its own failure message. The array
    // order below is the running order and should match the Stage order, because mark_rest()
    // treats later entries as not yet run.
    struct Writer {
        Stage stage;
        const char* option;
        std::function<Outcome()> write;
        std::function<void(const std::string&)> on_failure;
    };
    const Writer writers[] = {
        {Stage::Visio, output_option::VISIO, [&] { return table.visio(settings, data, meta, gui); },
         [&](const std::string& why) {
             log::error("Visio stage: " + why);
             run_msg(gui, "ERROR creating Visio file for " + name + ". Try closing the and process again");
         }},
        {Stage::Excel, output_option::EXCEL, [&] { return table.excel(settings, data, meta, gui); },
         [&](const std::string& why) {
             log::error("Excel stage: " + why);
             run_msg(gui, "ERROR creating Excel file " + name + ".xlsx.  Try closing this file in excel and process again");
         }},
        {Stage::Route, output_option::ROUTE, [&] { return table.route(settings, data, meta, gui); },
         [&](const std::string& why) {
             log::error("Route stage: " + why);
             run_msg(gui, "Error creating Route Data Excel Files");
         }},
        {Stage::Charts, output_option::CHARTS, [&] { return table.charts(settings, data, meta, gui); },
         [&](const std::string& why) {
             log::error("Charts stage: " + why);
             run_msg(gui, "Error creating Charts Excel File: " + why);
         }},
        {Stage::Summary, output_option::SUMMARY, [&] { return table.summary(settings, gui); },
         [&](const std::string& why) { run_msg(gui, "Error creating Summary Excel Files: " + why); }},
    };
    for (const Writer& w : writers) {
        // A writer that was not asked for calls no hooks and keeps its "not asked" outcome.
        if (!settings.has_output(w.option)) continue;
        if (!run.run(w.stage, [&] { return guarded(w.write, w.on_failure); })) return run.take();
    }
    // Also reached after a writer failed; whether the file went through is told by ok(), not by
    // this line.
    run_msg(gui, "DONE!");
    return run.take();
}

}  // namespace qv
