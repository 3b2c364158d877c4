#include "reports/route_data.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/numfmt.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

constexpr char MID_POINT[] = "Mid_Point";

// A level or column of a table by name; throws Error when the table has neither.
const Column& field(const Table& t, std::string_view name, std::string_view what) {
    if (const Column* c = t.level(name)) return *c;
    if (const Column* c = t.col(name)) return *c;
    throw Error(std::string(what) + " has no " + std::string(name));
}

// A number as a whole-number key; nothing when it is missing, fractional or too large.
std::optional<int64_t> whole_key(double v) {
    if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) > 9.0e15) return std::nullopt;
    return int64_t(v);
}

// Row i of a column as a whole number; throws Error when it is missing or not whole.
int64_t whole(const Column& c, size_t i, std::string_view what) {
    if (auto v = whole_key(c.number(i))) return *v;
    throw Error(std::string(what) + " has no whole-number " + c.name + " in row " + std::to_string(i + 1));
}

// Number of sub-segments of every segment: the rows per segment of SST at its last time.
std::unordered_map<int64_t, int64_t> subsegment_counts(const DataMap& data) {
    std::unordered_map<int64_t, int64_t> counts;
    const Table* sst = data.find(table_key::SST);
    if (!sst || sst->rows() == 0) return counts;
    const Column& time = field(*sst, "Time", "The SST table");
    const Column& segment = field(*sst, "Segment", "The SST table");
    double last = -INFINITY;
    for (size_t r = 0; r < sst->rows(); ++r) {
        const double t = time.number(r);
        if (t > last) last = t;
    }
    for (size_t r = 0; r < sst->rows(); ++r) {
        if (time.number(r) != last) continue;
        if (auto s = whole_key(segment.number(r))) ++counts[std::llabs(*s)];
    }
    return counts;
}

// The factor that brings a stationing of the output file into the run's units.
double stationing_factor(std::string_view units_label) {
    const double ft = ip_to_si_factor("ft").value_or(0.3048);
    if (units_label == "SI from IP") return ft;
    if (units_label == "IP from SI") return 1.0 / ft;
    return 1.0;
}

// Key of a (segment, sub-segment) pair in the lookups below.
struct PairHash {
    size_t operator()(const std::pair<int64_t, int64_t>& p) const {
        return std::hash<uint64_t>()(uint64_t(p.first) * 1000003u + uint64_t(p.second));
    }
};

// Copies the listed rows of a column, in that order (rows may repeat).
Column gather(const Column& src, const std::vector<size_t>& rows) {
    Column out(src.name, src.kind);
    auto pick = [&](const auto& from, auto& to) {
        to.reserve(rows.size());
        for (size_t r : rows) to.push_back(from[r]);
    };
    switch (src.kind) {
        case Kind::Int: pick(src.ints, out.ints); pick(src.valid, out.valid); break;
        case Kind::Double: pick(src.dbls, out.dbls); break;
        case Kind::Text: pick(src.texts, out.texts); pick(src.valid, out.valid); break;
    }
    return out;
}

// The matched rows of a table with their midpoints, as a joined table: the
// table's levels (plus `extra_level` after them when given) and its columns,
// then the Mid_Point column.
Table joined_table(const Table& t, const std::vector<size_t>& rows, std::vector<double> mids, Column* extra_level) {
    Table out;
    out.name = t.name;
    for (const Column& c : t.index) out.index.push_back(gather(c, rows));
    if (extra_level) out.index.push_back(std::move(*extra_level));
    for (const Column& c : t.columns) out.columns.push_back(gather(c, rows));
    Column mid(MID_POINT, Kind::Double);
    mid.dbls = std::move(mids);
    out.columns.push_back(std::move(mid));
    return out;
}

// Rows of a table keyed by (Segment, Sub) that lie on the route, one per
// passage; `directions`, when given, receives the route's direction at each row.
Table join_subsegments(const Table& t, const RouteMidpoints& route, std::vector<int>* directions = nullptr) {
    std::unordered_map<std::pair<int64_t, int64_t>, std::vector<const SubPoint*>, PairHash> at;
    for (const SubPoint& p : route.subs) at[{p.segment, p.sub}].push_back(&p);
    const Column& segment = field(t, "Segment", "The " + t.name + " table");
    const Column& sub = field(t, "Sub", "The " + t.name + " table");
    std::vector<size_t> rows;
    std::vector<double> mids;
    for (size_t r = 0; r < t.rows(); ++r) {
        const auto s = whole_key(segment.number(r)), b = whole_key(sub.number(r));
        if (!s || !b) continue;
        auto it = at.find({*s, *b});
        if (it == at.end()) continue;
        for (const SubPoint* p : it->second) {
            rows.push_back(r);
            mids.push_back(p->mid_point);
            if (directions) directions->push_back(p->direction);
        }
    }
    return joined_table(t, rows, std::move(mids), nullptr);
}

