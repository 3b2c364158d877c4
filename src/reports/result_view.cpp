/*
 * Turns the tables of loaded runs into chart specifications for viewing: time histories of chosen
 * keys, profiles along a route at one time, overlays of several runs and differences between two.
 * A caller first puts a run through prepare_view_run, because the later lookups bisect or walk the
 * time level and need it sorted. It then asks for the quantities, keys or routes on offer and
 * passes its choice to a chart builder. The listing functions answer a run that lacks their tables
 * with an empty list, while the builders of time charts throw Error. Values that are missing or
 * infinite become NaN in the time charts, which stands for a gap.
 */
#include "reports/result_view.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/numfmt.hpp"
#include "reports/store_units.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

constexpr char TIME_LEVEL[] = "Time";
constexpr char TIME_TITLE[] = "Time (s)";

// A key of up to three levels after Time, zeros beyond the table's levels.
using Key = std::array<int64_t, 3>;

// Whether the table has a time level and at least one key level after it.
bool has_time_and_key(const Table& t) {
    // Callers that pass this test read index[0], index[1] and row 0 without further checks.
    return t.index.size() >= 2 && t.index[0].name == TIME_LEVEL && t.rows() > 0;
}

// A row's whole number at one level, or nothing when missing or not whole.
std::optional<int64_t> whole_at(const Column& c, size_t r) {
    if (c.missing(r)) return std::nullopt;
    const double v = c.number(r);
    // 9e15 lies just below 2^53, so whole doubles up to it are exact and the cast to int64_t
    // cannot overflow. The finite test also turns away NaN and infinity.
    if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) > 9e15) return std::nullopt;
    return int64_t(v);
}

// The key of row `r`; nothing when a level is missing or not whole.
std::optional<Key> key_at(const Table& t, size_t r) {
    Key key{0, 0, 0};
    // Level 0 is the time, so level 1 goes to key[0]. Levels after the third key level are not
    // read, and rows that differ in those alone share a key.
    for (size_t level = 1; level < t.index.size() && level <= key.size(); ++level) {
        const auto v = whole_at(t.index[level], r);
        if (!v) return std::nullopt;
        key[level - 1] = *v;
    }
    return key;
}

// Pads with zeros in the same way as key_at, so that a key taken from series_keys compares equal
// to the key of its rows: {101, 2} becomes {101, 2, 0}.
Key to_key(const std::vector<int64_t>& levels) {
    Key key{0, 0, 0};
    for (size_t i = 0; i < levels.size() && i < key.size(); ++i) key[i] = levels[i];
    return key;
}

// The rows of a table at one time, found by bisection of its sorted time level.
RowSpan time_rows(const Table& t, double time) {
    const Column& level = t.index[0];
    size_t lo = 0, hi = t.rows();
    // Rows before `lo` are earlier than `time` and rows from `hi` on are not, so the loop ends at
    // the first row that is not earlier. With times 0, 10, 10, 20 and time 10 it stops at row 1,
    // and the scan below then ends at row 3.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (level.number(mid) < time) lo = mid + 1;
        else hi = mid;
    }
    size_t last = lo;
    while (last < t.rows() && level.number(last) == time) ++last;
    // The span is half open. A time that the table did not print gives an empty span, as the match
    // is exact and the nearest print is not taken.
    return {lo, last};
}

// The distinct finite times of a table, ascending.
std::vector<double> times_of(const Table& t) {
    std::vector<double> times = level_values(t, TIME_LEVEL);
    // A NaN among the x values would break the ordering that the binary search in time_history and
    // the merging of time lists rely on.
    std::erase_if(times, [](double v) { return !std::isfinite(v); });
    return times;
}

