// The formatted results workbook of one run.
#pragma once

#include <string>
#include <string_view>

#include "core/metadata.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// Header colour of the workbooks of a run with this units label ("#RRGGBB").
std::string header_colour(std::string_view units_label);

// Writes <stem>.xlsx beside the output file; every outcome goes to the sink.
void create_excel(Settings& settings, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui = nullptr);

}  // namespace qv
