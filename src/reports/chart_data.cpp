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

// Leaves out curves without a single value; `groups`, when given, holds the
// group of every curve and is kept in step with them.
void drop_empty_curves(ChartSpec& chart, std::vector<int64_t>* groups = nullptr) {
    size_t kept = 0;
    for (size_t i = 0; i < chart.curves.size(); ++i) {
        const std::vector<double>& y = chart.curves[i].y;
        if (std::all_of(y.begin(), y.end(), [](double v) { return std::isnan(v); })) continue;
        if (kept != i) {
            chart.curves[kept] = std::move(chart.curves[i]);
            if (groups) (*groups)[kept] = (*groups)[i];
        }
        ++kept;
    }
    chart.curves.resize(kept);
    if (groups) groups->resize(kept);
}

// Sizes of the runs of equal neighbours: {5, 5, 7, 7, 7} gives {2, 3}.
std::vector<size_t> run_lengths(const std::vector<int64_t>& groups) {
    std::vector<size_t> out;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i == 0 || groups[i] != groups[i - 1]) out.push_back(0);
        ++out.back();
    }
    return out;
}

// " (2 of 3)" after a sheet name, the name cut to fit a sheet name's 31 characters.
std::string numbered_sheet(const std::string& sheet, const std::string& suffix) {
    constexpr size_t SHEET_NAME_MAX = 31;
    if (sheet.size() + suffix.size() <= SHEET_NAME_MAX) return sheet + suffix;
    return sheet.substr(0, SHEET_NAME_MAX - std::min(suffix.size(), SHEET_NAME_MAX)) + suffix;
}

// A chart as charts of at most MAX_LINES_PER_CHART lines each, the lines
// falling in groups of the given sizes (one line each when none are given),
// numbered "(k of n)" when there is more than one.
std::vector<ChartSpec> split_chart(ChartSpec chart, std::vector<size_t> groups) {
    if (groups.empty()) groups.assign(chart.curves.size(), 1);
    const std::vector<size_t> counts = pack_line_groups(groups, MAX_LINES_PER_CHART);
    std::vector<ChartSpec> out;
    if (counts.size() <= 1) {
        out.push_back(std::move(chart));
        return out;
    }
    size_t first = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        const std::string suffix = " (" + std::to_string(k + 1) + " of " + std::to_string(counts.size()) + ")";
        ChartSpec part{numbered_sheet(chart.sheet, suffix), chart.title + suffix, chart.x_title, chart.y_title,
                       chart.x_heading, chart.x, {}, chart.y_spans_data};
        for (size_t i = first; i < first + counts[k]; ++i) part.curves.push_back(std::move(chart.curves[i]));
        first += counts[k];
        out.push_back(std::move(part));
    }
    return out;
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
    mark_sparse_prints(chart);
    return chart;
}

// One chart over time of SST's air temperature for every sub-segment of the
// given segments, in segment order, then sub-segment order; `groups` receives
// how many lines each segment has, in that order.
ChartSpec sub_segment_chart(const Table& sst, const std::vector<int64_t>& segments, std::string sheet,
                            std::string title, std::string y_title, std::vector<size_t>& groups) {
    ChartSpec chart{std::move(sheet), std::move(title), TIME_TITLE, std::move(y_title), "Time", times_of(sst), {},
                    true};
    using Key = std::pair<int64_t, int64_t>;
    std::set<Key> present;
    const std::set<int64_t> wanted(segments.begin(), segments.end());
    for (size_t r = 0; r < sst.rows(); ++r) {
        const auto seg = whole_at(sst.index[1], r), sub = whole_at(sst.index[2], r);
        if (seg && sub && wanted.count(*seg)) present.emplace(*seg, *sub);
    }
    std::vector<Key> keys;
    std::vector<std::string> names;
    std::vector<int64_t> segment_of;
    for (int64_t s : segments)
        for (const Key& k : present)
            if (k.first == s) {
                keys.push_back(k);
                names.push_back(format_int(k.first) + "-" + format_int(k.second));
                segment_of.push_back(s);
            }
    chart.curves = time_histories(sst, "Air_Temp", keys, names, chart.x, [&](size_t r) -> std::optional<Key> {
        const auto seg = whole_at(sst.index[1], r), sub = whole_at(sst.index[2], r);
        if (!seg || !sub) return std::nullopt;
        return Key{*seg, *sub};
    });
    drop_empty_curves(chart, &segment_of);
    mark_sparse_prints(chart);
    groups = run_lengths(segment_of);
    return chart;
}

