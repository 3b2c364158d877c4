#include "reports/chart_data.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "core/simtime.hpp"
#include "reports/route_data.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

constexpr char TIME_TITLE[] = "Time (s)";

// A row's whole number at one level, or nothing when missing or not whole.
std::optional<int64_t> whole_at(const Column& c, size_t r) {
    if (c.missing(r)) return std::nullopt;
    const double v = c.number(r);
    if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) > 9e15) return std::nullopt;
    return int64_t(v);
}

// A value for a chart: finite numbers only.
double chart_value(const Column& c, size_t r) {
    const double v = c.number(r);
    return std::isfinite(v) ? v : NaN;
}

// "Airflow (kcfm)": a quantity with the catalogue's unit of `column`.
std::string axis_title(const std::string& quantity, const char* column, const std::string& units_label) {
    const auto unit = unit_label(column, units_label);
    return unit ? quantity + " (" + std::string(*unit) + ")" : quantity;
}

// Position of `t` among the ascending `times`, or -1.
long time_slot(const std::vector<double>& times, double t) {
    const auto it = std::lower_bound(times.begin(), times.end(), t);
    return it != times.end() && *it == t ? long(it - times.begin()) : -1;
}

// Whether the table has the levels and the column a chart reads.
bool usable(const Table* t, size_t levels, const char* column) {
    return t && t->rows() > 0 && t->index.size() >= levels && t->col(column);
}

// The numbers of segments_2_lookup in the order given, without repeats; nothing
// when the key is absent or empty.
std::vector<int64_t> requested_segments(const RunRecord& record) {
    std::vector<int64_t> out;
    if (!record.segments) return out;
    for (const int64_t n : *record.segments)
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
}

// Segment number -> title, from SSA's Title column (first present title).
std::map<int64_t, std::string> segment_titles(const Table& ssa) {
    std::map<int64_t, std::string> out;
    const Column* title = ssa.col("Title");
    for (size_t r = 0; r < ssa.rows(); ++r) {
        const auto seg = whole_at(ssa.index[1], r);
        if (!seg) continue;
        auto [it, fresh] = out.try_emplace(*seg);
        if ((fresh || it->second.empty()) && title && title->kind == Kind::Text && !title->missing(r))
            it->second = title->text_at(r);
    }
    return out;
}

// "101 Portal": a segment's number and, when it has one, its title.
std::string segment_name(int64_t segment, const std::map<int64_t, std::string>& titles) {
    std::string name = format_int(segment);
    if (auto it = titles.find(segment); it != titles.end() && !it->second.empty()) name += " " + it->second;
    return name;
}

// Leaves out curves without a single value.
void drop_empty_curves(ChartSpec& chart) {
    std::erase_if(chart.curves, [](const Curve& c) {
        return std::none_of(c.y.begin(), c.y.end(), [](double v) { return !std::isnan(v); });
    });
}

// Time histories of one column of a table indexed (Time, key...): one curve per
// key in `keys`, in that order. `key_of` maps a row to its key or nothing.
template <class Key, class KeyOf>
std::vector<Curve> time_histories(const Table& t, const char* column, const std::vector<Key>& keys,
                                  const std::vector<std::string>& names, const std::vector<double>& times,
                                  KeyOf&& key_of) {
    std::map<Key, size_t> slot;
    std::vector<Curve> curves(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        slot.emplace(keys[i], i);
        curves[i].name = names[i];
        curves[i].y.assign(times.size(), NaN);
    }
    const Column& values = *t.col(column);
    const Column& time = t.index[0];
    for (size_t r = 0; r < t.rows(); ++r) {
        const auto key = key_of(r);
        if (!key) continue;
        const auto it = slot.find(*key);
        if (it == slot.end() || time.missing(r)) continue;
        const long k = time_slot(times, time.number(r));
        if (k >= 0) curves[it->second].y[size_t(k)] = chart_value(values, r);
    }
    return curves;
}

// The distinct finite times of a table, ascending.
std::vector<double> times_of(const Table& t) {
    std::vector<double> times = level_values(t, t.index[0].name);
    std::erase_if(times, [](double v) { return !std::isfinite(v); });
    return times;
}

