/*
 * Turns a run record into work on files: a table of stages and analyses, the functions behind its
 * rows, and the questions other code asks of it. The stage functions share one FileWork, so their
 * order matters: the simulation leaves the report path, the reading fills tables and metadata from
 * it, and the writers take those. The diagram also leaves its time for the charts. The table is
 * built once and shared read-only; workers get a copy with another simulation function. The
 * functions at the end look up outputs in the same rows and derive records and file paths for
 * batches.
 */
#include "app/stages.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/ses_runner.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "diagram/create_visio.hpp"
#include "reader/parse_file.hpp"
#include "reports/average_outputs.hpp"
#include "reports/chart_workbook.hpp"
#include "reports/comparison.hpp"
#include "reports/results_workbook.hpp"
#include "reports/route_workbook.hpp"
#include "reports/summary_workbook.hpp"
#include "store/result_store.hpp"

namespace qv {

namespace {

using Line = std::string (*)(const std::string&, const std::string&);

// SES on the input file; the reading then takes the report SES wrote.
// SES on the input file (the worker's way when `monitor`); the reading then
// takes the report SES wrote. A failure names how SES ended, its log and a
// report it left.
Outcome simulate(const StageInput& in, bool monitor) {
    const std::string& input = in.work.file;
    run_msg(in.gui, "Running SES Simulation for " + file_name(input));
    // The callback receives the SES messages line by line. With `monitor` they go to the log and
    // not to the status sink, while the text sent through run_msg reaches the sink in both modes.
    const SesResult ses = run_ses_logged(in.record.ses_exe, input, monitor, [&](const std::string& line) {
        if (monitor) {
            log::error(line);
        } else {
            run_msg(in.gui, line);
        }
    });
    // Worked out before the result is checked, because both ways need it: success hands it to the
    // reading, and failure looks for a report left behind.
    const std::string report = output_from_input(input, in.record.ses_exe);
    if (!ses.ok) {
        // With the error_code form a folder that cannot be looked at does not throw; `left` is
        // then false and the failure is told as if no report had been written.
        std::error_code ec;
        const bool left = std::filesystem::exists(report, ec);
        // SES stops with 16 or 99 at a simulation error, after writing the report up to there.
        const bool simulation_error = ses.exit_status && (*ses.exit_status == 16 || *ses.exit_status == 99);
        std::string why = ses.how + "; see " + file_name(ses.log);
        // All three conditions must hold. With exit status 16, a report on disk and
        // post_process_partial set, the report goes on to the reading. With exit status 1 the same
        // report is only mentioned in the reason, and work.report stays unset by this stage.
        if (left && simulation_error && in.record.post_process_partial) {
            run_msg(in.gui, "SES stopped at a simulation error (" + ses.how + "); its partial report " +
                                file_name(report) + " is post-processed and its outputs are marked partial.");
            in.work.report = report;
            in.work.partial = true;
            // The outcome is a failure although the work goes on, so the simulation still shows as
            // failed. Whoever runs the stages must look at work.partial, not only at this outcome,
            // to know that the reading may follow.
            return Outcome::failed(why + "; the partial report " + file_name(report) + " is post-processed");
        }
        run_msg(in.gui, "Post-processing is stopped for " + input + ".\n");
        if (left) why += "; a partial report was written: " + file_name(report);
        return Outcome::failed(why);
    }
    in.work.report = report;
    return Outcome::done();
}

// The report (or the listed store) into result tables.
Outcome read_results(const StageInput& in) {
    // work.report must be set before this point. For a listed store it is the store itself, and no
    // conversion is passed; the other types are parsed with the record's conversion. Both ways
    // fill data and meta together, so the writers need not know where the tables came from.
    if (in.record.file_type == FileType::Store) {
        std::tie(in.work.data, in.work.meta) = read_h5_file(in.work.report);
    } else {
        std::tie(in.work.data, in.work.meta) =
            parse_file(in.work.report, in.gui, conversion_text(in.record.conversion));
    }
    // SES stopped at a simulation error: the outputs carry the partial mark even
    // when the report it left happens to end as a whole one does.
    if (in.work.partial && !in.work.meta.has(meta_key::STOPPED_AT_TIME)) {
        // A stop time that the reading already put into the metadata is kept. Otherwise the last
        // print time in the tables takes its place, and when the tables give none the key is set
        // with a default MetaValue, so the setting itself is never skipped.
        const std::optional<double> last = last_print_time(in.work.data);
        in.work.meta.set(meta_key::STOPPED_AT_TIME, last ? MetaValue{*last} : MetaValue{});
    }
    // A reading that ends without an exception but brings no table still counts as failed, since
    // the writers after it would have nothing to work on.
    return in.work.data.empty() ? Outcome::failed("the results hold no table") : Outcome::done();
}

Outcome save_store(const StageInput& in) {
    // save_h5_file is not given this path; it is worked out here for the list of made files. Both
    // must therefore derive the store's place from the metadata in the same way, or the outcome
    // would name a file that is not there.
    const std::string target = store_path_for_report(in.work.meta.text(meta_key::FILE_PATH));
    if (!save_h5_file(in.work.data, in.work.meta, in.gui)) return Outcome::failed("cannot write the store");
    run_msg(in.gui, "Created H5 File for " + file_name(in.work.report) + ".");
    return Outcome::done({target});
}

Outcome write_diagram(const StageInput& in) {
    DiagramResult made = create_visio(in.record, in.work.data, in.work.meta, in.gui);
    // Kept before the outcome is looked at, so a time returned with a failed drawing still reaches
    // write_charts.
    in.work.diagram_time = made.time;
    // The path joins the list of made files only on success; a failed drawing adds none here.
    if (made.outcome.is_done()) made.outcome.made.push_back(made.path);
    return made.outcome;
}

Outcome write_charts(const StageInput& in) {
    // Without a time from the diagram, because that stage did not run or returned none, the charts
    // follow the record's own simtime.
    if (!in.work.diagram_time) return create_chart_excel(in.record, in.work.data, in.work.meta, in.gui);
    // The record is shared and const, so the time is changed in a copy. If the diagram chose 600,
    // the charts are drawn at 600 while the other stages still see the simtime the record came
    // with.
    RunRecord at_diagram_time = in.record;
    at_diagram_time.simtime = *in.work.diagram_time;
    return create_chart_excel(at_diagram_time, in.work.data, in.work.meta, in.gui);
}

// The rows are filled by position, so their values must follow the field order of StageRow and
// AnalysisRow. Many neighbouring fields are plain texts: two swapped ones would still compile and
// only show up as a wrong message or column.
StageCatalogue make_catalogue() {
    StageCatalogue c;
    // Listed in the order of the Stage values. The simulation and the reading have an empty output
    // and an empty failure_line; calling an empty std::function throws, so it has to be tested
    // first. The summary row narrows the record to this file's report, so it summarises one file,
    // whereas the analysis row of the same output passes on the record it receives.
    c.stages = {
        {Stage::Simulate, "", "SES run", "Simulation", "Staring SES simlaution of ", "Finished running SES Simualtion ",
         "SES simulation failed for ", ": SES simulation failed", {},
         [](const StageInput& in) { return simulate(in, false); }},
        {Stage::Read, "", "reading", "Read Output", "Parsing ", "Finished Parsing ", "Error Parsing ",
         ": Error parsing file - ", {}, read_results},
        {Stage::Store, output_option::STORE, "result store", "Read Output", "", "Finished Parsing ",
         "Error creating H5 File for ", ": Error creating H5 File - ",
         Line([](const std::string& name, const std::string& why) {
             return "ERROR creating H5 File for " + name + ": " + why;
         }),
         save_store},
        {Stage::Visio, output_option::VISIO, "diagram", "Visio", "Staring to create Visio file for ",
         "Finished writing Visio file for ", "Error writing Visio file for ", ": Error creating Visio - ",
         Line([](const std::string& name, const std::string&) {
             // The reason is left out of this line; the reader gets advice on the usual cause, a
             // file still open in another program, instead.
             return "ERROR creating Visio file for " + name + ". Try closing the file and process again";
         }),
         write_diagram},
        {Stage::Excel, output_option::EXCEL, "results workbook", "Excel", "Staring to create Excel file for ",
         "Finished writing Excel file for ", "Error writing Excel file for ", ": Error creating Excel - ",
         Line([](const std::string& name, const std::string&) {
             return "ERROR creating Excel file " + name + ".xlsx.  Try closing this file in excel and process again";
         }),
         [](const StageInput& in) { return create_excel(in.record, in.work.data, in.work.meta, in.gui); }},
        {Stage::Route, output_option::ROUTE, "route workbooks", "Route", "Staring to create Route file for ",
         "Finished writing Route file for ", "Error creating Route Excel file for ", ": Error creating Route - ",
         Line([](const std::string&, const std::string&) { return std::string("Error creating Route Data Excel Files"); }),
         [](const StageInput& in) { return create_route_excel(in.record, in.work.data, in.work.meta, in.gui); }},
        {Stage::Charts, output_option::CHARTS, "chart workbook", "Charts", "Starting to create Charts file for ",
         "Finished writing Charts file for ", "Error creating Charts Excel file for ", ": Error creating Charts - ",
         Line([](const std::string&, const std::string& why) { return "Error creating Charts Excel File: " + why; }),
         write_charts},
        {Stage::Summary, output_option::SUMMARY, "summary workbook", "", "", "", "", ": Error creating Summary - ",
         Line([](const std::string&, const std::string& why) { return "Error creating Summary Excel Files: " + why; }),
         [](const StageInput& in) { return create_excel_summary(in.record.with_files({in.work.report}), in.gui); }},
    };
    // The summary output stands here and among the stages, so code that walks both lists meets it
    // twice. It is also the one analysis with on_stores false: it works from the record's files,
    // while averaging and comparing take the store paths.
    c.analyses = {
        {Analysis::Average, output_option::AVERAGE, "Post-processing: Creating average output...",
         "CRITICAL: Error with averaging - ", "Averaging Error", "Failed to create average output:\n\n",
         "Error with average outputs: ", true, average_outputs},
        {Analysis::Compare, output_option::COMPARE, "Post-processing: Comparing output...",
         "CRITICAL: Error with comparing - ", "Comparing Error", "Failed to compare output:\n\n",
         "Error with compare outputs: ", true, compare_outputs},
        {Analysis::Summary, output_option::SUMMARY, "Post-processing: Creating summary output...",
         "CRITICAL: Error creating summary - ", "Summary Error", "Failed to create summary output:\n\n",
         "Error with summary creation: ", false, create_excel_summary},
    };
    return c;
}

}  // namespace

const StageCatalogue& StageCatalogue::real() {
    // Built at the first call and kept until the program ends. The language makes this first build
    // happen once even when several threads arrive together, and references and text pointers
    // taken from the rows stay valid.
    static const StageCatalogue catalogue = make_catalogue();
    return catalogue;
}

StageCatalogue StageCatalogue::for_workers() {
    // A copy, so that replacing the function below leaves the shared catalogue as it is for runs
    // outside the workers.
    StageCatalogue c = real();
    // No console window of its own; its messages go to the log.
    c.row(Stage::Simulate).run = [](const StageInput& in) { return simulate(in, true); };
    return c;
}

// The stage must have a row, because the search result is used without a test for the end of the
// list. A new Stage value therefore needs its row before anything asks for it. The two functions
// below rely on the same rule.
StageRow& StageCatalogue::row(Stage stage) {
    return *std::find_if(stages.begin(), stages.end(), [&](const StageRow& r) { return r.stage == stage; });
}

const StageRow& StageCatalogue::row(Stage stage) const {
    return *std::find_if(stages.begin(), stages.end(), [&](const StageRow& r) { return r.stage == stage; });
}

AnalysisRow& StageCatalogue::row(Analysis analysis) {
    return *std::find_if(analyses.begin(), analyses.end(), [&](const AnalysisRow& r) { return r.analysis == analysis; });
}

const char* stage_name(Stage stage) { return StageCatalogue::real().row(stage).name; }

const std::vector<std::string>& known_outputs() {
    // Collected once, in row order. `*r.output` reads the first character, which is zero for an
    // empty text, so the simulation and the reading add no name. The summary comes in from the
    // stages and is skipped when the analyses are walked.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        const StageCatalogue& c = StageCatalogue::real();
        for (const auto& r : c.stages)
            if (*r.output && std::find(out.begin(), out.end(), r.output) == out.end()) out.push_back(r.output);
        for (const auto& r : c.analyses)
            if (std::find(out.begin(), out.end(), r.output) == out.end()) out.push_back(r.output);
        // Options of the outputs above, and the benchmark.
        for (const char* option : {"visio_2_pdf", "visio_2_png", "visio_2_svg", "visio_open", output_option::CHARTS_PDF,
                                   output_option::CHARTS_PNG, output_option::BENCHMARK})
            out.push_back(option);
        return out;
    }();
    return names;
}

