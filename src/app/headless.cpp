#include "app/headless.hpp"

#include <exception>
#include <filesystem>

#include "app/benchmark_mode.hpp"
#include "app/pipeline.hpp"
#include "app/finishing.hpp"
#include "app/pool.hpp"
#include "core/paths.hpp"
#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"

namespace qv {

namespace {

const Value& required(const Settings& s, const char* key) {
    const Value* v = s.get(key);
    if (!v) throw Error(std::string("the settings record has no '") + key + "'");
    return *v;
}

}  // namespace

int run_one_file(Settings& settings, StatusSink* gui) {
    try {
        const FileOutcome outcome = single_sim(settings, gui);
        if (!outcome.ok()) log::error(settings.first_file() + ": " + outcome.first_failure());
        run_msg(gui, "Post processing completed. You can close this window.\n");
        return outcome.ok() ? 0 : 1;
    } catch (const std::exception& e) {
        run_msg(gui, e.what());
        run_msg(gui, "Error after validation, before single_sim or multiple_sim. \n");
        return 1;
    }
}

std::vector<std::string> validation_problems(Settings& settings) {
    std::vector<std::string> problems;
    const Value& output = required(settings, setting::OUTPUT);
    if (!output.is_list()) throw Error("'output' must be a list");
    if (settings.has_output(output_option::QV_FILE) && !settings.has_output(output_option::STORE))
        settings.get(setting::OUTPUT)->list().push_back(Value(output_option::STORE));
    if (settings.has_output(output_option::VISIO)) {
        const Value& tpl = required(settings, setting::VISIO_TEMPLATE);
        if (!tpl.is_text() || tpl.text().empty()) problems.push_back("No Visio Template File is Specified. \n");
    }
    if (!required(settings, setting::SIMTIME).is_number()) problems.push_back("Simulation Time is not a number. \n");
    required(settings, setting::FILES);
    if (settings.texts(setting::FILES).empty())
        problems.push_back("Files to process. Check if input or output files are present.\n");
    if (const Value* workers = settings.get(WORKERS_KEY); workers && !(workers->is_int() && std::get<int64_t>(workers->v) >= 1))
        problems.push_back("The 'workers' setting must be a whole number of at least 1.\n");
    if (required(settings, setting::FILE_TYPE).is_text() && settings.text(setting::FILE_TYPE) == file_kind::INPUT) {
        const std::string exe = settings.text(setting::SES_EXE);
        if (exe.empty() || !std::filesystem::exists(exe))
            problems.push_back("Select an SES executable to perform simulations.\n");
    }
    return problems;
}

bool record_is_valid(Settings& settings, StatusSink* gui) {
    try {
        const auto problems = validation_problems(settings);
        if (problems.empty()) return true;
        std::string text = "Error with settings:\n";
        for (const auto& p : problems) text += p;
        run_msg(gui, text);
    } catch (const std::exception& e) {
        run_msg(gui, std::string("Error with Validation: ") + e.what());
    }
    run_msg(gui, "Error with Validation of Settings");
    return false;
}

int run_headless(Settings& settings, StatusSink* gui) {
    if (!record_is_valid(settings, gui)) return 1;
    if (settings.has_output(output_option::BENCHMARK)) return profile_test_output_files(settings, gui).is_done() ? 0 : 1;
    // The analyses read result stores, so every file's store is written first.
    add_store_for_analyses(settings);
    if (settings.texts(setting::FILES).size() == 1) return run_one_file(settings, gui);
    // Several result stores and nothing to do per file: the analyses run on them directly.
    const AnalysisTable analyses = AnalysisTable::real();
    if (analyses_only(settings)) return run_store_analyses(analyses, settings, gui) ? 0 : 1;

    // Several files: the worker pool, then the analyses over the stores it left.
    // Each status line names its file; the progress line follows every change.
    settings.remove_output(output_option::VISIO_OPEN);
    try {
        Manager_Class manager;
        PoolOptions options;
        options.analysis_sink = gui;
        ProcessingPool pool(settings, manager, options);
        PoolEvents events;
        events.status_line = [&](const std::string& stem, const std::string& line) { run_msg(gui, stem + ": " + line); };
        events.error_line = [&](const std::string& line) { run_msg(gui, line); };
        events.progress_text = [&](const std::string& text) { run_msg(gui, text); };
        const PoolResult result = pool.run(events);
        settings = pool.settings();
        run_msg(gui, "Post processing completed.\n");
        return result.ok() ? 0 : 1;
    } catch (const std::exception& e) {
        run_msg(gui, e.what());
        run_msg(gui, "Error after validation, before single_sim or multiple_sim. \n");
        return 1;
    }
}

}  // namespace qv
