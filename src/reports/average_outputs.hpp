// The multi-file average: mean, maximum and minimum workbooks (and stores) of
// several runs.
#pragma once

#include <string>
#include <string_view>

#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// The substitute path of one statistic's run ("Mean", "Max" or "Min"): the
// first listed path's folder, then statistic + " of " + its stem + " and " +
// (runs - 1) + " others" + its extension.
std::string average_run_path(const std::string& first_path, size_t runs, std::string_view statistic);

// Averages the runs listed in ses_output_str and writes the Mean, Max and Min
// results workbooks beside the first, and their result stores when "H5_file"
// is among the outputs. Stores in different unit systems are refused: one
// line names each store and its units, nothing is written and the outcome is
// failed. Throws Error when a store cannot be read, when the runs
// do not fit together or when a store cannot be saved; failed when a workbook
// or a store could not be written, otherwise done.
Outcome average_outputs(const RunRecord& record, StatusSink* gui = nullptr);

}  // namespace qv
