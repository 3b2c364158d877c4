#include "app/pipeline.hpp"

#include <exception>

namespace qv {

FileOutcome single_sim(Settings& settings, StatusSink* gui) { return single_sim(StageTable::real(), settings, gui); }

FileOutcome single_sim(const StageTable& stages, Settings& settings, StatusSink* gui) {
    FileOutcome outcome = run_stages(stages, settings, gui);
    if (outcome.error) std::rethrow_exception(outcome.error);
    return outcome;
}

}  // namespace qv
