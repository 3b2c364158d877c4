// Reads an SES output report into result tables and run metadata.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/metadata.hpp"
#include "core/status.hpp"

namespace qv {

// Reads the report at `file_path`; `conversion` is "", "IP_TO_SI" or "SI_TO_IP".
// A report without SES's normal end (cut short, or SES stopped at an error) is
// read as far as it goes, with a WARNING status line naming where it stops, and
// its metadata's stopped_at_time holds the last time printed (partial results).
std::pair<DataMap, Metadata> parse_file(const std::string& file_path, StatusSink* gui = nullptr,
                                        const std::string& conversion = "");

// As parse_file for a report already in memory; `file_path` names it in the
// metadata and messages (the file itself is not read, and file_time is empty).
std::pair<DataMap, Metadata> parse_report_text(std::string text, const std::string& file_path,
                                               StatusSink* gui = nullptr, const std::string& conversion = "");

// The last simulation time in the second-by-second tables, if any.
std::optional<double> last_print_time(const DataMap& data);

}  // namespace qv
