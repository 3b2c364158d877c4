// Choice of the simulation time that a diagram or a report shows.
#pragma once

#include "core/status.hpp"
#include "core/table.hpp"

namespace qv {

// The simulation time to use for a requested time (-1 means the last time).
// Reports when the request is not one of the table's times. Throws Error when
// the table has no times.
double valid_simtime(double requested, const Table& table, StatusSink* gui);

}  // namespace qv