// "Air_Temp" as "Air temperature", "Actual_Airflow_QV" as "Actual airflow QV".
std::string readable(std::string_view column) {
    std::string out;
    size_t start = 0;
    while (start <= column.size()) {
        // Without a further underscore the word runs to the end, and `start` then passes the size,
        // which ends the loop. Doubled underscores give empty words, which are skipped below.
        size_t end = column.find('_', start);
        if (end == std::string_view::npos) end = column.size();
        std::string word(column.substr(start, end - start));
        if (word == "Temp") word = "temperature";
        // Words with a later capital, such as "QV", and single letters keep their case. The first
        // word keeps its capital too, because `out` is still empty when it is reached.
        const bool capitalised = word.size() > 1 && std::isupper((unsigned char)word[0]) &&
                                 std::all_of(word.begin() + 1, word.end(), [](char c) { return !std::isupper((unsigned char)c); });
        if (!out.empty() && capitalised) word[0] = char(std::tolower((unsigned char)word[0]));
        if (!word.empty()) out += (out.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out;
}

// The readable name of a quantity, without its table.
std::string quantity_name(const Quantity& q) { return readable(q.column); }

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for negative values, which bytes above 127 are
    // where char is signed.
    for (char& c : out) c = char(std::tolower((unsigned char)c));
    return out;
}

// Returns a view into the caller's text, so the result must not outlive that text. Text of white
// space alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace((unsigned char)text.front())) text.remove_prefix(1);
    while (!text.empty() && std::isspace((unsigned char)text.back())) text.remove_suffix(1);
    return text;
}

// The fire segment: the first Form 4 source of a fire run.
std::optional<int64_t> fire_segment(const Metadata& meta) {
    const Table* f4 = meta.table(meta_key::FORM4);
    // The flame_temperature column is what marks a fire run here; without it, or without rows, no
    // segment is labelled as the fire.
    if (!f4 || f4->rows() == 0 || !f4->col("flame_temperature")) return std::nullopt;
    const Column* seg = f4->level("Segment");
    if (!seg) return std::nullopt;
    return whole_at(*seg, 0);
}

// Segment number -> title, from SSA's Title column.
std::map<int64_t, std::string> segment_titles(const DataMap& data) {
    std::map<int64_t, std::string> out;
    const Table* ssa = data.find(table_key::SSA);
    if (!ssa || ssa->index.size() < 2) return out;
    const Column* title = ssa->col("Title");
    if (!title || title->kind != Kind::Text) return out;
    for (size_t r = 0; r < ssa->rows(); ++r) {
        const auto seg = whole_at(ssa->index[1], r);
        // Rows without a usable title are passed over, so a later row of the same segment can
        // still supply one.
        if (!seg || title->missing(r) || title->text_at(r).empty()) continue;
        // try_emplace keeps the title found first; the rows of later times do not replace it.
        out.try_emplace(*seg, title->text_at(r));
    }
    return out;
}

// The values of one column for one key: the times it printed and its values there.
struct KeySeries {
    std::vector<double> times, values;
};

// Scans the whole table for one key. A key that the table lacks gives an empty series, not an
// error.
KeySeries key_series(const Table& t, const Column& values, const Key& key) {
    KeySeries out;
    for (size_t r = 0; r < t.rows(); ++r) {
        const auto k = key_at(t, r);
        if (!k || *k != key || t.index[0].missing(r)) continue;
        const double time = t.index[0].number(r);
        if (!std::isfinite(time)) continue;
        // Comparing with the last time alone is enough because prepare_view_run has sorted the
        // rows by time.
        if (!out.times.empty() && out.times.back() == time) continue;  // the first row of a key wins
        const double v = values.number(r);
        out.times.push_back(time);
        // The time is kept even when its value is not finite, so the print still has a place on
        // the x axis and shows as a gap.
        out.values.push_back(std::isfinite(v) ? v : NaN);
    }
    return out;
}

// The table and column of a quantity in a run; throws Error when the run lacks them.
std::pair<const Table*, const Column*> quantity_data(const ViewRun& run, const Quantity& q) {
    const Table* t = run.data.find(q.table);
    const Column* c = t ? t->col(q.column) : nullptr;
    if (!t || !c || !has_time_and_key(*t) || c->kind == Kind::Text)
        throw Error(run.name + " has no " + q.label);
    // Both pointers look into the run's own tables, so they hold only while the run lives and its
    // tables and columns stay unchanged.
    return {t, c};
}

