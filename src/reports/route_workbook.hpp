// Route workbooks: results laid out along each train route.
#pragma once

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// Writes <stem>-Routes.xlsx beside the output file: the route tables of the run
// through the results-workbook writer. Skipped, with an INFO line, when no train
// runs. Throws Error when the route tables cannot be built (no Form 8F table, a
// route segment missing from SST, a route without sections) or when the run
// metadata has no file_path; failed when the workbook cannot be written.
Outcome create_route_excel(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                           StatusSink* gui = nullptr);

}  // namespace qv
