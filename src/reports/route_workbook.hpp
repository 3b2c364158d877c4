// Route workbooks: results laid out along each train route.
#pragma once

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

Outcome create_route_excel(Settings& settings, const DataMap& data, const Metadata& output_meta_data,
                        StatusSink* gui = nullptr);

}  // namespace qv
