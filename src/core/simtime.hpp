// Choice of the simulation time that a diagram or a report shows.
#pragma once

#include "core/status.hpp"
#include "core/table.hpp"
#include "core/value.hpp"

namespace qv {

// The simulation time to use for a requested time (a number, or a text of a
// number; -1 means the last time). Reports when the request is not one of the
// table's times. Throws Error when the table has no times or the request is
// not a number.
double valid_simtime(const Value& requested, const Table& table, StatusSink* gui);

}  // namespace qv