// Key of a (time, segment) pair in the velocity lookup.
struct TimeSegmentHash {
    size_t operator()(const std::pair<double, int64_t>& p) const {
        return std::hash<double>()(p.first) * 31u + std::hash<int64_t>()(p.second);
    }
};
using VelocityLookup = std::unordered_map<std::pair<double, int64_t>, double, TimeSegmentHash>;

// SSA's air velocity at every (time, segment); empty when SSA has no velocities.
VelocityLookup segment_velocities(const DataMap& data) {
    VelocityLookup out;
    const Table* ssa = data.find(table_key::SSA);
    if (!ssa || ssa->rows() == 0 || !ssa->col("Air_Velocity")) return out;
    const Column& time = field(*ssa, "Time", "The SSA table");
    const Column& segment = field(*ssa, "Segment", "The SSA table");
    const Column& velocity = *ssa->col("Air_Velocity");
    out.reserve(ssa->rows());
    for (size_t r = 0; r < ssa->rows(); ++r) {
        const auto s = whole_key(segment.number(r));
        const double t = time.number(r);
        if (s && !std::isnan(t)) out.try_emplace({t, std::llabs(*s)}, velocity.number(r));
    }
    return out;
}

// The travel-direction velocity of every row of a joined SST table: the
// segment's velocity at the row's time times the direction of its passage.
Column travel_velocities(const Table& joined, const std::vector<int>& directions, const VelocityLookup& velocities) {
    const Column& time = field(joined, "Time", "The joined SST table");
    const Column& segment = field(joined, "Segment", "The joined SST table");
    Column out(TRAVEL_VELOCITY, Kind::Double);
    out.dbls.reserve(directions.size());
    for (size_t r = 0; r < directions.size(); ++r) {
        const auto s = whole_key(segment.number(r));
        const auto it = s ? velocities.find({time.number(r), *s}) : velocities.end();
        out.dbls.push_back(it == velocities.end() ? NaN : along_route(it->second, directions[r]));
    }
    return out;
}

// Rows of a table keyed by Segment (SA), repeated once for every sub-segment
// passage of that segment on the route, each with its Sub and midpoint.
Table join_segments(const Table& t, const RouteMidpoints& route) {
    std::unordered_map<int64_t, std::vector<const SubPoint*>> at;
    for (const SubPoint& p : route.subs) at[p.segment].push_back(&p);
    const Column& segment = field(t, "Segment", "The " + t.name + " table");
    std::vector<size_t> rows;
    std::vector<double> mids;
    Column sub("Sub", Kind::Int);
    for (size_t r = 0; r < t.rows(); ++r) {
        const auto s = whole_key(segment.number(r));
        if (!s) continue;
        auto it = at.find(*s);
        if (it == at.end()) continue;
        for (const SubPoint* p : it->second) {
            rows.push_back(r);
            mids.push_back(p->mid_point);
            sub.push_int(p->sub);
        }
    }
    return joined_table(t, rows, std::move(mids), &sub);
}

// Rows of a table keyed by Section (SSP) that lie on the route.
Table join_sections(const Table& t, const RouteMidpoints& route) {
    std::unordered_map<int64_t, std::vector<double>> at;
    for (const SectionPoint& p : route.sections) at[p.section].push_back(p.mid_point);
    const Column& section = field(t, "Section", "The " + t.name + " table");
    std::vector<size_t> rows;
    std::vector<double> mids;
    for (size_t r = 0; r < t.rows(); ++r) {
        const auto s = whole_key(section.number(r));
        if (!s) continue;
        auto it = at.find(*s);
        if (it == at.end()) continue;
        for (double m : it->second) {
            rows.push_back(r);
            mids.push_back(m);
        }
    }
    return joined_table(t, rows, std::move(mids), nullptr);
}

}  // namespace

double round_one_decimal(double v) {
    // nearbyint rounds exact ties to the even neighbour in the default rounding mode.
    return std::nearbyint(v * 10.0) / 10.0;
}

