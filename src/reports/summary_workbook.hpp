// The multi-file summary workbook built from result stores.
#pragma once

#include <string>
#include <vector>

#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"
#include "core/table.hpp"
#include "reports/summary_data.hpp"

namespace qv {

namespace xlsx {
class Sheet;
}

// Sets each column's width to its longest value's text (or its name, if
// longer) plus 2 characters. `names` are the written column names, in order.
void auto_adjust_column_widths(xlsx::Sheet& sheet, const std::vector<std::string>& names,
                               const std::vector<const Column*>& columns);

// Writes the summary sheets and Files_info to `path` through a temporary file;
// throws Error when the workbook cannot be built or written.
void write_summary_workbook(const std::string& path, const SummaryData& summary);

// Writes "Summary.xlsx" beside the first listed run from the result stores of
// the record's files: done when written, skipped when there was nothing to
// write, failed when the file may not be written, when the stores are in
// different unit systems (nothing is written) or when a run or a table had to
// be left out (the rest is still written).
Outcome create_excel_summary(const RunRecord& record, StatusSink* gui = nullptr);

}  // namespace qv
