// Converts a whole result set between IP and SI units.
#pragma once

#include <string>

#include "core/metadata.hpp"
#include "core/status.hpp"

namespace qv {

// Converts in place; `conversion` is "IP_TO_SI" or "SI_TO_IP" (anything else does nothing).
void convert_output_units(const std::string& conversion, DataMap& data, Metadata& output_meta_data,
                          StatusSink* gui = nullptr);

}  // namespace qv
