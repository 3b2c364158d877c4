// Results viewer model: quantities and keys of a run, time histories against
// the tables they come from, route profiles (distances, direction of travel,
// trains, the hottest time), overlays and differences of runs (units refusal,
// rows paired by key) and the CSV of a chart; then the same on real reports.
#include "reports/result_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "reader/parse_file.hpp"
#include "reports/route_data.hpp"
#include "store/result_store.hpp"
#include "support/result_tables.hpp"
#include "support/view_runs.hpp"
#include "support/scratch_dir.hpp"

using namespace qv;
using test::Rows;
using test::view_run;

namespace {

// Gives the display names in the order the keys arrive, so comparisons made with it check the
// order of the list as well as its contents.
std::vector<std::string> names_of(const std::vector<SeriesKey>& keys) {
    std::vector<std::string> out;
    for (const SeriesKey& k : keys) out.push_back(k.name);
    return out;
}

std::vector<std::string> curve_names(const ChartSpec& c) {
    std::vector<std::string> out;
    for (const Curve& k : c.curves) out.push_back(k.name);
    return out;
}

// Finds a key by its whole display name, number and title together, and takes the first match
// among the keys of that table.
SeriesKey key_named(const ViewRun& run, const std::string& table, const std::string& name) {
    for (const SeriesKey& k : series_keys(run, table))
        if (k.name == name) return k;
    // ADD_FAILURE is used because FAIL returns without a value, which a function with a result
    // cannot do. The test therefore carries on with an empty key, and later failures may only
    // follow from this one.
    ADD_FAILURE() << "no key " << name;
    return {};
}

// Whether two series are equal, NaN matching NaN.
void expect_series(const std::vector<double>& got, const std::vector<double>& want) {
    // Stops the loop from indexing past the shorter series. A failed ASSERT leaves only this
    // helper, so the calling test goes on to its next line.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // NaN never compares equal, not even to itself, so expected gaps need their own check. A
        // NaN where a number is wanted still fails, through EXPECT_DOUBLE_EQ.
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
        else EXPECT_DOUBLE_EQ(got[i], want[i]) << "at " << i;
    }
}

}  // namespace

TEST(ResultView, QuantitiesAndKeysOfARun) {
    const ViewRun run = view_run("a.h5");
    std::vector<std::string> labels;
    for (const Quantity& q : view_quantities(run)) labels.push_back(q.label);
    // Text columns (ID, Title) and the train's route and type numbers are no quantities.
    EXPECT_EQ(labels, (std::vector<std::string>{"Airflow (SSA)", "Air velocity (SSA)", "Air temperature (SST)",
                                                "Location (TRA)", "Speed (TRA)"}));
    EXPECT_EQ(names_of(series_keys(run, "SSA")),
              (std::vector<std::string>{"1 SEG 1", "2 SEG 2", "3 SEG 3 (fire)"}));
    EXPECT_EQ(names_of(series_keys(run, "SST")),
              (std::vector<std::string>{"1-1 SEG 1", "1-2 SEG 1", "2-1 SEG 2", "2-2 SEG 2"}));
    EXPECT_EQ(names_of(series_keys(run, "TRA")), (std::vector<std::string>{"Train 1", "Train 2"}));
    // A table without keys gives an empty list rather than an error, whereas time_history throws
    // for an SSP quantity of the same run.
    EXPECT_TRUE(series_keys(run, "SSP").empty());

    struct Case {
        const char* filter;
        std::vector<std::string> expected;
    };
    // The filter is expected to ignore blanks at both ends and upper or lower case, and to match
    // any part of the name: "  2 " becomes "2", which occurs only in "2 SEG 2". An empty filter
    // keeps all keys, and one that matches nothing gives an empty list, not an error.
    const std::vector<Case> cases{{"", {"1 SEG 1", "2 SEG 2", "3 SEG 3 (fire)"}},
                                  {"  2 ", {"2 SEG 2"}},
                                  {"seg 3", {"3 SEG 3 (fire)"}},
                                  {"FIRE", {"3 SEG 3 (fire)"}},
                                  {"portal", {}}};
    for (const Case& c : cases)
        EXPECT_EQ(names_of(filter_keys(series_keys(run, "SSA"), c.filter)), c.expected) << c.filter;
}

