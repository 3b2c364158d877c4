// Route workbook: sub-segment and section midpoints, the route tables built
// from them, the workbook written through the results-workbook writer (checked
// with openpyxl) and the failures that reach the pipeline.
#include "reports/route_workbook.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/file_run.hpp"
#include "core/error.hpp"
#include "reports/route_data.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qv;

namespace {

// One Form 8F segment row: route, signed segment, backward and forward stationing.
struct F8Row {
    int64_t route;
    // The sign is the direction of travel: a negative number means the route runs against the
    // segment's own sub-segment numbering.
    int64_t segment;
    double backward, forward;
};

// One Form 8F section row.
struct F8Section {
    int64_t route;
    int64_t section;
    double backward, forward;
};

// The signed segment is part of the index, so a route that passes 5 and later -5 has two distinct
// keys rather than a duplicate.
Table form8f_segments(const std::vector<F8Row>& rows) {
    std::vector<Record> recs;
    for (const auto& r : rows)
        recs.push_back({Field::integer("Route_Number", r.route), Field::integer("Segment", r.segment),
                        Field::number("Backward", r.backward), Field::number("Forward", r.forward)});
    return table_from_records("form_8f_segment", recs, {"Route_Number", "Segment"});
}

// Takes the same steps as form8f_segments, but the index ends in the section, and the tests use
// positive section numbers only.
Table form8f_sections(const std::vector<F8Section>& rows) {
    std::vector<Record> recs;
    for (const auto& r : rows)
        recs.push_back({Field::integer("Route_Number", r.route), Field::integer("Section", r.section),
                        Field::number("Backward", r.backward), Field::number("Forward", r.forward)});
    return table_from_records("form_8f_section", recs, {"Route_Number", "Section"});
}

// SST with `subs[s]` sub-segments for segment s; Air_Temp = 10 * segment + sub + time / 1000.
Table sst_table(const std::vector<std::pair<int64_t, int64_t>>& subs, const std::vector<double>& times) {
    // Time is the outer loop and sub-segment the inner one, so the records come out in index
    // order. Segment 7, sub-segment 4 at 60 s gets 74 + 0.06 = 74.06, a value that names its own
    // row and shows up any mix-up between rows.
    std::vector<Record> recs;
    for (double t : times)
        for (const auto& [seg, n] : subs)
            for (int64_t b = 1; b <= n; ++b)
                recs.push_back({Field::number("Time", t), Field::integer("Segment", seg), Field::integer("Sub", b),
                                Field::text("ID", std::to_string(seg) + "_" + std::to_string(b)),
                                Field::number("Air_Temp", double(10 * seg + b) + t / 1000.0),
                                Field::number("Humidity", 0.01)});
    return table_from_records("SST", recs, {"Time", "Segment", "Sub"});
}

// A small run with trains: route 1 passes segment 5 (three sub-segments,
// 100 to 200) and -7 (four sub-segments, 200 to 600); route 2 passes 5 twice.
struct TrainRun {
    DataMap data;
    Metadata meta;

