// What the results viewer shows, without any widget toolkit: the time history
// of one table column for chosen segments, the profiles along a route at one
// time, several runs overlaid, the difference of two runs, and the data of a
// chart as CSV text. Every view is a ChartSpec, the same description of a
// chart that the chart workbook writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata.hpp"
#include "reports/chart_data.hpp"
#include "reports/route_data.hpp"

namespace qv {

// The most runs one chart overlays.
inline constexpr size_t MAX_OVERLAID_RUNS = 8;

// One run opened for viewing: where it came from, the name charts give it
// (the file name), its tables and metadata.
struct ViewRun {
    std::string path;
    std::string name;
    DataMap data;
    Metadata meta;

    // The run's units label ("IP", "SI", "SI from IP", ...).
    std::string units() const;
};

// Makes a run ready for the views: every table with a time level sorted by
// its index (the views find the rows of one time by bisection; tables as the
// reader and the store give them are sorted already and are left untouched),
// and the text ID columns, which only repeat the index, dropped to save memory.
void prepare_view_run(ViewRun& run);

// A column of a table that the viewer draws over time: the table key, the
// column and the name a list shows ("Airflow", "Air temperature (SST)").
struct Quantity {
    std::string table;
    std::string column;
    std::string label;
};

// The quantities a run can draw over time, in table order (SSA, SST, SSP, TRA,
// then any other table whose first index level is Time), each table's numeric
// value columns in their order; the ID and text columns are left out.
std::vector<Quantity> view_quantities(const ViewRun& run);

// The quantity of `table` and `column` among `quantities`, if there.
std::optional<Quantity> find_quantity(const std::vector<Quantity>& quantities, std::string_view table,
                                      std::string_view column);

// One thing a time history follows: its key (the index levels after Time:
// segment; segment and sub-segment; section; train) and its name ("101
// Portal", "101-3", "Section 5", "Train 4"); the fire segment's names end with
// " (fire)".
struct SeriesKey {
    std::vector<int64_t> key;
    std::string name;
};

// The keys of a table, in ascending order.
std::vector<SeriesKey> series_keys(const ViewRun& run, std::string_view table);

// The keys whose name holds `text` (without regard to case; blanks around it
// ignored): a number finds its segment, a word the titles that hold it. Empty
// text keeps every key.
std::vector<SeriesKey> filter_keys(const std::vector<SeriesKey>& keys, std::string_view text);

// The time history of a quantity for the given keys, one line each, named by
// the key; times ascending over every print of the table. Throws Error for
// more than MAX_LINES_PER_CHART keys or a quantity the run lacks.
ChartSpec time_history(const ViewRun& run, const Quantity& quantity, const std::vector<SeriesKey>& keys);

// One route of a run, its sub-segments in order of distance.
struct ViewRoute {
    double number = 0;
    std::vector<SubPoint> points;
};

// The routes of a run (Form 8F), in route order; none when the run has no
// routes or no SST (a route that cannot be laid out leaves them all out, as
// the route workbook does).
std::vector<ViewRoute> view_routes(const ViewRun& run);

// The print times of the route profiles (SST's times), ascending.
std::vector<double> profile_times(const ViewRun& run);

// A train on a route at one time: its number and location along the route.
struct TrainMark {
    int64_t train = 0;
    double location = 0;
};

// The profiles of one route at one time: air velocity in the direction of
// travel and air temperature over the distance along the route, and the
// trains on the route at that time (when the run printed trains).
struct RouteProfile {
    double time = 0;
    ChartSpec velocity;
    ChartSpec temperature;
    std::vector<TrainMark> trains;
};

// The profiles of `route` at `time` (a time of profile_times).
RouteProfile route_profile(const ViewRun& run, const ViewRoute& route, double time);

// The lowest and highest values the profiles of `route` reach over all the
// profile times, so that a profile played through time keeps its axes;
// nothing for a profile without values.
struct ProfileSpans {
    std::optional<ValueSpan> velocity, temperature;
};
ProfileSpans route_profile_spans(const ViewRun& run, const ViewRoute& route);

// The time at which the air along the route is hottest; NaN without temperatures.
double route_hottest_time(const ViewRun& run, const ViewRoute& route);

// The line that refuses to draw runs in different unit systems together
// ("Cannot overlay stores in different units: a.h5 (IP), b.h5 (SI)"); nothing
// when they share one.
std::optional<std::string> view_units_refusal(std::string_view verb, const std::vector<const ViewRun*>& runs);

// The same key of one quantity from 2 to MAX_OVERLAID_RUNS runs on one chart,
// each line named by its run; times are those of every run together (NaN where
// a run printed none). Throws Error with the refusal line when the runs are in
// different unit systems, and for a wrong number of runs.
ChartSpec overlay_runs(const std::vector<const ViewRun*>& runs, const Quantity& quantity, const SeriesKey& key);

// `run` minus `base` for each key, the rows of the two runs paired by their
// index key (time and key), so a run that printed other times or other
// segments is never subtracted row by row; times where either run printed
// nothing are left out. Throws Error with the refusal line when the runs are
// in different unit systems.
ChartSpec difference_view(const ViewRun& base, const ViewRun& run, const Quantity& quantity,
                          const std::vector<SeriesKey>& keys);

// The data of a chart as CSV: a header of the x axis title and the line
// names, then one row per x value; numbers in their shortest exact form, a
// missing value as an empty field, fields with commas or quotes quoted.
std::string chart_csv(const ChartSpec& chart);

}  // namespace qv
