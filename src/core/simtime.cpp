/*
 * Settles a requested time on one that the table really holds, taken from its first index level.
 */
#include "core/simtime.hpp"

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numfmt.hpp"

namespace qv {

double valid_simtime(double requested, const Table& table, StatusSink* gui) {
    if (table.index.empty()) throw Error("Table " + table.name + " has no time index");
    const std::vector<double> times = level_values(table, table.index.front().name);
    if (times.empty()) throw Error("Table " + table.name + " holds no simulation time");
    const double t = requested;
    if (t == -1 || t > times.back()) return times.back();
    for (double x : times)
        if (x == t) return t;
    // The times are sorted, so the first greater one is the nearest later one: with 0, 10 and 20,
    // a request of 12 gives 20.
    for (double x : times) {
        if (x > t) {
            run_msg(gui, "Could not find requested simulation time. Using " + format_decimal(x));
            return x;
        }
    }
    return times.back();  // not reached: t <= last time
}

}  // namespace qv