    explicit TrainRun(const std::string& file_path = "run1.OUT", const std::string& units = "SI") {
        // This SSA has no Air_Velocity column, so the SST route tables of the plain fixture carry
        // no travel velocity. Tests that need one put their own SSA in its place.
        data.put("SSA", sst_table({{5, 1}}, {0.0}));
        // Segment 9 lies on neither route; its rows are there to be left out of the route tables.
        data.put("SST", sst_table({{5, 3}, {7, 4}, {9, 2}}, {0.0, 60.0}));
        std::vector<Record> ssp, sa, st, hsa, tra;
        // Sections 1 to 3 get 1.5, 3.0 and 4.5. Section 3 appears in no Form 8F row below, so it
        // must not reach a route table.
        for (int64_t s = 1; s <= 3; ++s)
            ssp.push_back({Field::number("Time", 60), Field::integer("Section", s),
                           Field::number("Pressure_Change", 1.5 * double(s))});
        for (int64_t seg : {5, 7, 9}) {
            // SA holds one row per segment and no Sub column, unlike ST and HSA. The route tables
            // have to supply the sub-segments themselves. Airflow is 10, 14 and 18 for segments 5,
            // 7 and 9.
            sa.push_back({Field::number("Time", 100), Field::integer("Segment", seg),
                          Field::number("Airflow", 2.0 * double(seg))});
            // These counts must agree with the sub-segment counts given to the SST table above,
            // because the summary tables are joined to the same route passages.
            for (int64_t b = 1; b <= (seg == 5 ? 3 : seg == 7 ? 4 : 2); ++b) {
                st.push_back({Field::number("Time", 100), Field::integer("Segment", seg), Field::integer("Sub", b),
                              Field::number("Max_Temp", double(10 * seg + b))});
                hsa.push_back({Field::number("Time", 100), Field::integer("ZN", 1), Field::integer("Segment", seg),
                               Field::integer("Sub", b), Field::number("Wall_Temp", double(10 * seg + b))});
            }
        }
        // One train row is enough for the run to count as having trains; with TRA empty or absent
        // create_route_excel skips the workbook.
        tra.push_back({Field::number("Time", 0), Field::integer("Train_Number", 1), Field::number("Location", 0)});
        data.put("SSP", table_from_records("SSP", ssp, {"Time", "Section"}));
        data.put("TRA", table_from_records("TRA", tra, {"Time", "Train_Number"}));
        data.put("SA", table_from_records("SA", sa, {"Time", "Segment"}));
        data.put("ST", table_from_records("ST", st, {"Time", "Segment", "Sub"}));
        data.put("HSA", table_from_records("HSA", hsa, {"Time", "ZN", "Segment", "Sub"}));
        // No file needs to exist at this path. The workbook's folder and name are derived from it,
        // run1.OUT giving run1-Routes.xlsx beside it.
        meta.set("file_path", MetaValue{file_path});
        meta.set("file_time", MetaValue{std::string("2026-12-15, 02:50:00")});
        // The units text travels in ses_version and decides whether the midpoints are converted.
        meta.set("ses_version", MetaValue{units});
        // Both passages of segment 5 on route 2 cover the same 100 to 200, so their midpoints
        // coincide and the tests can see how ties are handled.
        meta.set("form_8f_segment", MetaValue{form8f_segments({{1, 5, 100, 200}, {1, -7, 200, 600},
                                                               {2, 5, 100, 200}, {2, -5, 100, 200}})});
        // Route 2's section ends at 201 rather than 200 to give a midpoint with a fraction, 150.5.
        meta.set("form_8f_section", MetaValue{form8f_sections({{1, 1, 100, 200}, {1, 2, 200, 600}, {2, 1, 100, 201}})});
    }
};

// (segment, sub, midpoint) of every sub-segment passage of a route.
std::vector<std::tuple<int64_t, int64_t, double>> passages(const RouteMidpoints& r) {
    // Keeps the passages in the order they were built, so a comparison checks the order of travel
    // as well as the values.
    std::vector<std::tuple<int64_t, int64_t, double>> out;
    for (const auto& p : r.subs) out.emplace_back(p.segment, p.sub, p.mid_point);
    return out;
}

// Each passage is cut into equal lengths and each midpoint is cut to a whole number. Segment 5 has
// lengths of 33.33, so 116.67, 150 and 183.33 become 116, 150 and 183. For -7 the position still
// rises from 200 to 600, and only the sub-segment numbers run downwards.
TEST(RouteMidpoints, SubSegmentsAlongTheRoute) {
    const TrainRun run;
    const auto routes = route_midpoints(run.data, run.meta);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].route, 1);
    using P = std::vector<std::tuple<int64_t, int64_t, double>>;
    // Segment 5 forwards; -7 meets sub-segments 4, 3, 2, 1 in that order.
    EXPECT_EQ(passages(routes[0]), (P{{5, 1, 116}, {5, 2, 150}, {5, 3, 183}, {7, 4, 250}, {7, 3, 350}, {7, 2, 450},
                                      {7, 1, 550}}));
    // Segment 5 then -5: the same midpoints, the sub-segments reversed.
    EXPECT_EQ(passages(routes[1]), (P{{5, 1, 116}, {5, 2, 150}, {5, 3, 183}, {5, 3, 116}, {5, 2, 150}, {5, 1, 183}}));
    // Section midpoints are not cut to whole numbers.
    ASSERT_EQ(routes[1].sections.size(), 1u);
    EXPECT_EQ(routes[1].sections[0].section, 1);
    // (100 + 201) / 2 = 150.5 would read 150 if sections were cut the way sub-segments are.
    EXPECT_EQ(routes[1].sections[0].mid_point, 150.5);
}

