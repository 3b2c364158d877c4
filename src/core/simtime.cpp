#include "core/simtime.hpp"

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numfmt.hpp"

namespace qv {

double valid_simtime(const Value& requested, const Table& table, StatusSink* gui) {
    if (table.index.empty()) throw Error("Table " + table.name + " has no time index");
    const std::vector<double> times = level_values(table, table.index.front().name);
    if (times.empty()) throw Error("Table " + table.name + " holds no simulation time");
    double t = -1;
    if (requested.is_number()) {
        t = requested.number();
    } else if (requested.is_text()) {
        auto p = parse_double(requested.text());
        if (!p) throw Error("Requested simulation time '" + requested.text() + "' is not a number");
        t = *p;
    } else if (!requested.is_none()) {
        throw Error("Requested simulation time is not a number");
    }
    if (t == -1 || t > times.back()) return times.back();
    for (double x : times)
        if (x == t) return t;
    for (double x : times) {
        if (x > t) {
            run_msg(gui, "Could not find requested simulation time. Using " + format_decimal(x));
            return x;
        }
    }
    return times.back();  // not reached: t <= last time
}

}  // namespace qv