std::vector<RouteMidpoints> route_midpoints(const DataMap& data, const Metadata& output_meta_data) {
    const Table* f8 = output_meta_data.table(meta_key::FORM8F_SEGMENTS);
    if (!f8 || f8->rows() == 0) throw Error("The run metadata has no Form 8F segment table");
    const std::string what = "The Form 8F segment table";
    const Column& route_no = field(*f8, "Route_Number", what);
    const Column& segment = field(*f8, "Segment", what);
    const Column& backward = field(*f8, "Backward", what);
    const Column& forward = field(*f8, "Forward", what);
    const std::unordered_map<int64_t, int64_t> counts = subsegment_counts(data);
    const double factor = stationing_factor(output_meta_data.text(meta_key::UNITS));
    auto scaled = [factor](double v) { return round_one_decimal(v * factor); };

    std::vector<RouteMidpoints> routes;
    for (size_t r = 0; r < f8->rows(); ++r) {
        const double route = route_no.number(r);
        if (std::isnan(route)) throw Error(what + " has no route number in row " + std::to_string(r + 1));
        size_t k = 0;
        while (k < routes.size() && routes[k].route != route) ++k;
        if (k == routes.size()) routes.push_back({route, {}, {}});
        const int64_t seg = whole(segment, r, what);
        auto count = counts.find(std::llabs(seg));
        if (count == counts.end()) {
            throw Error("Route " + format_shortest(route) + " passes segment " + std::to_string(seg) +
                        ", which the SST table does not have at its last time");
        }
        const int64_t n = count->second;
        const double back = backward.number(r);
        const double length = (forward.number(r) - back) / double(n);
        for (int64_t i = 1; i <= n; ++i) {
            const double mid = std::trunc(back + length * double(i) - length / 2.0);
            const int64_t sub = seg > 0 ? i : n + 1 - i;
            routes[k].subs.push_back({std::llabs(seg), sub, scaled(mid), seg > 0 ? 1 : -1});
        }
    }

    const Table* f8s = output_meta_data.table(meta_key::FORM8F_SECTIONS);
    for (RouteMidpoints& rm : routes) {
        if (f8s) {
            const std::string swhat = "The Form 8F section table";
            const Column& s_route = field(*f8s, "Route_Number", swhat);
            const Column& s_section = field(*f8s, "Section", swhat);
            const Column& s_back = field(*f8s, "Backward", swhat);
            const Column& s_fwd = field(*f8s, "Forward", swhat);
            for (size_t r = 0; r < f8s->rows(); ++r) {
                if (s_route.number(r) != rm.route) continue;
                const double mid = (s_back.number(r) + s_fwd.number(r)) / 2.0;
                rm.sections.push_back({whole(s_section, r, swhat), scaled(mid)});
            }
        }
        if (rm.sections.empty()) {
            throw Error("Route " + format_shortest(rm.route) + " has no row in the Form 8F section table");
        }
    }
    return routes;
}

Table format_df(double route, Table joined, std::string_view table_key) {
    Table out;
    out.name = std::string(table_key) + "-RT" + format_shortest(route);
    Column* time = nullptr;
    for (Column& c : joined.index) {
        if (c.name == "Time" && !time) time = &c;
    }
    if (!time) throw Error("The joined " + std::string(table_key) + " table has no Time level");
    Column* mid = joined.col(MID_POINT);
    if (!mid) throw Error("The joined " + std::string(table_key) + " table has no " + MID_POINT + " column");
    out.index.push_back(std::move(*time));
    out.index.push_back(std::move(*mid));
    for (Column& c : joined.index) {
        if (&c != time) out.columns.push_back(std::move(c));
    }
    for (Column& c : joined.columns) {
        if (&c != mid) out.columns.push_back(std::move(c));
    }
    sort_by_index(out);
    return out;
}

DataMap create_route_data(const DataMap& data, const Metadata& output_meta_data) {
    const std::vector<RouteMidpoints> routes = route_midpoints(data, output_meta_data);
    const VelocityLookup velocities = segment_velocities(data);
    DataMap out;
    for (const char* key : {table_key::SST, table_key::SSP, table_key::ST, table_key::SA, table_key::HSA}) {
        const Table* t = data.find(key);
        if (!t || t->rows() == 0) continue;
        const std::string_view k(key);
        for (const RouteMidpoints& route : routes) {
            Table joined;
            if (k == table_key::SSP) {
                joined = join_sections(*t, route);
            } else if (k == table_key::SA) {
                joined = join_segments(*t, route);
            } else if (k == table_key::SST && !velocities.empty()) {
                std::vector<int> directions;
                joined = join_subsegments(*t, route, &directions);
                joined.columns.push_back(travel_velocities(joined, directions, velocities));
            } else {
                joined = join_subsegments(*t, route);
            }
            Table rt = format_df(route.route, std::move(joined), k);
            const std::string name = rt.name;
            out.put(name, std::move(rt));
        }
    }
    return out;
}

}  // namespace qv
