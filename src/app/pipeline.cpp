/*
 * Forwards a run to run_file, supplying the real stage catalogue when the caller passes none.
 */
#include "app/pipeline.hpp"

namespace qv {

FileOutcome single_sim(const RunRecord& record, StatusSink* gui) {
    return single_sim(StageCatalogue::real(), record, gui);
}

FileOutcome single_sim(const StageCatalogue& catalogue, const RunRecord& record, StatusSink* gui) {
    return run_file(catalogue, record, gui);
}

}  // namespace qv