TEST(RouteMidpoints, UnitFactorAfterTheCutThenOneDecimal) {
    struct Case {
        const char* units;
        double first_sub, first_section;
    };
    // 116.67 ft is cut to 116 before the factor: 116 * 0.3048 = 35.3568 -> 35.4.
    const Case cases[] = {{"SI", 116, 150}, {"IP", 116, 150}, {"SI from IP", 35.4, 45.7}, {"IP from SI", 380.6, 492.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const TrainRun run("run1.OUT", c.units);
        const auto routes = route_midpoints(run.data, run.meta);
        EXPECT_DOUBLE_EQ(routes[0].subs[0].mid_point, c.first_sub);
        EXPECT_DOUBLE_EQ(routes[0].sections[0].mid_point, c.first_section);
    }
    // Exact ties go to the even neighbour.
    EXPECT_EQ(round_one_decimal(0.25), 0.2);
    // 0.25, 0.75 and 12.25 are exact in binary, so these are true ties. 7.5 tenths goes up to 8
    // and -122.5 tenths goes to -122, which rounding half away from zero would turn into -12.3.
    EXPECT_EQ(round_one_decimal(0.75), 0.8);
    EXPECT_EQ(round_one_decimal(-12.25), -12.2);
    EXPECT_EQ(round_one_decimal(35.3568), 35.4);
}

// The index and columns of a table as "Time|Mid_Point|Segment|..." text.
std::string layout(const Table& t) {
    // Index levels come first and columns after them, joined without a mark between the two
    // groups. The text therefore fixes the order of the sheet's columns but not where the index
    // ends.
    std::string s;
    for (const auto& n : t.level_names()) s += n + "|";
    for (const auto& n : t.column_names()) s += n + "|";
    return s;
}

TEST(RouteData, TablesPerKeyAndRouteInSheetOrder) {
    const TrainRun run;
    const DataMap rt = create_route_data(run.data, run.meta);
    std::vector<std::string> names;
    for (const auto& t : rt.tables) names.push_back(t.name);
    // The order is fixed by key and then by route, not by the order in which TrainRun put the
    // tables. SSA and TRA are inputs only and get no route table.
    EXPECT_EQ(names, (std::vector<std::string>{"SST-RT1", "SST-RT2", "SSP-RT1", "SSP-RT2", "ST-RT1", "ST-RT2",
                                               "SA-RT1", "SA-RT2", "HSA-RT1", "HSA-RT2"}));
    EXPECT_EQ(layout(*rt.find("SST-RT1")), "Time|Mid_Point|Segment|Sub|ID|Air_Temp|Humidity|");
    EXPECT_EQ(layout(*rt.find("SSP-RT1")), "Time|Mid_Point|Section|Pressure_Change|");
    EXPECT_EQ(layout(*rt.find("ST-RT1")), "Time|Mid_Point|Segment|Sub|Max_Temp|");
    // Sub is not in the SA input; it comes from the route's passages.
    EXPECT_EQ(layout(*rt.find("SA-RT1")), "Time|Mid_Point|Segment|Sub|Airflow|");
    // ZN is an index level in the input but an ordinary column here, since the index of a route
    // table is Time and Mid_Point.
    EXPECT_EQ(layout(*rt.find("HSA-RT1")), "Time|Mid_Point|ZN|Segment|Sub|Wall_Temp|");

    // SST on route 1: by time, then midpoint; segment 9 is off the route; the
    // values travel with their sub-segment.
    const Table& sst = *rt.find("SST-RT1");
    // Seven passages on route 1 at two print times.
    ASSERT_EQ(sst.rows(), 14u);
    // The midpoints rise along the route while the sub-segment numbers climb to 3 and then fall
    // from 4 to 1, so sorting by sub-segment instead of position would fail here.
    const double mids[] = {116, 150, 183, 250, 350, 450, 550};
    const int64_t subs[] = {1, 2, 3, 4, 3, 2, 1};
    for (size_t r = 0; r < 14; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(sst.index[0].number(r), r < 7 ? 0.0 : 60.0);
        EXPECT_EQ(sst.index[1].number(r), mids[r % 7]);
        const int64_t seg = r % 7 < 3 ? 5 : 7;
        EXPECT_EQ(sst.col("Segment")->number(r), seg);
        EXPECT_EQ(sst.col("Sub")->number(r), subs[r % 7]);
        // ID was written into the source row as text, so it proves the whole row moved together
        // and not just the numbers in Segment and Sub.
        EXPECT_EQ(sst.col("ID")->text_at(r), std::to_string(seg) + "_" + std::to_string(subs[r % 7]));
        EXPECT_DOUBLE_EQ(sst.col("Air_Temp")->number(r), double(10 * seg + subs[r % 7]) + (r < 7 ? 0 : 0.06));
    }
    // A segment passed twice gives one row per passage.
    const Table& twice = *rt.find("SST-RT2");
    // Six passages, three in each direction, at two print times.
    ASSERT_EQ(twice.rows(), 12u);
    std::vector<std::pair<double, int64_t>> first_time;
    for (size_t r = 0; r < 6; ++r) first_time.emplace_back(twice.index[1].number(r), twice.col("Sub")->int_at(r));
    // Rows that share a midpoint come lower sub-segment first, not in order of passage: at 183 the
    // backward passage (sub-segment 1) stands before the forward one (sub-segment 3).
    EXPECT_EQ(first_time, (std::vector<std::pair<double, int64_t>>{{116, 1}, {116, 3}, {150, 2}, {150, 2}, {183, 1},
                                                                   {183, 3}}));
    // Sections: those on the route only.
    const Table& ssp = *rt.find("SSP-RT1");
    // Section 2 runs from 200 to 600, so the second row sits at 400 and carries 1.5 * 2 = 3.0.
    ASSERT_EQ(ssp.rows(), 2u);
    EXPECT_EQ(ssp.index[1].number(1), 400);
    EXPECT_EQ(ssp.col("Pressure_Change")->number(1), 3.0);
    EXPECT_EQ(rt.find("SSP-RT2")->rows(), 1u);
}

// With air velocities in SSA, each SST route table ends with the velocity in
// the direction of travel: the segment's own velocity where the route runs with
// the segment, its negative where the route runs against it (-7 on route 1,
// the second passage of 5 on route 2), empty where SSA has no row. The
// columns before it stay as they are.
TEST(RouteData, TravelDirectionVelocityAfterTheSstColumns) {
    TrainRun run;
    // The printed velocity is -segment - time: -5 and -65 for segment 5, -7 for segment 7 at 0 s.
    // Being negative, a value turned round by the route comes out positive and cannot be taken for
    // one merely copied. Segment 7 is left out at 60 s to test the missing row.
    std::vector<Record> ssa;
    for (double t : {0.0, 60.0})
        for (int64_t seg : {5, 7, 9})
            if (!(t == 60.0 && seg == 7))
                ssa.push_back({Field::number("Time", t), Field::integer("Segment", seg),
                               Field::number("Airflow", 1.0), Field::number("Air_Velocity", -double(seg) - t)});
    run.data.put("SSA", table_from_records("SSA", ssa, {"Time", "Segment"}));
    const DataMap rt = create_route_data(run.data, run.meta);
    EXPECT_EQ(layout(*rt.find("SST-RT1")),
              std::string("Time|Mid_Point|Segment|Sub|ID|Air_Temp|Humidity|") + TRAVEL_VELOCITY + "|");
    // The velocity belongs to the SST tables alone; the summary tables keep their layout even when
    // SSA has velocities.
    EXPECT_EQ(layout(*rt.find("SA-RT1")), "Time|Mid_Point|Segment|Sub|Airflow|");
    EXPECT_EQ(layout(*rt.find("ST-RT1")), "Time|Mid_Point|Segment|Sub|Max_Temp|");

    // Collects the column in row order, so the positions in the vector match the rows of the
    // table, with NaN where the cell is empty.
    auto along = [&](const char* table) {
        const Table& t = *rt.find(table);
        std::vector<double> v;
        for (size_t r = 0; r < t.rows(); ++r) v.push_back(t.col(TRAVEL_VELOCITY)->number(r));
        return v;
    };
    // Route 1 at 0 s: segment 5 (three sub-segments) with it, -7 (four) against it;
    // at 60 s segment 7 has no SSA row.
    const std::vector<double> route1 = along("SST-RT1");
    ASSERT_EQ(route1.size(), 14u);
    // Rows 0 to 6 are 0 s and rows 7 to 13 are 60 s; within each block the first three belong to
    // segment 5. The empty cells need isnan because NaN never compares equal, even to itself.
    for (size_t r = 0; r < 14; ++r) {
        SCOPED_TRACE(r);
        const bool late = r >= 7, seg5 = r % 7 < 3;
        if (seg5) EXPECT_EQ(route1[r], late ? -65.0 : -5.0);
        else if (late) EXPECT_TRUE(std::isnan(route1[r]));
        else EXPECT_EQ(route1[r], 7.0);
    }
    // Route 2 passes 5 twice, the second time backwards: at each midpoint one
    // row of each sign, sorted by midpoint.
    const Table& twice = *rt.find("SST-RT2");
    // The first six rows are those of 0 s, where the printed velocity of segment 5 is -5.
    for (size_t r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        const int64_t sub = twice.col("Sub")->int_at(r);
        const double mid = twice.index[1].number(r);
        // At 116 and 183 the sub-segment number tells the two passages apart. At 150 both rows are
        // sub-segment 2, so only the row position can: the forward passage is expected at row 2
        // and the backward one at row 3.
        const bool forwards = (mid == 116 && sub == 1) || (mid == 150 && r == 2) || (mid == 183 && sub == 3);
        EXPECT_EQ(twice.col(TRAVEL_VELOCITY)->number(r), forwards ? -5.0 : 5.0);
    }
}

TEST(RouteData, SummaryRowsRepeatOncePerSubSegment) {
    const TrainRun run;
    const DataMap rt = create_route_data(run.data, run.meta);
    const Table& sa = *rt.find("SA-RT1");
    ASSERT_EQ(sa.rows(), 7u);  // three rows of segment 5, four of segment 7
    for (size_t r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(sa.col("Segment")->number(r), r < 3 ? 5 : 7);
        EXPECT_EQ(sa.col("Sub")->number(r), (std::vector<int64_t>{1, 2, 3, 4, 3, 2, 1})[r]);
        // Airflow belongs to the whole segment, so it is repeated on each sub-segment row and not
        // divided among them: 2 * 5 = 10 and 2 * 7 = 14.
        EXPECT_EQ(sa.col("Airflow")->number(r), r < 3 ? 10.0 : 14.0);
        EXPECT_EQ(sa.index[0].number(r), 100.0);
    }
    const Table& hsa = *rt.find("HSA-RT1");
    ASSERT_EQ(hsa.rows(), 7u);
    // Row 3 is the first row after segment 5. Since -7 is entered at its far end, it must hold the
    // value of sub-segment 4, 10 * 7 + 4 = 74, and not 71.
    EXPECT_EQ(hsa.col("Wall_Temp")->number(3), 74.0);  // segment 7, sub-segment 4 at 250
}

TEST(RouteData, NoPressurePrintsNoSectionTables) {
    TrainRun run;
    run.data.erase("SSP");
    // The section rows of Form 8F are still in the metadata, so this shows that they do not
    // produce empty tables by themselves.
    for (const auto& t : create_route_data(run.data, run.meta).tables) EXPECT_NE(t.name.substr(0, 3), "SSP");
}

// GoogleTest builds a new fixture object for each test, so each has its own scratch directory
// object; passes of a loop inside one test share it.
class RouteWorkbookTest : public ::testing::Test {
protected:
    // Runs the Python dump script on the workbook and returns the part of its JSON stored under
    // the workbook's path.
    json dump(const std::string& xlsx) const {
        const std::string out = dir_.file("dump.json");
        const std::string cmd = "timeout 120 /usr/bin/python3 '" + std::string(QV_SOURCE_DIR) +
                                "/tests/reports/xlsx_dump.py' '" + out + "' '" + xlsx + "'";
        // A fatal assertion cannot be used in a function that returns a value, so a failed run is
        // recorded here and the code goes on to the parse.
        EXPECT_EQ(qv::test::run_shell(cmd), 0) << cmd;
        std::ifstream in(out);
        json j = json::parse(in)[xlsx];
        // The dump lies in the same directory as the workbook, so it has to go or files() would
        // list it as a product.
        fs::remove(out);
        return j;
    }
    std::vector<std::string> files() const {
        // The directory order is unspecified. That does no harm while the tests expect one file or
        // none; a longer list would need sorting first.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path)) names.push_back(e.path().filename().string());
        return names;
    }
    qv::test::ScratchDir dir_;
};

TEST_F(RouteWorkbookTest, ConvertedRunWritesRoutesWorkbookThroughResultsWriter) {
    const TrainRun run(dir_.file("run1.OUT"), "SI from IP");
    RunRecord settings;
    CollectingSink sink;
    const Outcome o = create_route_excel(settings, run.data, run.meta, &sink);
    EXPECT_TRUE(o.is_done()) << o.reason;
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Creating Excel file run1-Routes.xlsx",
                                                    "Created Excel file run1-Routes.xlsx"}));
    // run1.OUT is not listed because it was never on disk: the data comes from the fixture and
    // only the path is used.
    EXPECT_EQ(files(), std::vector<std::string>{"run1-Routes.xlsx"});
    // The output name and title carry the -Routes suffix, but the metadata must still point to the
    // input file for whatever uses it next.
    EXPECT_EQ(run.meta.text("file_path"), dir_.file("run1.OUT"));

    const json book = dump(dir_.file("run1-Routes.xlsx"));
    EXPECT_EQ(book["properties"]["title"], "run1-Routes.out");
    // Five keys times two routes. Sheets come in pairs per key, which is why SSP starts at 2, SA
    // at 6 and HSA at 8.
    ASSERT_EQ(book["sheets"].size(), 10u);
    EXPECT_EQ(book["sheets"][2]["name"], "SSP-RT1");
    const json& sst = book["sheets"][0]["cells"];
    EXPECT_EQ(book["sheets"][0]["name"], "SST-RT1");
    EXPECT_EQ(sst["B1"]["value"], "run1-Routes.out");
    EXPECT_EQ(sst["B3"]["value"], "Second-by-second Thermodynamic data (SST)");
    EXPECT_EQ(sst["B4"]["value"], "SI from IP");  // the title block, no unit over Mid_Point
    // Row 5 is the header and columns A and B are the index, so the frozen part ends above and to
    // the left of C6, the first data cell.
    EXPECT_EQ(book["sheets"][0]["freeze"], "C6");
    EXPECT_EQ(book["sheets"][0]["autofilter"], "A5:G5");
    const char* header[] = {"Time", "Mid_Point", "Segment", "Sub", "ID", "Air_Temp", "Humidity"};
    // Row 4 holds the units, but its first two cells belong to the title block, so the loop checks
    // units only from column C on. A null from there on means the cell must be absent, as for the
    // text column ID.
    const char* units[] = {nullptr, nullptr, "#", "#", nullptr, "°C", "kg/kg"};
    for (int c = 0; c < 7; ++c) {
        const std::string col(1, char('A' + c));
        EXPECT_EQ(sst[col + "5"]["value"], header[c]);
        if (c >= 2) {
            if (units[c]) EXPECT_EQ(sst[col + "4"]["value"], units[c]) << col;
            else EXPECT_FALSE(sst.contains(col + "4")) << col;
        }
    }
    EXPECT_EQ(sst["A5"]["fill"], "4BACC6");
    // Data starts at row 6. The first midpoint is 116 * 0.3048, rounded to 35.4.
    EXPECT_DOUBLE_EQ(sst["B6"]["value"].get<double>(), 35.4);
    // Rows 6 to 12 are the seven passages of the first print time, so row 12 is the end of the
    // route.
    EXPECT_EQ(sst["D12"]["value"], 1);  // segment -7 ends with its first sub-segment

    const json& ssp = book["sheets"][2]["cells"];
    EXPECT_EQ(ssp["C4"]["value"], "#");
    EXPECT_EQ(ssp["B3"]["value"], "Second-by-second Section Preassure Change Data (SSP)");
    const json& sa = book["sheets"][6]["cells"];
    EXPECT_EQ(sa["B3"]["value"], "Summary of Aerodynamic Data (SA)");
    const json& hsa = book["sheets"][8]["cells"];
    EXPECT_EQ(hsa["C5"]["value"], "ZN");
    EXPECT_EQ(hsa["C4"]["value"], "#");
}

