// The multi-file summary workbook built from result stores.
#pragma once

#include <optional>
#include <string>

#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// Writes the summary workbook and returns its path, or nothing when nothing was written.
std::optional<std::string> create_excel_summary(Settings& settings, StatusSink* gui = nullptr);

}  // namespace qv
