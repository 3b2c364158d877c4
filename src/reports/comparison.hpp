// The two-run comparison workbook built from two result stores.
#pragma once

#include <cstddef>
#include <string>

#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"
#include "reports/comparison_data.hpp"

namespace qv {

// The longest comparison name, in characters.
inline constexpr size_t MAX_COMPARISON_NAME = 250;

// "base_to_compared" from two result names (extensions dropped), cut to its
// first 250 characters.
std::string comparison_name(const std::string& base_result, const std::string& compared_result);

// Compares the two result stores listed in `ses_output_str` (the first is the
// base) and writes "<comparison name>.xlsx" beside the first, one sheet per
// table that both runs hold; the tables of one run only are named in a
// warning line and on a last sheet, "Not compared". Every block of a sheet
// follows the rows of the difference (the sorted union of both runs' index
// keys), so one row holds one key. Done when written; failed, with the reason
// already reported to `gui`, when the runs are in different unit systems,
// hold no table in common, or the workbook could not be made or written (an
// earlier workbook of that name is then left as it was). A store that cannot
// be read fails; a pair of tables that cannot be compared throws Error.
Outcome compare_outputs(const RunRecord& record, StatusSink* gui = nullptr);

}  // namespace qv