// Values of `column` at one time, keyed by the row's (level 1, level 2) numbers
// (level 2 taken as 0 for a table with two levels); the first row of a key
// wins. Only the rows in `rows` are looked at (every row when not given).
std::map<std::pair<int64_t, int64_t>, double> values_at(const Table& t, const char* column, double time,
                                                         std::optional<RowSpan> rows = std::nullopt) {
    std::map<std::pair<int64_t, int64_t>, double> out;
    const Column& values = *t.col(column);
    const RowSpan span = rows.value_or(RowSpan{0, t.rows()});
    for (size_t r = span.first; r < span.last && r < t.rows(); ++r) {
        if (t.index[0].missing(r) || t.index[0].number(r) != time) continue;
        const auto a = whole_at(t.index[1], r);
        const auto b = t.index.size() > 2 ? whole_at(t.index[2], r) : std::optional<int64_t>(0);
        if (a && b) out.try_emplace({*a, *b}, chart_value(values, r));
    }
    return out;
}

// "600.0 s": a time as the diagram writes it.
std::string time_text(double t) { return format_decimal(t) + " s"; }

// The two profile charts of one route: air temperature, and air velocity in
// the direction of travel (each segment's velocity times the route's direction
// through it, so a segment passed backwards does not read as a reversal).
void route_charts(const RouteMidpoints& route, const Table& sst, const Table* ssa, const RunRecord& record,
                  const std::string& run, const std::string& units, std::vector<ChartSpec>& out, StatusSink* gui) {
    const std::vector<SubPoint> points = points_by_distance(route);
    if (points.empty()) return;

    // The time chosen as for the diagram, and the hottest moment on the route.
    const double chosen = valid_simtime(record.simtime, sst, gui);
    const double hottest = hottest_route_time(points, sst);
    std::vector<std::pair<double, std::string>> times{{chosen, "at " + time_text(chosen)}};
    if (!std::isnan(hottest) && hottest != chosen)
        times.emplace_back(hottest, "at " + time_text(hottest) + " (highest air temperature)");

    const std::string number = format_shortest(route.route);
    const std::string x_title = route_distance_title(route.route, units);
    std::vector<double> x;
    for (const SubPoint& p : points) x.push_back(p.mid_point);
    ChartSpec temperature{"RT" + number + " air temperature",
                          run + ": air temperature along route " + number,
                          x_title,
                          axis_title("Air temperature", "Air_Temp", units),
                          "Mid_Point",
                          x,
                          {},
                          true};
    ChartSpec velocity{"RT" + number + " air velocity",
                       run + ": air velocity in the direction of travel along route " + number,
                       x_title,
                       axis_title("Air velocity in the direction of travel", "Air_Velocity", units),
                       "Mid_Point",
                       x,
                       {}};
    for (const auto& [t, name] : times) {
        temperature.curves.push_back(Curve{name, route_temperatures(points, sst, t), {}});
        if (ssa) velocity.curves.push_back(Curve{name, route_travel_velocities(points, *ssa, t), {}});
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

std::optional<ValueSpan> value_span(const ChartSpec& chart) {
    std::optional<ValueSpan> span;
    for (const Curve& c : chart.curves)
        for (double v : c.y) {
            if (!std::isfinite(v)) continue;
            if (!span) span = ValueSpan{v, v};
            span->lo = std::min(span->lo, v);
            span->hi = std::max(span->hi, v);
        }
    return span;
}

std::optional<AxisRange> data_axis_range(double lo, double hi, bool always) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi || (lo == 0 && hi == 0)) return std::nullopt;
    const double gap = lo > 0 ? lo : hi < 0 ? -hi : 0.0;  // the empty stretch an axis from zero would show
    if (!always && !(gap > hi - lo)) return std::nullopt;
    if (hi == lo) {
        const double pad = std::fabs(lo) * 0.05;
        lo -= pad;
        hi += pad;
    }
    // A round step: 1, 2, 2.5 or 5 times a power of ten, at least an eighth of the span.
    const double raw = (hi - lo) / 8;
    const int power = int(std::floor(std::log10(raw)));
    const double scale = std::pow(10.0, std::abs(power));
    const double norm = power >= 0 ? raw / scale : raw * scale;
    const double n = norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 2.5 ? 2.5 : norm <= 5 ? 5 : 10;
    // k steps, computed so that decimal steps stay exact decimals (0.6, not 0.6000000000000001).
    auto at = [&](double k) { return power >= 0 ? k * n * scale : k * n / scale; };
    const double step = at(1);
    const double first = std::floor(lo / step + 1e-9), last = std::ceil(hi / step - 1e-9);
    return AxisRange{at(first) + 0.0, at(last) + 0.0, step};
}