// One chart over time of `column` for the given segments of SSA.
ChartSpec segment_chart(const Table& ssa, const std::vector<int64_t>& segments,
                        const std::map<int64_t, std::string>& titles, const char* column, std::string sheet,
                        std::string title, std::string y_title) {
    ChartSpec chart{std::move(sheet), std::move(title), TIME_TITLE, std::move(y_title), "Time", times_of(ssa), {}};
    std::vector<std::string> names;
    for (int64_t s : segments) names.push_back(segment_name(s, titles));
    chart.curves =
        time_histories(ssa, column, segments, names, chart.x, [&](size_t r) { return whole_at(ssa.index[1], r); });
    drop_empty_curves(chart);
    return chart;
}

// One chart over time of SST's air temperature for every sub-segment of the
// given segments, in segment order, then sub-segment order.
ChartSpec sub_segment_chart(const Table& sst, const std::vector<int64_t>& segments, std::string sheet,
                            std::string title, std::string y_title) {
    ChartSpec chart{std::move(sheet), std::move(title), TIME_TITLE, std::move(y_title), "Time", times_of(sst), {}};
    using Key = std::pair<int64_t, int64_t>;
    std::set<Key> present;
    const std::set<int64_t> wanted(segments.begin(), segments.end());
    for (size_t r = 0; r < sst.rows(); ++r) {
        const auto seg = whole_at(sst.index[1], r), sub = whole_at(sst.index[2], r);
        if (seg && sub && wanted.count(*seg)) present.emplace(*seg, *sub);
    }
    std::vector<Key> keys;
    std::vector<std::string> names;
    for (int64_t s : segments)
        for (const Key& k : present)
            if (k.first == s) {
                keys.push_back(k);
                names.push_back(format_int(k.first) + "-" + format_int(k.second));
            }
    if (keys.size() > MAX_CHART_SERIES) {
        keys.resize(MAX_CHART_SERIES);
        names.resize(MAX_CHART_SERIES);
    }
    chart.curves = time_histories(sst, "Air_Temp", keys, names, chart.x, [&](size_t r) -> std::optional<Key> {
        const auto seg = whole_at(sst.index[1], r), sub = whole_at(sst.index[2], r);
        if (!seg || !sub) return std::nullopt;
        return Key{*seg, *sub};
    });
    drop_empty_curves(chart);
    return chart;
}

// Values of `column` at one time, keyed by the row's (level 1, level 2) numbers
// (level 2 taken as 0 for a table with two levels); the first row of a key wins.
std::map<std::pair<int64_t, int64_t>, double> values_at(const Table& t, const char* column, double time) {
    std::map<std::pair<int64_t, int64_t>, double> out;
    const Column& values = *t.col(column);
    for (size_t r = 0; r < t.rows(); ++r) {
        if (t.index[0].missing(r) || t.index[0].number(r) != time) continue;
        const auto a = whole_at(t.index[1], r);
        const auto b = t.index.size() > 2 ? whole_at(t.index[2], r) : std::optional<int64_t>(0);
        if (a && b) out.try_emplace({*a, *b}, chart_value(values, r));
    }
    return out;
}

// "600.0 s": a time as the diagram writes it.
std::string time_text(double t) { return format_decimal(t) + " s"; }

