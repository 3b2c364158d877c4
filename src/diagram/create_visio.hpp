// The diagram writer: fills the template with the results at one time.
#pragma once

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

class DiagramApp;

// What the diagram writer made: how it went, the time it chose and the diagram's path.
struct DiagramResult {
    Outcome outcome;
    double time = -1;
    std::string path;
};

// Writes <stem>-<time>.vsdx beside the output file, then exports and opens it as
// the options ask. Failed when the diagram was not written or an export or the
// opening failed; other failures throw.
DiagramResult create_visio(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                           StatusSink* gui = nullptr);

// As create_visio, exporting and opening through the given application.
DiagramResult create_visio_with(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                                StatusSink* gui, DiagramApp& app);

}  // namespace qv
