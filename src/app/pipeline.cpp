#include "app/pipeline.hpp"

#include <exception>

#include "app/ses_runner.hpp"
#include "store/result_store.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "diagram/create_visio.hpp"
#include "reader/parse_file.hpp"
#include "reports/results_workbook.hpp"
#include "reports/route_workbook.hpp"
#include "reports/summary_workbook.hpp"

namespace qv {

namespace {

bool nothing_to_do(const Settings& settings) {
    for (const auto& o : settings.texts("output"))
        if (!o.empty()) return false;
    return true;
}

void set_first_file(Settings& settings, const std::string& path) {
    Value* files = settings.get("ses_output_str");
    if (files && files->is_list() && !files->list().empty()) {
        files->list().front() = Value(path);
    } else {
        settings.set("ses_output_str", Value(ValueList{Value(path)}));
    }
}

// Runs one output stage; a failure becomes one status line and the run goes on.
template <class Stage, class OnFailure>
void guarded(Stage&& stage, OnFailure&& on_failure) {
    try {
        stage();
    } catch (const std::exception& e) {
        on_failure(std::string(e.what()));
    }
}

}  // namespace

PipelineStages PipelineStages::real() {
    PipelineStages s;
    s.run_ses = [](const std::string& exe, const std::string& input, StatusSink* gui) { return run_SES(exe, input, gui); };
    s.parse = [](const std::string& f, StatusSink* gui, const std::string& c) { return parse_file(f, gui, c); };
    s.read_store = [](const std::string& f) { return read_h5_file(f); };
    s.save_store = save_h5_file;
    s.visio = create_visio;
    s.excel = create_excel;
    s.route = create_route_excel;
    s.summary = create_excel_summary;
    return s;
}

void single_sim(Settings& settings, StatusSink* gui) { single_sim(PipelineStages::real(), settings, gui); }

void single_sim(const PipelineStages& stages, Settings& settings, StatusSink* gui) {
    if (settings.text("file_type") == "input_file") {
        const std::string input = settings.first_file();
        run_msg(gui, "Running SES Simulation for " + file_name(input));
        const std::string exe = settings.text("path_exe");
        if (!stages.run_ses(exe, input, gui)) {
            run_msg(gui, "Post-processing is stopped for " + input + ".\n");
            return;
        }
        set_first_file(settings, output_from_input(input, exe));
        settings.set("file_type", Value("output_file"));
    }
    if (nothing_to_do(settings)) return;

    const std::string file = settings.first_file();
    const std::string name = file_name(file);
    DataMap data;
    Metadata meta;
    if (settings.text("file_type") == "H5_file") {
        std::tie(data, meta) = stages.read_store(file);
    } else {
        std::tie(data, meta) = stages.parse(file, gui, settings.text("output_conversion"));
        if (settings.has_output("H5_file")) {
            guarded(
                [&] {
                    if (stages.save_store(data, meta, &settings, gui)) run_msg(gui, "Created H5 File for " + name + ".");
                },
                [&](const std::string& why) { run_msg(gui, "ERROR creating H5 File for " + name + ": " + why); });
        }
    }
    if (data.empty()) {
        run_msg(gui, "Error parsing data");
        return;
    }
    if (settings.has_output("Visio"))
        guarded([&] { stages.visio(settings, data, meta, gui); },
                [&](const std::string& why) {
                    log::error("Visio stage: " + why);
                    run_msg(gui, "ERROR creating Visio file for " + name + ". Try closing the and process again");
                });
    if (settings.has_output("Excel"))
        guarded([&] { stages.excel(settings, data, meta, gui); },
                [&](const std::string& why) {
                    log::error("Excel stage: " + why);
                    run_msg(gui, "ERROR creating Excel file " + name + ".xlsx.  Try closing this file in excel and process again");
                });
    if (settings.has_output("Route"))
        guarded([&] { stages.route(settings, data, meta, gui); },
                [&](const std::string& why) {
                    log::error("Route stage: " + why);
                    run_msg(gui, "Error creating Route Data Excel Files");
                });
    if (settings.has_output("Summary"))
        guarded([&] { stages.summary(settings, gui); },
                [&](const std::string& why) { run_msg(gui, "Error creating Summary Excel Files: " + why); });
    run_msg(gui, "DONE!");
}

}  // namespace qv