// The two profile charts of one route (air temperature, air velocity along it).
void route_charts(const RouteMidpoints& route, const Table& sst, const Table* ssa, const RunRecord& record,
                  const std::string& run, const std::string& units, std::vector<ChartSpec>& out, StatusSink* gui) {
    std::vector<SubPoint> points = route.subs;
    std::stable_sort(points.begin(), points.end(),
                     [](const SubPoint& a, const SubPoint& b) { return a.mid_point < b.mid_point; });
    if (points.empty()) return;

    // The time chosen as for the diagram, and the hottest moment on the route.
    const double chosen = valid_simtime(record.simtime, sst, gui);
    std::set<std::pair<int64_t, int64_t>> on_route;
    for (const SubPoint& p : points) on_route.emplace(p.segment, p.sub);
    const Column& temp = *sst.col("Air_Temp");
    double hottest = NaN, peak = -INFINITY;
    for (size_t r = 0; r < sst.rows(); ++r) {
        const auto seg = whole_at(sst.index[1], r), sub = whole_at(sst.index[2], r);
        const double v = chart_value(temp, r);
        if (!seg || !sub || std::isnan(v) || sst.index[0].missing(r) || !on_route.count({*seg, *sub})) continue;
        const double t = sst.index[0].number(r);
        if (v > peak || (v == peak && t < hottest)) {
            peak = v;
            hottest = t;
        }
    }
    std::vector<std::pair<double, std::string>> times{{chosen, "at " + time_text(chosen)}};
    if (!std::isnan(hottest) && hottest != chosen)
        times.emplace_back(hottest, "at " + time_text(hottest) + " (highest air temperature)");

    const std::string number = format_shortest(route.route);
    const std::string x_title = axis_title("Distance along route " + number, "Location", units);
    std::vector<double> x;
    for (const SubPoint& p : points) x.push_back(p.mid_point);
    ChartSpec temperature{"RT" + number + " air temperature",
                          run + ": air temperature along route " + number,
                          x_title,
                          axis_title("Air temperature", "Air_Temp", units),
                          "Mid_Point",
                          x,
                          {}};
    ChartSpec velocity{"RT" + number + " air velocity",
                       run + ": air velocity along route " + number,
                       x_title,
                       axis_title("Air velocity", "Air_Velocity", units),
                       "Mid_Point",
                       x,
                       {}};
    for (const auto& [t, name] : times) {
        const auto temps = values_at(sst, "Air_Temp", t);
        Curve c{name, {}};
        for (const SubPoint& p : points) {
            auto it = temps.find({p.segment, p.sub});
            c.y.push_back(it == temps.end() ? NaN : it->second);
        }
        temperature.curves.push_back(std::move(c));
        if (!ssa) continue;
        const auto speeds = values_at(*ssa, "Air_Velocity", t);
        Curve v{name, {}};
        for (const SubPoint& p : points) {
            auto it = speeds.find({p.segment, 0});
            v.y.push_back(it == speeds.end() ? NaN : it->second);
        }
        velocity.curves.push_back(std::move(v));
    }
    for (ChartSpec* c : {&temperature, &velocity}) {
        drop_empty_curves(*c);
        if (!c->curves.empty()) out.push_back(std::move(*c));
    }
}

// The fire segment and sub-segment: the first Form 4 source of a fire run (one
// that printed flame temperatures).
std::optional<std::pair<int64_t, int64_t>> fire_location(const Metadata& meta) {
    const Table* f4 = meta.table(meta_key::FORM4);
    if (!f4 || f4->rows() == 0 || !f4->col("flame_temperature")) return std::nullopt;
    const Column* seg = f4->level("Segment");
    const Column* sub = f4->level("Sub");
    if (!seg || !sub) return std::nullopt;
    const auto a = whole_at(*seg, 0), b = whole_at(*sub, 0);
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

}  // namespace

