// Reads an SES output report into result tables and run metadata.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/metadata.hpp"
#include "core/status.hpp"

namespace qv {

// Reads the report at `file_path`; `conversion` is "", "IP_TO_SI" or "SI_TO_IP".
std::pair<DataMap, Metadata> parse_file(const std::string& file_path, StatusSink* gui = nullptr,
                                        const std::string& conversion = "");

// As parse_file for a report already in memory; `file_path` names it in the
// metadata and messages (the file itself is not read, and file_time is empty).
std::pair<DataMap, Metadata> parse_report_text(std::string text, const std::string& file_path,
                                               StatusSink* gui = nullptr, const std::string& conversion = "");

}  // namespace qv
