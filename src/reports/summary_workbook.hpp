// The multi-file summary workbook built from result stores.
#pragma once

#include "core/outcome.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// Writes the summary workbook from the result stores of the record's files.
Outcome create_excel_summary(Settings& settings, StatusSink* gui = nullptr);

}  // namespace qv