// The travel-direction column is the last column of the SST sheets: the
// columns before it keep their places, the filter takes it in.
TEST_F(RouteWorkbookTest, TravelDirectionColumnComesLast) {
    TrainRun run(dir_.file("run1.OUT"), "IP");
    std::vector<Record> ssa;
    for (double t : {0.0, 60.0})
        for (int64_t seg : {5, 7})
            ssa.push_back({Field::number("Time", t), Field::integer("Segment", seg),
                           Field::number("Air_Velocity", 100.0 * double(seg))});
    run.data.put("SSA", table_from_records("SSA", ssa, {"Time", "Segment"}));
    CollectingSink sink;
    ASSERT_TRUE(create_route_excel(RunRecord{}, run.data, run.meta, &sink).is_done());
    const json book = dump(dir_.file("run1-Routes.xlsx"));
    const json& sst = book["sheets"][0]["cells"];
    EXPECT_EQ(book["sheets"][0]["autofilter"], "A5:H5");
    const char* header[] = {"Time", "Mid_Point", "Segment", "Sub", "ID", "Air_Temp", "Humidity", TRAVEL_VELOCITY};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(sst[std::string(1, char('A' + c)) + "5"]["value"], header[c]);
    EXPECT_EQ(sst["H6"]["value"], 500);    // segment 5, with the route
    // Row 12 is the last passage of the first print time, sub-segment 1 of -7: the printed 700
    // with its sign turned.
    EXPECT_EQ(sst["H12"]["value"], -700);  // segment -7, against it
}