bool asks_for_analyses(const RunRecord& record) {
    const auto& rows = StageCatalogue::real().analyses;
    // A record that asks for the summary alone already counts, as the summary has an analysis row.
    return std::any_of(rows.begin(), rows.end(), [&](const AnalysisRow& r) { return record.has(r.output); });
}

bool asks_for_file_outputs(const RunRecord& record) {
    for (const auto& r : StageCatalogue::real().stages) {
        // The empty output leaves out the simulation and the reading. A record with only store and
        // summary therefore gives false; with the results workbook added it gives true.
        if (!*r.output || r.stage == Stage::Store || r.stage == Stage::Summary) continue;
        if (record.has(r.output)) return true;
    }
    return false;
}

RunRecord with_stores_for_analyses(const RunRecord& record) {
    // Listed stores are already what the analyses read, so such a record comes back unchanged. A
    // record of reports that asks for averaging gets the store output added.
    if (!asks_for_analyses(record) || record.file_type == FileType::Store) return record;
    return record.with_output(output_option::STORE);
}

// Traced for a record with summary and results workbook: the summary makes it ask for an analysis,
// so the store is added; then the summary is taken out, leaving workbook and store. Taking the
// summary out first would leave no analysis and so no store.
RunRecord batch_file_record(const RunRecord& record) {
    // The store first: the summary, which counts as an analysis, goes next.
    return with_stores_for_analyses(record).without_output(output_option::SUMMARY).without_output(
        output_option::VISIO_OPEN);
}

std::string processed_file(const RunRecord& record, const std::string& file) {
    return record.file_type == FileType::Input ? output_from_input(file, record.ses_exe) : file;
}

std::string store_path_for(const RunRecord& record, const std::string& file) {
    if (record.file_type == FileType::Store) return file;
    // An input file takes two steps, from input to report and from report to store; a listed
    // report takes only the second.
    return store_path_for_report(processed_file(record, file));
}

}  // namespace qv
