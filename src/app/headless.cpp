#include "app/headless.hpp"

#include <exception>
#include <filesystem>

#include "app/benchmark_mode.hpp"
#include "app/pipeline.hpp"
#include "app/finishing.hpp"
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

void remove_output(Settings& settings, const std::string& option) {
    Value* out = settings.get(setting::OUTPUT);
    if (!out || !out->is_list()) return;
    std::erase_if(out->list(), [&](const Value& v) { return v.is_text() && v.text() == option; });
}

}  // namespace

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
    if (required(settings, setting::FILE_TYPE).is_text() && settings.text(setting::FILE_TYPE) == file_kind::INPUT) {
        const std::string exe = settings.text(setting::SES_EXE);
        if (exe.empty() || !std::filesystem::exists(exe))
            problems.push_back("Select an SES executable to perform simulations.\n");
    }
    return problems;
}

int run_headless(Settings& settings, StatusSink* gui) {
    bool valid = false;
    try {
        const auto problems = validation_problems(settings);
        if (problems.empty()) {
            valid = true;
        } else {
            std::string text = "Error with settings:\n";
            for (const auto& p : problems) text += p;
            run_msg(gui, text);
        }
    } catch (const std::exception& e) {
        run_msg(gui, std::string("Error with Validation: ") + e.what());
    }
    if (!valid) {
        run_msg(gui, "Error with Validation of Settings");
        return 1;
    }
    if (settings.has_output(output_option::BENCHMARK)) return profile_test_output_files(settings, gui).is_done() ? 0 : 1;
    // The analyses read result stores, so every file's store is written first.
    if ((settings.has_output(output_option::AVERAGE) || settings.has_output(output_option::COMPARE) ||
         settings.has_output(output_option::SUMMARY)) &&
        !settings.has_output(output_option::STORE) && settings.text(setting::FILE_TYPE) != file_kind::STORE)
        settings.get(setting::OUTPUT)->list().push_back(Value(output_option::STORE));
    const auto files = settings.texts(setting::FILES);
    if (files.size() == 1) {
        try {
            const FileOutcome outcome = single_sim(settings, gui);
            if (!outcome.ok()) log::error(files.front() + ": " + outcome.first_failure());
            run_msg(gui, "Post processing completed. You can close this window.\n");
            return outcome.ok() ? 0 : 1;
        } catch (const std::exception& e) {
            run_msg(gui, e.what());
            run_msg(gui, "Error after validation, before single_sim or multiple_sim. \n");
            return 1;
        }
    }
    // Several result stores and nothing to do per file: the analyses run on them directly.
    const AnalysisTable analyses = AnalysisTable::real();
    if (analyses_only(settings)) return run_store_analyses(analyses, settings, gui) ? 0 : 1;

    // Several files, one after another, each with its own copy of the record;
    // then the analyses over the stores they left.
    run_msg(gui, "Processing multiple files one after another.");
    remove_output(settings, output_option::VISIO_OPEN);
    int status = 0;
    std::vector<std::string> stores;
    ValueList processed;
    for (const auto& file : files) {
        Settings one = settings;
        one.set(setting::FILES, Value(ValueList{Value(file)}));
        remove_output(one, output_option::SUMMARY);  // once, over every file, below
        try {
            const FileOutcome outcome = single_sim(one, gui);
            if (!outcome.ok()) {
                log::error(file + ": " + outcome.first_failure());
                status = 1;
            }
            // A store that could not be rewritten is still collected, as an earlier one may stand there.
            if (!outcome.of(Stage::Read).is_skipped())
                stores.push_back(one.text(setting::FILE_TYPE) == file_kind::STORE
                                     ? one.first_file()
                                     : get_file_path_with_suffix(one.first_file(), ".h5"));
        } catch (const std::exception& e) {
            run_msg(gui, e.what());
            run_msg(gui, "Error after validation, before single_sim or multiple_sim. \n");
            status = 1;
        }
        processed.push_back(Value(one.first_file()));  // the report SES wrote, after a simulation
    }
    settings.set(setting::FILES, Value(std::move(processed)));
    if (!run_finishing_analyses(analyses, settings, stores, gui)) status = 1;
    run_msg(gui, "Post processing completed.\n");
    return status;
}

}  // namespace qv
