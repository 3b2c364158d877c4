// The one-file pipeline: simulate, read, then write every chosen output.
#pragma once

#include "app/file_run.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// Takes the first file of the record through every stage the record asks for
// and returns each stage's outcome; a failure that ended the file early (SES
// could not be started, the reading failed) is in the outcome's `error`.
FileOutcome single_sim(const RunRecord& record, StatusSink* gui = nullptr);
FileOutcome single_sim(const StageCatalogue& catalogue, const RunRecord& record, StatusSink* gui);

}  // namespace qv