std::string chart_unit(std::string_view label) {
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '^' && i + 1 < label.size() && (label[i + 1] == '2' || label[i + 1] == '3')) {
            out += label[i + 1] == '2' ? "\xC2\xB2" : "\xC2\xB3";
            ++i;
        } else {
            out += label[i];
        }
    }
    return out;
}

std::vector<size_t> pack_line_groups(const std::vector<size_t>& groups, size_t most) {
    most = std::max<size_t>(most, 1);
    // A group larger than a chart is cut into even pieces first.
    std::vector<size_t> pieces;
    size_t total = 0;
    for (size_t g : groups) {
        const size_t n = (g + most - 1) / most;
        for (size_t i = 0; i < n; ++i) pieces.push_back(g / n + (i < g % n ? 1 : 0));
        total += g;
    }
    // Fills charts in order, each up to `cap` lines.
    auto fill = [&](size_t cap) {
        std::vector<size_t> charts;
        size_t lines = 0;
        for (size_t p : pieces) {
            if (lines > 0 && lines + p > cap) {
                charts.push_back(lines);
                lines = 0;
            }
            lines += p;
        }
        if (lines > 0) charts.push_back(lines);
        return charts;
    };
    const std::vector<size_t> fewest = fill(most);
    if (fewest.size() <= 1) return fewest;
    // The smallest cap that needs no more charts spreads the lines most evenly.
    for (size_t cap = (total + fewest.size() - 1) / fewest.size(); cap < most; ++cap) {
        std::vector<size_t> even = fill(cap);
        if (even.size() == fewest.size()) return even;
    }
    return fewest;
}

