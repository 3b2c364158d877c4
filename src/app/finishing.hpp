// The analyses that follow a run of several files: the average, the comparison
// and the summary over the runs' result stores.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/outcome.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// The analysis writers, replaceable for tests. Each throws or ends failed on failure.
struct AnalysisTable {
    std::function<Outcome(Settings&, StatusSink*)> average;
    std::function<Outcome(Settings&, StatusSink*)> compare;
    std::function<Outcome(Settings&, StatusSink*)> summary;

    static AnalysisTable real();
};

// Paths in ascending order, compared component by component (the parts between
// separators), each as lower-case text; a path that is a prefix of another comes first.
std::vector<std::string> sorted_store_paths(std::vector<std::string> paths);

// After every file went through its stages: the average, the comparison and the
// summary, as the record asks, in that order, each in its own guard. The average
// and the comparison get the store paths sorted, and leave them in the record
// for the summary; otherwise the summary gets the record's files. A failure is
// one "CRITICAL: ..." status line and the next analysis still runs. True when
// none failed.
bool run_finishing_analyses(const AnalysisTable& table, Settings& settings, const std::vector<std::string>& stores,
                            StatusSink* gui);

// Adds "H5_file" to the outputs when an analysis will read the files' result stores.
void add_store_for_analyses(Settings& settings);

// Whether the record asks only for analyses of result stores (file type
// "H5_file", no per-file output): they then run directly on the listed stores.
bool analyses_only(const Settings& settings);

// The analyses run directly on the record's stores, each in its own guard; true
// when none failed.
bool run_store_analyses(const AnalysisTable& table, Settings& settings, StatusSink* gui);

}  // namespace qv
