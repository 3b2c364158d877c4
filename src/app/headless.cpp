/*
 * Runs a record without the start screen and turns the result into an exit status, 0 for success
 * and 1 for failure. A reading is validated first, then run_shape picks one of four ways to run
 * it. Benchmarks, single files and direct store analyses go through run_here, whose work is done
 * by replaceable functions; a batch goes to the worker pool inside run_headless. Progress and
 * failures reach the user through the one status sink passed along.
 */
#include "app/headless.hpp"

#include <exception>

#include "app/analyses.hpp"
#include "app/benchmark_mode.hpp"
#include "app/pipeline.hpp"
#include "app/pool.hpp"
#include "app/status_record.hpp"
#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"

namespace qv {

namespace {

constexpr char AFTER_VALIDATION[] = "Error after validation, before single_sim or multiple_sim. \n";

}  // namespace

// The order of the tests matters. A benchmark wins whatever the number of files, and a single file
// is taken as OneFile even when it is a store with only analyses asked for. With analyses_here
// false, several stores count as a Batch.
RunShape run_shape(const RunRecord& record, bool analyses_here) {
    if (record.has(output_option::BENCHMARK)) return RunShape::Benchmark;
    if (record.files.size() == 1) return RunShape::OneFile;
    if (analyses_here && analyses_only(record)) return RunShape::StoreAnalyses;
    return RunShape::Batch;
}

bool record_is_valid(const RecordReading& reading, StatusSink* gui) {
    // Malformed entries are reported alone; the settings are checked only once there are none. Two
    // entries "a" and "b" give "Error with Validation: a; b", and both branches end with the same
    // closing line.
    if (!reading.malformed.empty()) {
        std::string text = "Error with Validation: ";
        for (size_t i = 0; i < reading.malformed.size(); ++i) text += (i ? "; " : "") + reading.malformed[i];
        run_msg(gui, text);
    } else {
        const auto problems = command_line_problems(reading);
        if (problems.empty()) return true;
        std::string text = "Error with settings:\n";
        for (const auto& p : problems) text += p;
        run_msg(gui, text);
    }
    run_msg(gui, "Error with Validation of Settings");
    return false;
}

HereFunctions HereFunctions::real() {
    HereFunctions f;
    // The file's status record goes beside it, as a pool's do.
    f.single_sim = [](const RunRecord& r, StatusSink* gui) {
        const StatusPlace place{status_path_beside(r.first_file()), new_run_id("run"), std::nullopt, {}};
        StageHooks hooks;
        // Lets run_file write the workbooks that need only the tables at the same time when more
        // than one core is free.
        hooks.free_cores = platform::free_cores;
        // The pointer to the local place is good for the whole call, since run_file returns its
        // outcome before the lambda ends.
        return run_file(StageCatalogue::real(), r, gui, hooks, &place);
    };
    f.benchmark = [](const RunRecord& r, StatusSink* gui) { return profile_test_output_files(r, gui); };
    f.catalogue = StageCatalogue::real();
    return f;
}

int run_here(const RunRecord& record, RunShape shape, Starter starter, StatusSink* gui,
             const HereFunctions& functions) {
    try {
        switch (shape) {
            case RunShape::Benchmark: return functions.benchmark(record, gui).is_done() ? 0 : 1;
            case RunShape::StoreAnalyses: return run_analyses(functions.catalogue, record, std::nullopt, gui).ok() ? 0 : 1;
            // Thrown inside the try, so a caller that passes a batch here gets the message on the
            // sink and status 1.
            case RunShape::Batch: throw Error("a run of several files goes to the pool");
            case RunShape::OneFile: break;
        }
        const FileOutcome outcome = functions.single_sim(with_stores_for_analyses(record), gui);
        // Set when the simulation or the reading threw. Those two stages send no failure line of
        // their own, so the text is passed on here.
        if (outcome.error) {
            run_msg(gui, *outcome.error);
            run_msg(gui, AFTER_VALIDATION);
            return 1;
        }
        // A stage that failed without ending the file this way lands here: its first failure is
        // logged, the completion line still appears, and the exit status becomes 1.
        if (!outcome.ok()) log::error(record.first_file() + ": " + outcome.first_failure());
        run_msg(gui, starter == Starter::StartScreen ? "Post processing completed.\n"
                                                     : "Post processing completed. You can close this window.\n");
        return outcome.ok() ? 0 : 1;
    } catch (const std::exception& e) {
        log::error(std::string("The run failed: ") + e.what());
        run_msg(gui, e.what());
        run_msg(gui, AFTER_VALIDATION);
        return 1;
    }
}

int run_headless(const RecordReading& reading, StatusSink* gui) {
    if (!record_is_valid(reading, gui)) return 1;
    const RunRecord& record = reading.record;
    const RunShape shape = run_shape(record);
    if (shape != RunShape::Batch) return run_here(record, shape, Starter::CommandLine, gui);

    // Several files: the worker pool, then the analyses over the stores it left.
    // Each status line names its file; the progress line follows every change.
    try {
        Manager_Class manager;
        PoolOptions options;
        // The analyses write straight to the sink, whereas the files' lines come through the
        // events below, where stem "north" and line "DONE!" become "north: DONE!".
        options.analysis_sink = gui;
        ProcessingPool pool(record, manager, options);
        PoolEvents events;
        events.status_line = [&](const std::string& stem, const std::string& line) { run_msg(gui, stem + ": " + line); };
        events.error_line = [&](const std::string& line) { run_msg(gui, line); };
        events.progress_text = [&](const std::string& text) { run_msg(gui, text); };
        const PoolResult result = pool.run(events);
        for (const auto& line : result.ending) run_msg(gui, line);
        run_msg(gui, result.ok() ? "Post processing completed.\n" : "Post processing finished with errors.\n");
        return result.ok() ? 0 : 1;
    } catch (const std::exception& e) {
        run_msg(gui, e.what());
        run_msg(gui, AFTER_VALIDATION);
        return 1;
    }
}

}  // namespace qv
