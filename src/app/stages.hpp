// The stage catalogue: one row per stage of a file and per analysis of a run,
// with the output that asks for it, its names and texts, and the function that
// runs it. Every run mode reads its rules from here: which stages a file goes
// through, which outputs a mode writes, where a file's store goes, and the
// order of the analyses. Adding an output means one row here and its writer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// The stages of one file, in the order they run.
enum class Stage { Simulate, Read, Store, Visio, Excel, Route, Charts, Summary };

// What one file carries from stage to stage.
struct FileWork {
    std::string file;     // the file as listed in the record
    std::string report;   // what the reading takes: the report SES wrote, or the listed file
    DataMap data;         // filled by the reading
    Metadata meta;
    // The time the diagram chose; the later stages show the same time.
    std::optional<double> diagram_time;
    // SES stopped at a simulation error and its partial report is read anyway.
    bool partial = false;
};

// What a stage function receives.
struct StageInput {
    const RunRecord& record;
    FileWork& work;
    StatusSink* gui;
};

using StageFunction = std::function<Outcome(const StageInput&)>;

struct StageRow {
    Stage stage;
    // The output that asks for the stage; empty for the simulation and the
    // reading, which the file type asks for.
    const char* output;
    // A short name for logs and status tables ("results workbook").
    const char* name;
    // The monitor's column that shows it (the store shows in the reading's), or empty.
    const char* column;
    // The worker's diagnostic lines: started, finished and failed (each followed
    // by the file's stem), and the error line after the stem.
    const char* start_log;
    const char* finish_log;
    const char* failure_log;
    const char* error_line;
    // The status line for a failure that the stage did not report itself (it
    // threw), from the file's name and the failure's text; empty: none.
    std::function<std::string(const std::string& name, const std::string& why)> failure_line;
    StageFunction run;
};

// The analyses over several runs, in the order they run.
enum class Analysis { Average, Compare, Summary };

using AnalysisFunction = std::function<Outcome(const RunRecord&, StatusSink*)>;

struct AnalysisRow {
    Analysis analysis;
    const char* output;
    // The progress label while it runs after a batch.
    const char* progress_label;
    // The failure's line after a batch ("CRITICAL: ..." + the reason) and its box.
    const char* batch_failure;
    const char* box_title;
    const char* box_message;
    // The failure's line when the analyses run directly on listed stores
    // (the reason follows, then a line break).
    const char* direct_failure;
    // After a batch it takes the sorted store paths (else the record's files).
    bool on_stores;
    AnalysisFunction run;
};

// The catalogue; the program's own rows, or rows with replaced functions (tests).
struct StageCatalogue {
    std::vector<StageRow> stages;
    std::vector<AnalysisRow> analyses;

    static const StageCatalogue& real();
    // The rows a pool worker runs: SES started without a console window of its
    // own, its messages to the log.
    static StageCatalogue for_workers();
    StageRow& row(Stage stage);
    const StageRow& row(Stage stage) const;
    AnalysisRow& row(Analysis analysis);
};

// A short name for logs and status tables ("SES run", "reading", ...).
const char* stage_name(Stage stage);

// Every output name a record may ask for: the stages' and analyses' outputs and
// the options that go with them ("visio_2_pdf", "test_output_files", ...).
const std::vector<std::string>& known_outputs();

// Whether the record asks for any analysis over several runs.
bool asks_for_analyses(const RunRecord& record);
// Whether the record asks for a per-file output besides the store.
bool asks_for_file_outputs(const RunRecord& record);

// The record with the store added when an analysis will read every file's store.
RunRecord with_stores_for_analyses(const RunRecord& record);

// The record each file of a batch (pool worker, job-array task) goes through:
// the store written when an analysis follows, the summary left for the end and
// no diagram opened per file.
RunRecord batch_file_record(const RunRecord& record);

// The file the stages leave for a listed file: the report SES writes for an
// input file, the listed file otherwise.
std::string processed_file(const RunRecord& record, const std::string& file);

// Where the result store of a listed file is.
std::string store_path_for(const RunRecord& record, const std::string& file);

}  // namespace qv