TEST_F(RouteWorkbookTest, NoTrainsNoWorkbook) {
    for (bool empty_tra : {false, true}) {
        SCOPED_TRACE(empty_tra);
        TrainRun run(dir_.file("run1.OUT"));
        // Covers both forms of a run without trains: TRA present with no rows, and TRA absent
        // altogether.
        if (empty_tra) run.data.find("TRA")->take({});
        else run.data.erase("TRA");
        // Without this table create_route_data throws, so a skipped outcome proves that the trains
        // are checked before the tables are built.
        run.meta.erase("form_8f_segment");  // not even looked at
        RunRecord settings;
        CollectingSink sink;
        EXPECT_TRUE(create_route_excel(settings, run.data, run.meta, &sink).is_skipped());
        EXPECT_EQ(sink.lines, std::vector<std::string>{
                                  "INFO: Route Data is skipped because trains are not operating in the output file."});
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(RouteWorkbookTest, UnwritableTargetIsAFailedOutcome) {
    // The folder "missing" is not created, so opening the workbook for writing fails after the
    // tables have been built.
    const TrainRun run(dir_.file("missing/run1.OUT"));
    RunRecord settings;
    CollectingSink sink;
    const Outcome o = create_route_excel(settings, run.data, run.meta, &sink);
    EXPECT_TRUE(o.is_failed());
    ASSERT_EQ(sink.lines.size(), 2u);
    // The failure message gives the full path, while the progress messages give only the file
    // name.
    EXPECT_EQ(sink.lines[1], "The file " + dir_.file("missing/run1-Routes.xlsx") + " cannot be written. Try closing the file.");
}

// Route tables that cannot be built reach the pipeline, which reports them and
// goes on; nothing is written.
TEST_F(RouteWorkbookTest, BuildFailuresReachThePipeline) {
    // The lambdas below capture nothing, so they convert to plain function pointers and change
    // only the run handed to them.
    struct Case {
        const char* what;
        void (*spoil)(TrainRun&);
    };
    // Segment 11 has no SST rows to tell how many sub-segments it has. In the last case route 2
    // keeps its segment rows but loses its section row, while SSP is still present.
    const Case cases[] = {
        {"no Form 8F segment table", [](TrainRun& r) { r.meta.erase("form_8f_segment"); }},
        {"route segment missing from SST",
         [](TrainRun& r) { r.meta.set("form_8f_segment", MetaValue{form8f_segments({{1, 5, 100, 200}, {1, 11, 200, 300}})}); }},
        {"route without section rows",
         [](TrainRun& r) { r.meta.set("form_8f_section", MetaValue{form8f_sections({{1, 1, 100, 200}})}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrainRun run(dir_.file("run1.OUT"));
        c.spoil(run);
        // Called directly, the builder throws; the rest of the loop checks that the same failure
        // becomes an outcome once a stage runs it.
        EXPECT_THROW(create_route_data(run.data, run.meta), Error);

        StageCatalogue catalogue = StageCatalogue::real();
        // Only the Read stage is replaced, to hand over the spoiled run without a file on disk;
        // the Route stage stays the real one. The lambda refers to run, which must therefore
        // outlive run_file.
        catalogue.row(Stage::Read).run = [&](const StageInput& in) {
            in.work.data = run.data;
            in.work.meta = run.meta;
            return Outcome::done();
        };
        RunRecord settings;
        settings.files = {dir_.file("run1.OUT")};
        settings.outputs = {"Route"};
        CollectingSink sink;
        const FileOutcome o = run_file(catalogue, settings, &sink);
        EXPECT_TRUE(o.of(Stage::Route).is_failed());
        ASSERT_GE(sink.lines.size(), 2u);
        // The error line comes just before the closing "DONE!", which shows that the pipeline went
        // on to its normal end after the failed stage.
        EXPECT_EQ(sink.lines[sink.lines.size() - 2], "Error creating Route Data Excel Files");
        EXPECT_EQ(sink.lines.back(), "DONE!");
        EXPECT_TRUE(files().empty());
    }
}

}  // namespace