// The union of ascending time lists.
std::vector<double> merged_times(const std::vector<const std::vector<double>*>& lists) {
    std::vector<double> out;
    for (const auto* l : lists) out.insert(out.end(), l->begin(), l->end());
    std::sort(out.begin(), out.end());
    // std::unique drops equal neighbours only, hence the sort before it. Times {0, 10} and {0, 5,
    // 10} merge to {0, 5, 10}.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A series placed on the x values `x` (NaN where it has no value).
std::vector<double> placed(const KeySeries& s, const std::vector<double>& x) {
    std::vector<double> y(x.size(), NaN);
    // Both lists ascend, so `k` never has to move back and one pass is enough. Times 0 and 20
    // placed on x = 0, 10, 20 leave NaN at 10. Exact comparison works because x was merged from
    // the same doubles.
    size_t k = 0;
    for (size_t i = 0; i < s.times.size(); ++i) {
        while (k < x.size() && x[k] < s.times[i]) ++k;
        if (k < x.size() && x[k] == s.times[i]) y[k] = s.values[i];
    }
    return y;
}

// "600.0 s".
std::string time_text(double t) { return format_decimal(t) + " s"; }

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    // A quote inside a quoted field is written twice, so a"b comes out as "a""b".
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

std::string ViewRun::units() const { return meta.text(meta_key::UNITS); }

// Call this before the run is used for charts and before pointers to its columns are taken:
// erasing and shrinking move the columns, and sorting reorders the rows.
void prepare_view_run(ViewRun& run) {
    for (Table& t : run.data.tables) {
        // The ID column repeats the index as text, a string per row: the views never read it.
        std::erase_if(t.columns, [](const Column& c) { return c.name == "ID" && c.kind == Kind::Text; });
        t.columns.shrink_to_fit();
    }
    // time_rows bisects the time level and key_series spots repeated times by the row before, so
    // both need this order. Tables already in order skip the sort.
    for (Table& t : run.data.tables)
        if (!t.index.empty() && t.index[0].name == TIME_LEVEL && !is_sorted_by_index(t)) sort_by_index(t);
}

std::vector<Quantity> view_quantities(const ViewRun& run) {
    std::vector<const Table*> tables;
    for (const char* key : {table_key::SSA, table_key::SST, table_key::SSP, table_key::TRA})
        if (const Table* t = run.data.find(key)) tables.push_back(t);
    // Appends the remaining tables in store order. The comparison is by address, so the tables put
    // first above are not listed a second time.
    for (const Table& t : run.data.tables)
        if (std::find(tables.begin(), tables.end(), &t) == tables.end()) tables.push_back(&t);
    std::vector<Quantity> out;
    for (const Table* t : tables) {
        if (!has_time_and_key(*t)) continue;
        for (const Column& c : t->columns) {
            if (c.kind == Kind::Text) continue;
            // These columns hold numbers that identify a route or a train type, not quantities to
            // follow over time.
            if (t->name == table_key::TRA && (c.name == "Route_Number" || c.name == "Train_Type_Number")) continue;
            // The table name in the label tells apart columns of the same name in different
            // tables; quantity_data also uses the label in its error text.
            out.push_back({t->name, c.name, readable(c.name) + " (" + t->name + ")"});
        }
    }
    return out;
}

std::optional<Quantity> find_quantity(const std::vector<Quantity>& quantities, std::string_view table,
                                      std::string_view column) {
    for (const Quantity& q : quantities)
        if (q.table == table && q.column == column) return q;
    return std::nullopt;
}

std::vector<SeriesKey> series_keys(const ViewRun& run, std::string_view table) {
    const Table* t = run.data.find(table);
    if (!t || !has_time_and_key(*t)) return {};
    // The set drops the repeats of a key at later times and orders the keys level by level, so
    // {101, 2} comes before {102, 1}.
    std::set<Key> keys;
    for (size_t r = 0; r < t->rows(); ++r)
        if (const auto k = key_at(*t, r)) keys.insert(*k);
    // The number of levels the table really has, so that the padding zeros of Key reach neither
    // the stored key nor the name.
    const size_t levels = std::min<size_t>(t->index.size() - 1, 3);
    const bool by_segment = t->index[1].name == "Segment";
    const auto titles = by_segment ? segment_titles(run.data) : std::map<int64_t, std::string>{};
    const auto fire = by_segment ? fire_segment(run.meta) : std::nullopt;
    std::vector<SeriesKey> out;
    for (const Key& k : keys) {
        SeriesKey s;
        s.key.assign(k.begin(), k.begin() + long(levels));
        std::string numbers;
        // The levels are joined with minus signs: 101, 1 and 2 give "101-1-2".
        for (int64_t v : s.key) numbers += (numbers.empty() ? "" : "-") + format_int(v);
        if (t->index[1].name == "Section") s.name = "Section " + numbers;
        else if (t->index[1].name == "Train_Number") s.name = "Train " + numbers;
        else s.name = numbers;
        // The title belongs to the segment, so all keys that share the first level get it. For
        // tables not keyed by segment the map is empty and the name stays as it is.
        if (auto it = titles.find(k[0]); it != titles.end()) s.name += " " + it->second;
        if (fire && *fire == k[0]) s.name += " (fire)";
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<SeriesKey> filter_keys(const std::vector<SeriesKey>& keys, std::string_view text) {
    // The search is for a plain piece of the name, ignoring case, so titles and the "(fire)" mark
    // can be searched too. Blank text keeps the full list.
    const std::string wanted = lower(trimmed(text));
    if (wanted.empty()) return keys;
    std::vector<SeriesKey> out;
    for (const SeriesKey& k : keys)
        if (lower(k.name).find(wanted) != std::string::npos) out.push_back(k);
    return out;
}

ChartSpec time_history(const ViewRun& run, const Quantity& quantity, const std::vector<SeriesKey>& keys) {
    if (keys.size() > MAX_LINES_PER_CHART)
        throw Error("A chart shows at most " + std::to_string(MAX_LINES_PER_CHART) + " lines; " +
                    std::to_string(keys.size()) + " are chosen");
    const auto [t, values] = quantity_data(run, quantity);
    ChartSpec chart{quantity.column, run.name + ": " + lower(quantity_name(quantity)), TIME_TITLE,
                    axis_title(quantity_name(quantity), quantity.column, run.units()), "Time", times_of(*t), {}};
    chart.y_spans_data = is_temperature_column(quantity.column);
    // Leads from a key to its curve, so one pass over the table fills all the curves instead of
    // one pass per key.
    std::map<Key, size_t> slot;
    for (const SeriesKey& k : keys) {
        slot.emplace(to_key(k.key), chart.curves.size());
        chart.curves.push_back({k.name, std::vector<double>(chart.x.size(), NaN), {}});
    }
    size_t k = 0;
    // NaN is unequal to every number, so the first matching row always looks up its place on the x
    // axis.
    double last_time = NaN;
    for (size_t r = 0; r < t->rows(); ++r) {
        const auto key = key_at(*t, r);
        if (!key) continue;
        const auto it = slot.find(*key);
        if (it == slot.end()) continue;
        const double time = t->index[0].number(r);
        // Rows of one time lie together after sorting, so the binary search runs when the time
        // changes and not for each row.
        if (time != last_time) {
            k = size_t(std::lower_bound(chart.x.begin(), chart.x.end(), time) - chart.x.begin());
            last_time = time;
        }
        // A row whose time is missing equals no x value and is skipped here.
        if (k >= chart.x.size() || chart.x[k] != time) continue;
        double& y = chart.curves[it->second].y[k];
        // The first finite value at a time stays; a later row with the same key and time can only
        // fill a gap.
        if (std::isnan(y)) {
            const double v = values->number(r);
            y = std::isfinite(v) ? v : NaN;
        }
    }
    mark_sparse_prints(chart);
    return chart;
}

std::vector<ViewRoute> view_routes(const ViewRun& run) {
    // Both tables are required: without them there is nothing to lay along a route, and the run
    // simply offers no profiles.
    if (!run.data.find(table_key::SST) || !run.meta.table(meta_key::FORM8F_SEGMENTS)) return {};
    std::vector<ViewRoute> out;
    try {
        for (const RouteMidpoints& route : route_midpoints(run.data, run.meta))
            out.push_back({route.route, points_by_distance(route)});
    } catch (const std::exception&) {
        // A failure part of the way also drops the routes already collected, so the caller gets
        // the full list or none.
        return {};
    }
    std::erase_if(out, [](const ViewRoute& r) { return r.points.empty(); });
    return out;
}

std::vector<double> profile_times(const ViewRun& run) {
    const Table* sst = run.data.find(table_key::SST);
    // The times come from the SST table alone, so a run without it has no profile times even when
    // it holds velocities.
    return sst && has_time_and_key(*sst) ? times_of(*sst) : std::vector<double>{};
}

RouteProfile route_profile(const ViewRun& run, const ViewRoute& route, double time) {
    RouteProfile out;
    out.time = time;
    const std::string units = run.units();
    const std::string number = format_shortest(route.number);
    std::vector<double> x;
    // Both charts share these mid points as x, so their curves must hold one value per route
    // point, in the same order.
    for (const SubPoint& p : route.points) x.push_back(p.mid_point);
    const std::string x_title = route_distance_title(route.number, units);
    const std::string at = " at " + time_text(time);
    out.velocity = {"RT" + number + " air velocity",
                    run.name + ": air velocity in the direction of travel along route " + number + at,
                    x_title,
                    axis_title("Air velocity in the direction of travel", "Air_Velocity", units),
                    "Mid_Point",
                    x,
                    {}};
    out.temperature = {"RT" + number + " air temperature",
                       run.name + ": air temperature along route " + number + at,
                       x_title,
                       axis_title("Air temperature", "Air_Temp", units),
                       "Mid_Point",
                       x,
                       {},
                       true};
    const std::string name = "at " + time_text(time);
    // Each curve is added only when its table is usable, so a chart can come back with its titles
    // and x values but no curve. time_rows limits the lookup to the rows of this time.
    if (const Table* sst = run.data.find(table_key::SST); sst && has_time_and_key(*sst))
        out.temperature.curves.push_back({name, route_temperatures(route.points, *sst, time, time_rows(*sst, time)), {}});
    if (const Table* ssa = run.data.find(table_key::SSA); ssa && has_time_and_key(*ssa))
        out.velocity.curves.push_back(
            {name, route_travel_velocities(route.points, *ssa, time, time_rows(*ssa, time)), {}});
    const Table* tra = run.data.find(table_key::TRA);
    const Column* route_no = tra ? tra->col("Route_Number") : nullptr;
    const Column* location = tra ? tra->col("Location") : nullptr;
    if (tra && route_no && location && has_time_and_key(*tra)) {
        const RowSpan rows = time_rows(*tra, time);
        for (size_t r = rows.first; r < rows.last; ++r) {
            const auto train = whole_at(tra->index[1], r);
            const double where = location->number(r);
            // Trains on other routes at this time are left out, as are rows without a whole train
            // number or a finite location.
            if (train && route_no->number(r) == route.number && std::isfinite(where))
                out.trains.push_back({*train, where});
        }
    }
    return out;
}

// Takes the spans over all profile times, so that axes set from them can stay fixed while the time
// changes. It builds a full profile for each time, so the cost grows with the number of prints.
ProfileSpans route_profile_spans(const ViewRun& run, const ViewRoute& route) {
    auto widen = [](std::optional<ValueSpan>& span, const ChartSpec& chart) {
        const std::optional<ValueSpan> more = value_span(chart);
        if (!more) return;
        // The first chart with values sets the span and later ones can only widen it: 10 to 30
        // followed by 5 to 20 gives 5 to 30. Without values at any time the span stays empty.
        if (!span) span = more;
        span->lo = std::min(span->lo, more->lo);
        span->hi = std::max(span->hi, more->hi);
    };
    ProfileSpans spans;
    for (double time : profile_times(run)) {
        const RouteProfile p = route_profile(run, route, time);
        widen(spans.velocity, p.velocity);
        widen(spans.temperature, p.temperature);
    }
    return spans;
}

double route_hottest_time(const ViewRun& run, const ViewRoute& route) {
    const Table* sst = run.data.find(table_key::SST);
    // NaN tells the caller that there is no such time, as the run has no SST table.
    return sst ? hottest_route_time(route.points, *sst) : NaN;
}

// overlay_runs and difference_view throw the returned text as an Error; an empty result lets them
// go on.
std::optional<std::string> view_units_refusal(std::string_view verb, const std::vector<const ViewRun*>& runs) {
    std::vector<StoreUnits> units;
    for (const ViewRun* r : runs) units.push_back({r->name, r->units()});
    return mixed_units_line(verb, units);
}

ChartSpec overlay_runs(const std::vector<const ViewRun*>& runs, const Quantity& quantity, const SeriesKey& key) {
    if (runs.size() < 2 || runs.size() > MAX_OVERLAID_RUNS)
        throw Error("An overlay shows 2 to " + std::to_string(MAX_OVERLAID_RUNS) + " runs; " +
                    std::to_string(runs.size()) + " are chosen");
    // Checked before any values are read, because the curves share one y axis, whose title takes
    // its unit from the first run.
    if (const auto refusal = view_units_refusal("overlay", runs)) throw Error(*refusal);
    std::vector<KeySeries> series;
    for (const ViewRun* run : runs) {
        const auto [t, values] = quantity_data(*run, quantity);
        // A run that has the quantity but not this key gives an empty series and so a curve of
        // gaps, while a run without the quantity throws.
        series.push_back(key_series(*t, *values, to_key(key.key)));
    }
    // The pointers are taken only after `series` is complete, since a later push_back could move
    // its elements.
    std::vector<const std::vector<double>*> lists;
    for (const KeySeries& s : series) lists.push_back(&s.times);
    const std::string units = runs.front()->units();
    ChartSpec chart{quantity.column, lower(quantity_name(quantity)) + " in " + key.name + ", " +
                                         std::to_string(runs.size()) + " runs",
                    TIME_TITLE, axis_title(quantity_name(quantity), quantity.column, units), "Time",
                    merged_times(lists), {}};
    chart.y_spans_data = is_temperature_column(quantity.column);
    std::set<std::string> used;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string name = runs[i]->name;
        // Runs of the same name need distinct curve names: two runs named "A" become "A" and "A
        // (2)". The count goes on while the name is taken.
        for (int n = 2; used.count(name); ++n) name = runs[i]->name + " (" + std::to_string(n) + ")";
        used.insert(name);
        chart.curves.push_back({name, placed(series[i], chart.x), {}});
    }
    mark_sparse_prints(chart);
    return chart;
}

ChartSpec difference_view(const ViewRun& base, const ViewRun& run, const Quantity& quantity,
                          const std::vector<SeriesKey>& keys) {
    if (keys.size() > MAX_LINES_PER_CHART)
        throw Error("A chart shows at most " + std::to_string(MAX_LINES_PER_CHART) + " lines; " +
                    std::to_string(keys.size()) + " are chosen");
    // The subtraction has no meaning across unit systems; once this passes, the units of the base
    // serve for the axis title.
    if (const auto refusal = view_units_refusal("compare", {&base, &run})) throw Error(*refusal);
    const auto [bt, bv] = quantity_data(base, quantity);
    const auto [rt, rv] = quantity_data(run, quantity);
    std::vector<KeySeries> diffs;
    for (const SeriesKey& k : keys) {
        const KeySeries b = key_series(*bt, *bv, to_key(k.key));
        const KeySeries r = key_series(*rt, *rv, to_key(k.key));
        KeySeries d;
        size_t j = 0;
        // Walks both ascending time lists together and keeps the times both runs printed, without
        // interpolating. Base times 0, 10, 20 and run times 0, 5, 20 give differences at 0 and 20.
        for (size_t i = 0; i < r.times.size(); ++i) {
            while (j < b.times.size() && b.times[j] < r.times[i]) ++j;
            if (j < b.times.size() && b.times[j] == r.times[i]) {
                d.times.push_back(r.times[i]);
                d.values.push_back(r.values[i] - b.values[j]);  // NaN when either printed nothing
            }
        }
        diffs.push_back(std::move(d));
    }
    std::vector<const std::vector<double>*> lists;
    for (const KeySeries& d : diffs) lists.push_back(&d.times);
    ChartSpec chart{quantity.column, run.name + " minus " + base.name + ": " + lower(quantity_name(quantity)),
                    TIME_TITLE, axis_title("Difference in " + lower(quantity_name(quantity)), quantity.column,
                                           base.units()),
                    "Time", merged_times(lists), {}};
    // `diffs` holds one entry per key in the same order, even when the runs share no time for it,
    // so the index pairs each name with its values.
    for (size_t i = 0; i < keys.size(); ++i) chart.curves.push_back({keys[i].name, placed(diffs[i], chart.x), {}});
    mark_sparse_prints(chart);
    return chart;
}

std::string chart_csv(const ChartSpec& chart) {
    std::string out = csv_field(chart.x_title);
    for (const Curve& c : chart.curves) out += "," + csv_field(c.name);
    out += "\n";
    for (size_t i = 0; i < chart.x.size(); ++i) {
        out += format_shortest(chart.x[i]);
        for (const Curve& c : chart.curves) {
            out += ",";
            // The comma is written even without a value, so each row has as many fields as the
            // heading. The size test covers a curve shorter than the x values, and NaN leaves its
            // field empty.
            if (i < c.y.size() && std::isfinite(c.y[i])) out += format_shortest(c.y[i]);
        }
        out += "\n";
    }
    return out;
}

}  // namespace qv
