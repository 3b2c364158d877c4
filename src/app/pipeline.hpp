// The one-file pipeline: simulate, read, then write every chosen output.
#pragma once

#include "app/stage_runner.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// Takes the first file of the settings through every stage the settings ask for
// and returns each stage's outcome. A failure that ended the file early (SES
// could not be started, the reading failed) is thrown on to the caller, as the
// windows report it themselves.
FileOutcome single_sim(Settings& settings, StatusSink* gui = nullptr);
FileOutcome single_sim(const StageTable& stages, Settings& settings, StatusSink* gui);

}  // namespace qv