TEST(ResultView, TimeHistoryFollowsTheTableRowByRow) {
    ViewRun run = view_run("a.h5");
    // Segment 2 printed nothing at time 10: its line has a gap there, and a marker on each side.
    Table& ssa = *run.data.find("SSA");
    // Index level 0 is the time and level 1 the segment. The row numbers to keep are collected
    // first and applied in one take, so the table does not change while it is being read.
    std::vector<size_t> keep;
    for (size_t r = 0; r < ssa.rows(); ++r)
        if (!(ssa.index[0].number(r) == 10 && ssa.index[1].number(r) == 2)) keep.push_back(r);
    ssa.take(keep);
    const auto quantities = view_quantities(run);
    const Quantity airflow = *find_quantity(quantities, "SSA", "Airflow");
    const ChartSpec chart =
        time_history(run, airflow, {key_named(run, "SSA", "2 SEG 2"), key_named(run, "SSA", "3 SEG 3 (fire)")});
    // Time 10 stays on the axis because other segments still have rows there; segment 2 must show
    // the hole as NaN instead of closing up to two points.
    EXPECT_EQ(chart.x, (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(chart.y_title, "Airflow (kcfm)");
    EXPECT_EQ(chart.x_title, "Time (s)");
    EXPECT_EQ(curve_names(chart), (std::vector<std::string>{"2 SEG 2", "3 SEG 3 (fire)"}));
    expect_series(chart.curves[0].y, {0, NaN, 40});
    expect_series(chart.curves[1].y, {0, 30, 60});
    // Markers are positions in x. Points 0 and 2 of segment 2 have no neighbour to be joined to,
    // so a line alone would not show them; segment 3 has no gap and needs none.
    EXPECT_EQ(chart.curves[0].markers, (std::vector<size_t>{0, 2}));
    EXPECT_TRUE(chart.curves[1].markers.empty());

    // SST keys carry segment and sub-segment, so "2-2 SEG 2" is sub-segment 2 of segment 2. It
    // reads 22.2 at 0 and 20 s and 27.2 at 10 s.
    const Quantity temp = *find_quantity(quantities, "SST", "Air_Temp");
    const ChartSpec sst = time_history(run, temp, {key_named(run, "SST", "2-2 SEG 2")});
    EXPECT_TRUE(sst.y_spans_data);
    expect_series(sst.curves[0].y, {22.2, 27.2, 22.2});

    // Eleven lines are one too many; a quantity the run lacks is named.
    std::vector<SeriesKey> eleven(11, key_named(run, "SSA", "2 SEG 2"));
    EXPECT_THROW(time_history(run, airflow, eleven), Error);
    // The message is checked as well as the throw, hence try and catch. FAIL is reached only if
    // nothing was thrown. The key list is empty, so the missing quantity has to be reported
    // without any key to look up.
    try {
        time_history(run, Quantity{"SSP", "Pressure_Change", "Pressure change (SSP)"}, {});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "a.h5 has no Pressure change (SSP)");
    }
}

TEST(ResultView, RouteProfileAlongTheDirectionOfTravel) {
    const ViewRun run = view_run("a.h5");
    const std::vector<ViewRoute> routes = view_routes(run);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(profile_times(run), (std::vector<double>{0, 10, 20}));
    // The x values are midpoints of the cells laid end to end: cells of 50, 50, 100 and 100 ft
    // have their middles at 25, 75, 150 and 250.
    const RouteProfile p = route_profile(run, routes[0], 10);
    // Segment 2 is passed backwards: its sub-segment 2 comes first along the route.
    EXPECT_EQ(p.velocity.x, (std::vector<double>{25, 75, 150, 250}));
    EXPECT_EQ(p.velocity.x_title, "Distance along route 1 (ft)");
    ASSERT_EQ(p.velocity.curves.size(), 1u);
    // The direction sign: segment 2's positive velocity runs against the travel.
    expect_series(p.velocity.curves[0].y, {1.1, 1.1, -2.1, -2.1});
    // Temperatures follow the same reversed order, 27.2 of sub-segment 2 before 27.1 of
    // sub-segment 1, but unlike the velocities they take no sign from the direction.
    expect_series(p.temperature.curves[0].y, {26.1, 26.2, 27.2, 27.1});
    ASSERT_EQ(p.trains.size(), 1u);  // train 2 runs on another route
    EXPECT_EQ(p.trains[0].train, 1);
    EXPECT_EQ(p.trains[0].location, 60);
    // Sub-segment 2-2 shows the pattern of the data: 27.2 at 10 s against 22.2 at 0 and 20 s.
    EXPECT_EQ(route_hottest_time(run, routes[0]), 10);
    // The spans over all times hold every profile's values, and are reached.
    const ProfileSpans spans = route_profile_spans(run, routes[0]);
    // Both spans are optional, so they are checked before being dereferenced below.
    ASSERT_TRUE(spans.velocity && spans.temperature);
    // Starting from the opposite infinities lets the first value set both bounds. In the loops the
    // running bound is the first argument of min and max, so a NaN value would leave it unchanged.
    double v_lo = INFINITY, v_hi = -INFINITY, t_lo = INFINITY, t_hi = -INFINITY;
    for (double time : profile_times(run)) {
        const RouteProfile at = route_profile(run, routes[0], time);
        for (double v : at.velocity.curves[0].y) v_lo = std::min(v_lo, v), v_hi = std::max(v_hi, v);
        for (double v : at.temperature.curves[0].y) t_lo = std::min(t_lo, v), t_hi = std::max(t_hi, v);
    }
    // The bounds are compared exactly: a span padded or rounded beyond the profile values would
    // fail.
    EXPECT_EQ(spans.velocity->lo, v_lo);
    EXPECT_EQ(spans.velocity->hi, v_hi);
    EXPECT_EQ(spans.temperature->lo, t_lo);
    EXPECT_EQ(spans.temperature->hi, t_hi);
    EXPECT_LT(spans.temperature->lo, 26.1);  // wider than the profile at 10 s alone

    // The profiles agree with the route workbook's own SST table at that time.
    const DataMap route_tables = create_route_data(run.data, run.meta);
    const Table& rt = *route_tables.find("SST-RT1");
    std::vector<double> mids, travel;
    for (size_t r = 0; r < rt.rows(); ++r)
        if (rt.index[0].number(r) == 10) {
            mids.push_back(rt.index[1].number(r));
            travel.push_back(rt.col(TRAVEL_VELOCITY)->number(r));
        }
    EXPECT_EQ(mids, p.velocity.x);
    expect_series(p.velocity.curves[0].y, travel);
}

TEST(ResultView, OverlayNamesEachRunAndRefusesMixedUnits) {
    // Run b has twice the airflow of run a and lasts until 30 s. Its label "IP from SI" counts as
    // IP, so it can be overlaid on a; run c is in SI and cannot.
    const ViewRun a = view_run("a.h5"), b = view_run("b.h5", "IP from SI", 2, 30.0), c = view_run("c.h5", "SI");
    // The quantity is copied while the temporary list from view_quantities still exists, so later
    // lines do not depend on that list.
    const Quantity airflow = *find_quantity(view_quantities(a), "SSA", "Airflow");
    const SeriesKey seg2 = key_named(a, "SSA", "2 SEG 2");
    const ChartSpec chart = overlay_runs({&a, &b}, airflow, seg2);
    EXPECT_EQ(curve_names(chart), (std::vector<std::string>{"a.h5", "b.h5"}));
    // The axis joins the times of both runs. Run a ends at 20 s, so its curve is filled with NaN
    // at 30 s to keep each curve as long as x.
    EXPECT_EQ(chart.x, (std::vector<double>{0, 10, 20, 30}));
    expect_series(chart.curves[0].y, {0, 20, 40, NaN});
    expect_series(chart.curves[1].y, {0, 40, 80, 120});

    try {
        overlay_runs({&a, &b, &c}, airflow, seg2);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot overlay stores in different units: a.h5 (IP), b.h5 (IP from SI), c.h5 (SI)");
    }
    try {
        difference_view(a, c, airflow, {seg2});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot compare stores in different units: a.h5 (IP), c.h5 (SI)");
    }
    EXPECT_THROW(overlay_runs({&a}, airflow, seg2), Error);
    // Nine pointers to one run are enough to test the limit: the same run given twice is accepted
    // below, so it is the number that is refused, not the repetition.
    std::vector<const ViewRun*> nine(9, &a);
    EXPECT_THROW(overlay_runs(nine, airflow, seg2), Error);
    // The same run twice keeps two names apart.
    EXPECT_EQ(curve_names(overlay_runs({&a, &a}, airflow, seg2)), (std::vector<std::string>{"a.h5", "a.h5 (2)"}));
}

TEST(ResultView, DifferencePairsRowsByKey) {
    const ViewRun base = view_run("base.h5");
    ViewRun run = view_run("run.h5", "IP", 3, 30.0);
    // The run's rows in another order, and segment 2 missing at time 20: rows
    // are paired by time and segment, never by position.
    Table& ssa = *run.data.find("SSA");
    std::vector<size_t> rows;
    // Counts down with an unsigned index: the test comes before the decrement, so the body sees
    // rows() - 1 down to 0, and an empty table ends the loop at once.
    for (size_t r = ssa.rows(); r-- > 0;)
        if (!(ssa.index[0].number(r) == 20 && ssa.index[1].number(r) == 2)) rows.push_back(r);
    ssa.take(rows);
    // The run is prepared after its table has been changed and before it is viewed, the same step
    // the corpus test takes after reading a store.
    prepare_view_run(run);
    const Quantity airflow = *find_quantity(view_quantities(base), "SSA", "Airflow");
    const ChartSpec d =
        difference_view(base, run, airflow, {key_named(base, "SSA", "2 SEG 2"), key_named(base, "SSA", "3 SEG 3 (fire)")});
    EXPECT_EQ(d.title, "run.h5 minus base.h5: airflow");
    EXPECT_EQ(d.y_title, "Difference in airflow (kcfm)");
    EXPECT_EQ(d.x, (std::vector<double>{0, 10, 20}));  // time 30 is in the run only
    // At 10 s this is 60 - 20 = 40. At 20 s the run has no row for segment 2, so the difference is
    // NaN, while segment 3 still gives 180 - 60 = 120 and keeps that time on the axis.
    expect_series(d.curves[0].y, {0, 40, NaN});         // 3*2*t - 2*t
    expect_series(d.curves[1].y, {0, 60, 120});         // 3*3*t - 3*t
}

TEST(ResultView, ChartCsvHoldsTheChartData) {
    ChartSpec chart;
    chart.x_title = "Time (s)";
    chart.x = {0, 0.5, 1e-7};
    // One name holds a comma and the other quotation marks. Both must be quoted in the header,
    // with inner quotation marks doubled, while "Time (s)" stays bare. The NaN becomes an empty
    // field, so the row of 0.5 keeps its three columns.
    chart.curves = {{"101 Portal, east", {1.25, NaN, -3}, {}}, {"say \"hi\"", {2, 3, 4}, {}}};
    EXPECT_EQ(chart_csv(chart),
              "Time (s),\"101 Portal, east\",\"say \"\"hi\"\"\"\n"
              "0,1.25,2\n"
              "0.5,,3\n"
              "1e-07,-3,4\n");
}

// Real reports: their stores read back give the same series as the tables,
// and the profiles the route tables' distances and travel velocities.
TEST(ResultViewCorpus, StoresOfRealReports) {
    const std::filesystem::path corpus = QV_CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus";
    test::ScratchDir dir;
    for (const char* report : {"ses41/normal-41.PRN", "ses41/ok-049-v41.PRN"}) {
        SCOPED_TRACE(report);
        CollectingSink sink;
        auto [data, meta] = parse_file((corpus / report).string(), &sink);
        const std::string stem = std::filesystem::path(report).stem().string();
        // The store is written beside the path in the metadata, with the extension .h5. Pointing
        // that path into the scratch folder keeps the report collection untouched.
        meta.set("file_path", MetaValue{dir.file(stem + ".OUT")});
        ASSERT_TRUE(save_h5_file(data, meta));
        ViewRun run;
        run.path = run.name = dir.file(stem + ".h5");
        // From here on the tables are those read back from the store, not the parsed ones, so the
        // checks below cover saving and reading too.
        std::tie(run.data, run.meta) = read_h5_file(run.path);
        prepare_view_run(run);

        const Table& ssa = *run.data.find("SSA");
        const auto keys = series_keys(run, "SSA");
        // Guards begin() + 3 below, which would run past the end of a shorter list.
        ASSERT_GE(keys.size(), 3u);
        const std::vector<SeriesKey> picked(keys.begin(), keys.begin() + 3);
        const ChartSpec chart = time_history(run, *find_quantity(view_quantities(run), "SSA", "Airflow"), picked);
        size_t checked = 0;
        for (size_t r = 0; r < ssa.rows(); ++r) {
            for (size_t k = 0; k < picked.size(); ++k) {
                if (ssa.index[1].number(r) != double(picked[k].key[0])) continue;
                // Finds the position of the row's time on the axis by binary search, which relies
                // on chart.x being in ascending order. A time later than the whole axis gives
                // size() and is stopped by the next assertion.
                const size_t at = size_t(std::lower_bound(chart.x.begin(), chart.x.end(), ssa.index[0].number(r)) -
                                         chart.x.begin());
                ASSERT_LT(at, chart.x.size());
                EXPECT_DOUBLE_EQ(chart.curves[k].y[at], ssa.col("Airflow")->number(r));
                ++checked;
            }
        }
        // Without this count the loops would pass even if no row matched a picked segment.
        EXPECT_GT(checked, 3u);

        const auto routes = view_routes(run);
        ASSERT_FALSE(routes.empty());
        const DataMap route_tables = create_route_data(run.data, run.meta);
        // The last printed time is used because it exists in any report that has times, whatever
        // its length or print interval.
        const double last = profile_times(run).back();
        const RouteProfile p = route_profile(run, routes[0], last);
        // The name must come out in the form "SST-RT1", so the route number is written without
        // needless decimals.
        const Table& rt = *route_tables.find("SST-RT" + format_shortest(routes[0].number));
        std::vector<double> mids, travel;
        for (size_t r = 0; r < rt.rows(); ++r)
            if (rt.index[0].number(r) == last) {
                mids.push_back(rt.index[1].number(r));
                travel.push_back(rt.col(TRAVEL_VELOCITY)->number(r));
            }
        EXPECT_EQ(mids, p.velocity.x);
        expect_series(p.velocity.curves.at(0).y, travel);
    }
}
