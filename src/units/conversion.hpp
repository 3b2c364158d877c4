// Converts a whole result set between IP and SI units.
#pragma once

#include <string>
#include <string_view>

#include "core/metadata.hpp"
#include "core/status.hpp"

namespace qv {

// Converts in place; `conversion` is "IP_TO_SI" or "SI_TO_IP" (anything else does nothing).
// A set whose units label is not the plain source system ("IP" for "IP_TO_SI", "SI" for
// "SI_TO_IP") is left unchanged and the refusal is reported. On success every catalogued
// value column whose SI and IP labels differ is converted and `ses_version` becomes
// "SI from IP" or "IP from SI". Metadata tables and maps keep the units of the output file.
// Throws Error, with nothing changed, when ST averages cannot be matched to an SA table.
void convert_output_units(const std::string& conversion, DataMap& data, Metadata& output_meta_data,
                          StatusSink* gui = nullptr);

// True exactly for "IP_TO_SI" with units label "IP" and "SI_TO_IP" with units label "SI".
bool conversion_is_possible(std::string_view conversion, const Metadata& output_meta_data);

// Zero-airflow rule on one column of `table` (ST): Average_Positive_Dry_Bulb becomes 0 where
// the SA Average_Positive_Airflow of the same Time and Segment is 0, likewise for the
// negative pair; rows without an SA row become missing. Throws Error when SA is absent.
void average_to_zero(DataMap& data, std::string_view table, std::string_view column);

}  // namespace qv
