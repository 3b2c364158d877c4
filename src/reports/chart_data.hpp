// The curves of a run's charts: time histories of the chosen segments, profiles
// along each train route, train speeds and the fire segment, each chart with
// its titles and its own x values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"
#include "reports/route_data.hpp"

namespace qv {

// How many segments the time histories show when no segments are asked for.
inline constexpr size_t DEFAULT_CHART_SEGMENTS = 8;
// The most lines one chart holds; more lines are split over several charts.
inline constexpr size_t MAX_LINES_PER_CHART = 10;

// One line of a chart: its legend name, one y value per x value (NaN where
// the run printed nothing) and the positions of the values drawn with a marker.
struct Curve {
    std::string name;
    std::vector<double> y;
    std::vector<size_t> markers;
};

// Lowest and highest of some values.
struct ValueSpan {
    double lo, hi;
};

// One chart: the sheet it goes on, its titles, the heading of its x column on
// the data sheet, the x values (ascending) and its lines. A value axis that
// `y_spans_data` is scaled to the data (temperatures), never from zero; one
// with `y_holds` covers that span as well as the lines (a chart redrawn
// through time keeps its axis).
struct ChartSpec {
    std::string sheet;
    std::string title;
    std::string x_title, y_title;
    std::string x_heading;
    std::vector<double> x;
    std::vector<Curve> curves;
    bool y_spans_data = false;
    std::optional<ValueSpan> y_holds = std::nullopt;
};

// The smallest and largest finite value of a chart's lines; nothing when it has none.
std::optional<ValueSpan> value_span(const ChartSpec& chart);

// The bounds and step of an axis scaled to its data.
struct AxisRange {
    double min, max, major;
};

// The range of an axis whose data run from `lo` to `hi`, on round steps (1, 2,
// 2.5 or 5 times a power of ten, five to ten of them); nothing when the axis is
// better left to the spreadsheet (from zero): when the data include zero or lie
// closer to it than their own spread, unless `always`. Nothing for data that are
// all zero or not finite.
std::optional<AxisRange> data_axis_range(double lo, double hi, bool always);

// Unit labels as shown on charts: "m^3/s" as "m³/s", "m/s^2" as "m/s²".
std::string chart_unit(std::string_view label);

// "Airflow (kcfm)": a quantity with the catalogue's unit of `column` for a
// run's units label, as charts show it (the quantity alone for a column
// without a unit).
std::string axis_title(const std::string& quantity, std::string_view column, const std::string& units_label);

// How many lines each chart gets when lines come in groups of the given sizes
// (the sub-segments of one segment, say) and a chart holds at most `most`:
// as few charts as possible, as even as the groups allow, a group kept in one
// chart unless it alone holds more than `most` lines.
std::vector<size_t> pack_line_groups(const std::vector<size_t>& groups, size_t most);

// The print interval of a run printed at `times` (ascending): the shortest
// spacing of consecutive times that makes up at least a tenth of all spacings,
// so that a short stretch of finer prints does not count (without such a
// spacing, the most common one). Infinite for fewer than two times.
double print_interval(const std::vector<double>& times);

// Gives a marker to every value of a time history that lies further from the
// value before or after it than the print interval of the chart's times, and
// to every value without a neighbour, so that sparse prints read as points,
// not as ramps.
void mark_sparse_prints(ChartSpec& chart);

// The segments the time histories show: those of segments_2_lookup that SSA
// holds, in the order asked (a missing one is reported); without that key, the
// DEFAULT_CHART_SEGMENTS segments with the largest absolute peak airflow, in
// ascending number. Throws Error when segments_2_lookup is not a list of whole
// numbers.
std::vector<int64_t> chart_segments(const RunRecord& record, const DataMap& data, StatusSink* gui = nullptr);

// Rows first..last-1 of a table.
struct RowSpan {
    size_t first = 0, last = 0;
};

// The sub-segments of a route in order of their distance along it (equal
// distances in Form 8F order).
std::vector<SubPoint> points_by_distance(const RouteMidpoints& route);

// "Distance along route 2 (ft)": the distance axis of a route's profiles.
std::string route_distance_title(double route, const std::string& units_label);

// The time at which SST's air temperature peaks at one of the points (the
// earliest of equal peaks); NaN when SST holds no temperature there.
double hottest_route_time(const std::vector<SubPoint>& points, const Table& sst);

// SST's air temperature at each point at `time` (NaN where it printed none);
// only `rows` are looked at when given (the rows of that time).
std::vector<double> route_temperatures(const std::vector<SubPoint>& points, const Table& sst, double time,
                                       std::optional<RowSpan> rows = std::nullopt);

// SSA's air velocity at each point at `time` in the route's direction of
// travel (the segment's velocity times the route's direction through it, so a
// segment passed backwards does not read as a reversal); NaN where SSA has no
// velocity. Only `rows` are looked at when given.
std::vector<double> route_travel_velocities(const std::vector<SubPoint>& points, const Table& ssa, double time,
                                            std::optional<RowSpan> rows = std::nullopt);

// Every chart the run has data for, in workbook order: airflow, air velocity,
// air temperature of the chosen segments, then per route air temperature and
// air velocity in the direction of travel along the route, then train speed,
// then the fire segment's airflow and air temperature. A chart without data is
// left out; one with more than MAX_LINES_PER_CHART lines becomes several,
// "Airflow (1 of 2)", "Airflow (2 of 2)", the sub-segments of a segment kept
// together where they fit. Every line of a chart has a name of its own
// ("101 Portal", "101-3", "Train 4", "at 600.0 s").
std::vector<ChartSpec> build_charts(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                                    StatusSink* gui = nullptr);

}  // namespace qv
