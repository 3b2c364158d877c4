// The diagram writer: fills the template with the results at one time.
#pragma once

#include "core/metadata.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

void create_visio(Settings& settings, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui = nullptr);

}  // namespace qv
