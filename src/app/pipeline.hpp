// The one-file pipeline: simulate, read, then write every chosen output.
#pragma once

#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// Takes the first file of the settings through every stage the settings ask for.
// Failures of reading propagate; every output stage reports its own failure.
void single_sim(Settings& settings, StatusSink* gui = nullptr);

}  // namespace qv
