// The diagram writer: fills the template with the results at one time.
#pragma once

#include "core/metadata.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

class DiagramApp;

void create_visio(Settings& settings, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui = nullptr);

// As create_visio, exporting and opening through the given application.
void create_visio_with(Settings& settings, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui,
                       DiagramApp& app);

}  // namespace qv