std::vector<int64_t> chart_segments(const RunRecord& record, const DataMap& data, StatusSink* gui) {
    const Table* ssa = data.find(table_key::SSA);
    const std::vector<int64_t> asked = requested_segments(record);
    if (!usable(ssa, 2, "Airflow")) return {};
    std::map<int64_t, double> peak;
    const Column& airflow = *ssa->col("Airflow");
    for (size_t r = 0; r < ssa->rows(); ++r) {
        const auto seg = whole_at(ssa->index[1], r);
        if (!seg) continue;
        const double v = std::fabs(chart_value(airflow, r));
        double& p = peak.try_emplace(*seg, 0.0).first->second;
        if (v > p) p = v;
    }
    std::vector<int64_t> out;
    if (!asked.empty()) {
        for (int64_t s : asked) {
            if (peak.count(s))
                out.push_back(s);
            else
                run_msg(gui, "  Segment " + format_int(s) + " is not in the results; it is left out of the charts.");
        }
        return out;
    }
    std::vector<std::pair<double, int64_t>> ranked;
    for (const auto& [s, p] : peak) ranked.emplace_back(-p, s);  // largest first, then lower number
    std::sort(ranked.begin(), ranked.end());
    for (size_t i = 0; i < ranked.size() && i < DEFAULT_CHART_SEGMENTS; ++i) out.push_back(ranked[i].second);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<ChartSpec> build_charts(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                                    StatusSink* gui) {
    std::vector<ChartSpec> charts;
    const std::string run = file_name(output_meta_data.text(meta_key::FILE_PATH));
    const std::string units = output_meta_data.text(meta_key::UNITS);
    const Table* ssa = data.find(table_key::SSA);
    const Table* sst = data.find(table_key::SST);
    if (!usable(ssa, 2, "Airflow")) ssa = nullptr;
    if (!usable(sst, 3, "Air_Temp")) sst = nullptr;
    auto keep = [&](ChartSpec c) {
        if (!c.curves.empty() && !c.x.empty()) charts.push_back(std::move(c));
    };

    // Time histories of the chosen segments.
    const std::vector<int64_t> segments = chart_segments(record, data, gui);
    if (ssa && !segments.empty()) {
        const auto titles = segment_titles(*ssa);
        keep(segment_chart(*ssa, segments, titles, "Airflow", "Airflow", run + ": airflow",
                           axis_title("Airflow", "Airflow", units)));
        if (ssa->col("Air_Velocity"))
            keep(segment_chart(*ssa, segments, titles, "Air_Velocity", "Air velocity", run + ": air velocity",
                               axis_title("Air velocity", "Air_Velocity", units)));
    }
    if (sst && !segments.empty())
        keep(sub_segment_chart(*sst, segments, "Air temperature", run + ": air temperature",
                               axis_title("Air temperature", "Air_Temp", units)));

    // Profiles along each route.
    if (sst && output_meta_data.table(meta_key::FORM8F_SEGMENTS)) {
        try {
            const Table* velocities = ssa && ssa->col("Air_Velocity") ? ssa : nullptr;
            for (const RouteMidpoints& route : route_midpoints(data, output_meta_data))
                route_charts(route, *sst, velocities, record, run, units, charts, gui);
        } catch (const std::exception& e) {
            log::warning(std::string("Route charts left out: ") + e.what());
            run_msg(gui, std::string("  Route charts are left out: ") + e.what());
        }
    }

    // Train speeds.
    const Table* tra = data.find(table_key::TRA);
    if (usable(tra, 2, "Speed")) {
        ChartSpec speed{"Train speed", run + ": train speed", TIME_TITLE, axis_title("Speed", "Speed", units),
                        "Time",        times_of(*tra),        {}};
        std::set<int64_t> trains;
        for (size_t r = 0; r < tra->rows(); ++r)
            if (auto n = whole_at(tra->index[1], r)) trains.insert(*n);
        std::vector<int64_t> keys(trains.begin(), trains.end());
        if (keys.size() > MAX_CHART_SERIES) {
            run_msg(gui, "  The train speed chart shows the first " + format_int(int64_t(MAX_CHART_SERIES)) + " of " +
                             format_int(int64_t(keys.size())) + " trains.");
            keys.resize(MAX_CHART_SERIES);
        }
        std::vector<std::string> names;
        for (int64_t n : keys) names.push_back("Train " + format_int(n));
        speed.curves =
            time_histories(*tra, "Speed", keys, names, speed.x, [&](size_t r) { return whole_at(tra->index[1], r); });
        drop_empty_curves(speed);
        keep(std::move(speed));
    }

    // The fire segment.
    if (const auto fire = fire_location(output_meta_data)) {
        const std::vector<int64_t> one{fire->first};
        if (ssa) {
            keep(segment_chart(*ssa, one, segment_titles(*ssa), "Airflow", "Fire airflow",
                               run + ": airflow in the fire segment " + format_int(fire->first),
                               axis_title("Airflow", "Airflow", units)));
        }
        if (sst) {
            keep(sub_segment_chart(*sst, one, "Fire air temperature",
                                   run + ": air temperature in the fire segment " + format_int(fire->first),
                                   axis_title("Air temperature", "Air_Temp", units)));
        }
    }
    return charts;
}

}  // namespace qv
