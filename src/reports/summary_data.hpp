// Gathering for the summary workbook: the chosen segments, the fire segment,
// their sub-segments and the trains of several runs at one simulation time.
#pragma once

#include <string>
#include <vector>

#include "core/run_record.hpp"
#include "core/status.hpp"
#include "core/table.hpp"

namespace qv {

// One Files_info row: the run as listed, its file time, path and units label.
struct FilesInfoRow {
    std::string file_name, file_time, file_path, conversion;
    std::string partial;  // the run's partial-results note, or empty
};

// The summary tables that have rows (Segments, Fire, Sub_Segments, Train, in
// that order) and one Files_info row per run whose store could be read. Every
// table's first index level holds the run's file name and has no name; the
// further levels keep their source name only when all sources agree on it.
struct SummaryData {
    std::vector<Table> tables;
    std::vector<FilesInfoRow> files;
    // What was reported and left out: the listed paths whose store could not
    // be read or used, and each table that could not be used ("SST of run1").
    std::vector<std::string> failed_runs, unused_tables;
};

// Whether the record asks for a summary: segments_2_lookup is present (even
// empty) or lookup_fire_data is true.
bool valid_summary_option(const RunRecord& record);

// Reads the result store of every listed run and gathers the summary tables;
// a run or a table that fails is reported, left out and listed in the result.
SummaryData summarize_segment_data(const RunRecord& record, StatusSink* gui);

}  // namespace qv