double print_interval(const std::vector<double>& times) {
    // Spacings counted in microseconds, so that rounding of the times does not split them.
    std::map<long long, size_t> count;
    for (size_t i = 1; i < times.size(); ++i) ++count[std::llround((times[i] - times[i - 1]) * 1e6)];
    if (count.empty()) return INFINITY;
    const size_t spacings = times.size() - 1;
    for (const auto& [us, n] : count)
        if (us > 0 && n * 10 >= spacings) return double(us) / 1e6;
    // No spacing is common: the most common one, the shortest of equals.
    const auto most = std::max_element(count.begin(), count.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return double(most->first) / 1e6;
}

void mark_sparse_prints(ChartSpec& chart) {
    const std::vector<double>& x = chart.x;
    const double limit = print_interval(x) + 1e-6;  // spacings were compared in microseconds
    std::vector<size_t> present;
    for (Curve& c : chart.curves) {
        c.markers.clear();
        present.clear();
        for (size_t i = 0; i < c.y.size() && i < x.size(); ++i)
            if (!std::isnan(c.y[i])) present.push_back(i);
        for (size_t k = 0; k < present.size(); ++k) {
            const bool first = k == 0, last = k + 1 == present.size();
            const bool wide_before = !first && x[present[k]] - x[present[k - 1]] > limit;
            const bool wide_after = !last && x[present[k + 1]] - x[present[k]] > limit;
            if (wide_before || wide_after || (first && last)) c.markers.push_back(present[k]);
        }
    }
}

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

std::string axis_title(const std::string& quantity, std::string_view column, const std::string& units_label) {
    const auto unit = unit_label(column, units_label);
    return unit ? quantity + " (" + chart_unit(*unit) + ")" : quantity;
}

std::vector<SubPoint> points_by_distance(const RouteMidpoints& route) {
    std::vector<SubPoint> points = route.subs;
    std::stable_sort(points.begin(), points.end(),
                     [](const SubPoint& a, const SubPoint& b) { return a.mid_point < b.mid_point; });
    return points;
}

std::string route_distance_title(double route, const std::string& units_label) {
    return axis_title("Distance along route " + format_shortest(route), "Location", units_label);
}

double hottest_route_time(const std::vector<SubPoint>& points, const Table& sst) {
    if (!usable(&sst, 3, "Air_Temp")) return NaN;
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
    return hottest;
}

std::vector<double> route_temperatures(const std::vector<SubPoint>& points, const Table& sst, double time,
                                       std::optional<RowSpan> rows) {
    std::vector<double> out(points.size(), NaN);
    if (!usable(&sst, 3, "Air_Temp")) return out;
    const auto temps = values_at(sst, "Air_Temp", time, rows);
    for (size_t i = 0; i < points.size(); ++i)
        if (auto it = temps.find({points[i].segment, points[i].sub}); it != temps.end()) out[i] = it->second;
    return out;
}

std::vector<double> route_travel_velocities(const std::vector<SubPoint>& points, const Table& ssa, double time,
                                            std::optional<RowSpan> rows) {
    std::vector<double> out(points.size(), NaN);
    if (!usable(&ssa, 2, "Air_Velocity")) return out;
    const auto speeds = values_at(ssa, "Air_Velocity", time, rows);
    for (size_t i = 0; i < points.size(); ++i) {
        auto it = speeds.find({points[i].segment, 0});
        if (it != speeds.end() && !std::isnan(it->second)) out[i] = along_route(it->second, points[i].direction);
    }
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
    // A chart with data, split into charts of at most MAX_LINES_PER_CHART lines.
    auto keep = [&](ChartSpec c, std::vector<size_t> groups = {}) {
        if (c.curves.empty() || c.x.empty()) return;
        for (ChartSpec& part : split_chart(std::move(c), std::move(groups))) charts.push_back(std::move(part));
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
    if (sst && !segments.empty()) {
        std::vector<size_t> groups;
        ChartSpec chart = sub_segment_chart(*sst, segments, "Air temperature", run + ": air temperature",
                                            axis_title("Air temperature", "Air_Temp", units), groups);
        keep(std::move(chart), std::move(groups));
    }

    // Profiles along each route.
    if (sst && output_meta_data.table(meta_key::FORM8F_SEGMENTS)) {
        try {
            const Table* velocities = ssa && ssa->col("Air_Velocity") ? ssa : nullptr;
            std::vector<ChartSpec> profiles;
            for (const RouteMidpoints& route : route_midpoints(data, output_meta_data))
                route_charts(route, *sst, velocities, record, run, units, profiles, gui);
            for (ChartSpec& c : profiles) keep(std::move(c));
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
        const std::vector<int64_t> keys(trains.begin(), trains.end());
        std::vector<std::string> names;
        for (int64_t n : keys) names.push_back("Train " + format_int(n));
        speed.curves =
            time_histories(*tra, "Speed", keys, names, speed.x, [&](size_t r) { return whole_at(tra->index[1], r); });
        drop_empty_curves(speed);
        mark_sparse_prints(speed);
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
            std::vector<size_t> groups;
            ChartSpec chart =
                sub_segment_chart(*sst, one, "Fire air temperature",
                                  run + ": air temperature in the fire segment " + format_int(fire->first),
                                  axis_title("Air temperature", "Air_Temp", units), groups);
            keep(std::move(chart), std::move(groups));
        }
    }
    return charts;
}

}  // namespace qv
