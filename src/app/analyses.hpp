// The analyses over several runs (average, comparison, summary): the one
// sequence that every mode runs them in, and what a failure of one looks like.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/stages.hpp"
#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// Paths in ascending order, compared component by component (the parts between
// separators), each as lower-case text; a path that is a prefix of another comes first.
std::vector<std::string> sorted_store_paths(std::vector<std::string> paths);

// The record the analyses after a batch read: the reports the files left (SES's
// reports for input files) instead of the files as listed.
RunRecord analysis_record(const RunRecord& record);

// Whether the record asks only for analyses of result stores (file type
// "H5_file", no per-file output): they then run directly on the listed stores.
bool analyses_only(const RunRecord& record);

// What a pool (or a window over it) learns while the analyses run.
struct AnalysisEvents {
    // Looked at before each analysis: true ends the sequence there.
    std::function<bool()> stop_requested;
    // The label of the analysis about to run.
    std::function<void(const std::string& label)> progress_label;
    // A failed analysis and its failure line; without it the line goes to the sink.
    std::function<void(const AnalysisRow& row, const std::string& line, const std::string& reason)> failed;
};

struct AnalysesResult {
    std::vector<std::pair<Analysis, Outcome>> outcomes;  // the analyses that ran, in order
    bool stopped = false;
    // No analysis failed.
    bool ok() const;
};

// Runs the analyses the record asks for, in the catalogue's order, each on its
// own: a failure (an outcome or a thrown error) is one line and the next runs.
// After a batch (`stores` given), an analysis on stores gets them sorted, and
// the summary the record's files (the sorted stores once an analysis on stores
// ran before it); the lines are the "CRITICAL: ..." ones. Directly on listed
// stores (no `stores`), each gets the record's files and its direct line.
AnalysesResult run_analyses(const StageCatalogue& catalogue, const RunRecord& record,
                            const std::optional<std::vector<std::string>>& stores, StatusSink* gui,
                            const AnalysisEvents& events = {});

}  // namespace qv
