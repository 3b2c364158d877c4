// The diagram writer: fills the template with the results at one time.
#pragma once

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

class DiagramApp;

// Writes <stem>-<time>.vsdx beside the output file, then exports and opens it as
// the options ask. Failed when the diagram was not written or an export or the
// opening failed; other failures throw.
Outcome create_visio(Settings& settings, const DataMap& data, const Metadata& output_meta_data,
                     StatusSink* gui = nullptr);

// As create_visio, exporting and opening through the given application.
Outcome create_visio_with(Settings& settings, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui,
                       DiagramApp& app);

}  // namespace qv
