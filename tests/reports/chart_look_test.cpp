// How the charts read: route velocities in the direction of travel, axes that
// cross at their minimum and span the data, at most ten lines per chart,
// markers on sparse prints, and chart images trimmed to their chart. The
// workbooks are read back through chart_dump.py (zipfile, ElementTree,
// openpyxl), never through our own writer.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "chart_book_check.hpp"
#include "support/route_meta.hpp"
#include "core/error.hpp"
#include "reports/chart_data.hpp"
#include "reports/chart_workbook.hpp"
#include "support/result_tables.hpp"
#include "support/scratch_dir.hpp"

using namespace qv;
using nlohmann::json;
using test::dump_book;
using test::expect_book_matches;
using test::Rows;

namespace {

const ChartSpec* find_chart(const std::vector<ChartSpec>& charts, const std::string& sheet) {
    for (const ChartSpec& c : charts)
        if (c.sheet == sheet) return &c;
    return nullptr;
}

std::vector<std::string> sheets_of(const std::vector<ChartSpec>& charts) {
    std::vector<std::string> out;
    for (const ChartSpec& c : charts) out.push_back(c.sheet);
    return out;
}

std::vector<std::string> curve_names(const ChartSpec& c) {
    std::vector<std::string> out;
    for (const Curve& k : c.curves) out.push_back(k.name);
    return out;
}

// The dumped chart of one sheet.
const json& chart_in(const json& book, const std::string& sheet) {
    for (const json& s : book["sheets"])
        if (s["name"] == sheet) return s["chart"];
    static const json none;
    ADD_FAILURE() << "no chart sheet " << sheet;
    return none;
}

// The values under one heading of the data sheet's block of `sheet`.
std::vector<double> block_column(const json& book, const std::string& sheet, const std::string& heading) {
    const json& cells = book["data"][CHART_DATA_SHEET];
    size_t first = 0;
    while (first < cells[0].size() && cells[0][first] != sheet) ++first;
    size_t col = first + 1;
    while (col < cells[1].size() && cells[1][col] != heading) ++col;
    std::vector<double> out;
    for (size_t r = 2; r < cells.size(); ++r)
        if (col < cells[r].size() && cells[r][col].is_number()) out.push_back(cells[r][col].get<double>());
    return out;
}

// Form 8F of one route: signed segments, each 100 ft long, in order.
Metadata route_meta(const std::vector<int64_t>& segments, const std::string& units = "IP") {
    Metadata m;
    m.set("file_path", MetaValue{std::string("run1.OUT")});
    m.set("ses_version", MetaValue{units});
    std::vector<std::pair<int64_t, double>> laid;
    for (int64_t s : segments) laid.emplace_back(s, 100.0);
    test::set_route_one(m, laid);
    return m;
}

// A run whose route 1 passes segments 104, -105 and 106 (two sub-segments
// each) while the air moves one way through all three: SSA prints -293.7 fpm
// in 104 and 106 and +293.7 in 105, whose positive direction is against the
// route's. Temperatures around 66 to 69 F, an airflow far below zero.
struct ReversedRoute {
    DataMap data;
    Metadata meta = route_meta({104, -105, 106});

    ReversedRoute() {
        Rows ssa, sst;
        for (double t : {0.0, 10.0, 20.0}) {
            for (int s : {104, 105, 106}) {
                const double v = s == 105 ? 293.7 : -293.7;
                ssa.push_back({t, double(s), s == 105 ? -550.9 : -549.7, v});
                for (int b = 1; b <= 2; ++b) sst.push_back({t, double(s), double(b), 66 + (s - 104) + b / 10.0 + t / 10});
            }
        }
        data.put("SSA", test::ssa_table(ssa));
        data.put("SST", test::sst_table(sst));
    }
};

// The air that moves one way along the route reads one way: every point of
// the profile is -293.7 (none of +293.7 in the reversed segment), in the chart
// data and in the workbook's cells.
TEST(RouteProfile, VelocityInTheDirectionOfTravel) {
    const ReversedRoute run;
    RunRecord s;
    s.simtime = 20;
    const std::vector<ChartSpec> charts = build_charts(s, run.data, run.meta);
    const ChartSpec& velocity = *find_chart(charts, "RT1 air velocity");
    EXPECT_EQ(velocity.title, "run1.OUT: air velocity in the direction of travel along route 1");
    EXPECT_EQ(velocity.y_title, "Air velocity in the direction of travel (fpm)");
    EXPECT_EQ(velocity.x, (std::vector<double>{25, 75, 125, 175, 225, 275}));
    ASSERT_EQ(curve_names(velocity), std::vector<std::string>{"at 20.0 s"});
    EXPECT_EQ(velocity.curves[0].y, std::vector<double>(6, -293.7));

    test::ScratchDir dir;
    write_chart_book(dir.file("run1-Charts.xlsx"), charts, "run1.OUT");
    const json book = dump_book(dir.file("run1-Charts.xlsx"), dir);
    expect_book_matches(book, charts);
    EXPECT_EQ(block_column(book, "RT1 air velocity", "at 20.0 s"), std::vector<double>(6, -293.7));
}

TEST(ChartAxes, RangeSpansTheDataOnRoundSteps) {
    struct Case {
        double lo, hi;
        bool always;
        std::optional<AxisRange> expected;
    };
    const Case cases[] = {
        {0, 1500, true, AxisRange{0, 1600, 200}},            // a time axis
        {65.9, 69.1, true, AxisRange{65.5, 69.5, 0.5}},      // temperatures: never from zero
        {11999, 21381, false, AxisRange{10000, 22000, 2000}},  // far from zero: the data's stretch
        {-550.9, -549.7, false, AxisRange{-551, -549.6, 0.2}},  // all negative, far from zero
        {0.12, 0.13, false, AxisRange{0.12, 0.13, 0.002}},   // decimal steps stay exact decimals
        {68, 68, false, AxisRange{64, 72, 1}},               // a flat line gets room around it
        {-300, 500, false, std::nullopt},                    // zero inside: the spreadsheet's own axis
        {10, 540, false, std::nullopt},                      // zero close by: from zero
        {0, 0, true, std::nullopt},
        {NAN, 5, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " to " + std::to_string(c.hi));
        const std::optional<AxisRange> r = data_axis_range(c.lo, c.hi, c.always);
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (!r) continue;
        EXPECT_EQ(r->min, c.expected->min);
        EXPECT_EQ(r->max, c.expected->max);
        EXPECT_EQ(r->major, c.expected->major);
    }
}

// In the chart XML: both axes cross the other at its minimum (labels at the
// bottom also when every value is negative); the temperature axis spans its
// data, the negative airflow too, the velocity axis (zero inside) is left to
// the spreadsheet.
TEST(ChartAxes, CrossAtTheMinimumAndSpanTheData) {
    const ReversedRoute run;
    RunRecord s;
    s.simtime = 20;
    const std::vector<ChartSpec> charts = build_charts(s, run.data, run.meta);
    test::ScratchDir dir;
    write_chart_book(dir.file("run1-Charts.xlsx"), charts, "run1.OUT");
    const json book = dump_book(dir.file("run1-Charts.xlsx"), dir);
    expect_book_matches(book, charts);

    struct Case {
        const char* sheet;
        json y_min, y_max;
    };
    const Case cases[] = {
        {"Air temperature", 66.0, 71.0},      // 66.1 to 70.2
        {"RT1 air temperature", 68.0, 70.5},  // at 20 s: 68.1 to 70.2
        {"Airflow", -551.0, -549.6},          // -550.9 to -549.7
        {"Air velocity", json(), json()},     // -293.7 to 293.7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        const json& chart = chart_in(book, c.sheet);
        for (const json& scale : chart["scales"]) EXPECT_EQ(scale["crosses"], "min");
        EXPECT_EQ(chart["scales"][1]["min"], c.y_min);
        EXPECT_EQ(chart["scales"][1]["max"], c.y_max);
    }
    EXPECT_EQ(chart_in(book, "Airflow")["scales"][0]["min"], 0.0);
    EXPECT_EQ(chart_in(book, "Airflow")["scales"][0]["max"], 20.0);
}

TEST(ChartLines, GroupsPackedIntoChartsOfAtMostTen) {
    struct Case {
        const char* name;
        std::vector<size_t> groups, expected;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"eight single lines", std::vector<size_t>(8, 1), {8}},
        {"33 trains: four charts, evenly", std::vector<size_t>(33, 1), {9, 9, 9, 6}},
        {"sub-segments of six segments: no segment split", {2, 2, 3, 2, 1, 1}, {7, 4}},
        {"three segments of four: two together, one alone", {4, 4, 4}, {8, 4}},
        {"18 sub-segments of one segment: halves", {18}, {9, 9}},
        {"55 sub-segments", {55}, {10, 9, 9, 9, 9, 9}},
        {"a small segment before a large one", {3, 12}, {9, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack_line_groups(c.groups, MAX_LINES_PER_CHART), c.expected);
    }
}

// A run with 23 segments asked for, 33 trains and a fire segment of 18
// sub-segments: the charts split at ten lines, numbered "(k of n)", every line
// named once, in the order asked.
TEST(ChartLines, SplitAtTenLinesWithUniqueNames) {
    DataMap data;
    Rows ssa, sst, tra;
    for (double t : {0.0, 10.0, 20.0}) {
        for (int s = 1; s <= 23; ++s) ssa.push_back({t, double(s), s * 10 + t, 1.0});
        ssa.push_back({t, 101, 5 + t, 1.0});
        for (int b = 1; b <= 18; ++b) sst.push_back({t, 101, double(b), 60 + b + t});
        for (int n = 1; n <= 33; ++n) tra.push_back({t, double(n), 0, n + t});
    }
    data.put("SSA", test::ssa_table(ssa));
    data.put("SST", test::sst_table(sst));
    data.put("TRA", test::tra_table(tra));
    Metadata meta;
    meta.set("file_path", MetaValue{std::string("run1.OUT")});
    meta.set("ses_version", MetaValue{std::string("IP")});
    std::vector<Record> fire{
        {Field::integer("Segment", 101), Field::integer("Sub", 1), Field::text("flame_temperature", "1500")}};
    meta.set("form4_df", MetaValue{table_from_records("form4_df", fire, {"Segment", "Sub"})});
    RunRecord s;
    s.segments = std::vector<int64_t>{};
    for (int64_t n = 23; n >= 1; --n) s.segments->push_back(n);

    const std::vector<ChartSpec> charts = build_charts(s, data, meta);
    std::vector<std::string> expected{"Airflow (1 of 3)",
                                      "Airflow (2 of 3)",
                                      "Airflow (3 of 3)",
                                      "Air velocity (1 of 3)",
                                      "Air velocity (2 of 3)",
                                      "Air velocity (3 of 3)",
                                      "Train speed (1 of 4)",
                                      "Train speed (2 of 4)",
                                      "Train speed (3 of 4)",
                                      "Train speed (4 of 4)",
                                      "Fire airflow",
                                      "Fire air temperature (1 of 2)",
                                      "Fire air temperature (2 of 2)"};
    EXPECT_EQ(sheets_of(charts), expected);
    EXPECT_EQ(find_chart(charts, "Airflow (2 of 3)")->title, "run1.OUT: airflow (2 of 3)");
    std::vector<std::string> airflow;
    for (const char* sheet : {"Airflow (1 of 3)", "Airflow (2 of 3)", "Airflow (3 of 3)"}) {
        const ChartSpec& c = *find_chart(charts, sheet);
        EXPECT_EQ(c.x, (std::vector<double>{0, 10, 20}));
        for (const std::string& n : curve_names(c)) airflow.push_back(n);
    }
    ASSERT_EQ(airflow.size(), 23u);
    for (size_t i = 0; i < 23; ++i) EXPECT_EQ(airflow[i], std::to_string(23 - i) + " SEG " + std::to_string(23 - i));
    EXPECT_EQ(curve_names(*find_chart(charts, "Fire air temperature (1 of 2)")),
              (std::vector<std::string>{"101-1", "101-2", "101-3", "101-4", "101-5", "101-6", "101-7", "101-8",
                                        "101-9"}));
    EXPECT_EQ(curve_names(*find_chart(charts, "Fire air temperature (2 of 2)")).front(), "101-10");
    EXPECT_EQ(find_chart(charts, "Train speed (4 of 4)")->curves.back().name, "Train 33");
    for (const ChartSpec& c : charts) EXPECT_LE(c.curves.size(), MAX_LINES_PER_CHART) << c.sheet;

    // In the workbook: the legend names point at cells holding those names,
    // each chart's colours, dashes and names its own (checked by the reader).
    test::ScratchDir dir;
    write_chart_book(dir.file("run1-Charts.xlsx"), charts, "run1.OUT");
    const json book = dump_book(dir.file("run1-Charts.xlsx"), dir);
    expect_book_matches(book, charts);
    EXPECT_EQ(chart_in(book, "Fire air temperature (2 of 2)")["series"].size(), 9u);
}

TEST(ChartMarkers, PrintInterval) {
    struct Case {
        const char* name;
        std::vector<double> times;
        double expected;
    };
    std::vector<double> burst;
    for (double t = 0; t <= 580; t += 5) burst.push_back(t);
    for (double t : {581.0, 582.0, 583.0, 584.0, 585.0, 590.0, 595.0, 600.0, 900.0, 1200.0, 1500.0}) burst.push_back(t);
    const Case cases[] = {
        {"even prints", {0, 10, 20, 30}, 10},
        {"finer, then coarser prints", {0, 10, 20, 30, 60, 120}, 10},
        {"a short stretch of finer prints does not count", burst, 5},
        {"decimal times", {0.1, 0.2, 0.3, 0.4}, 0.1},
        {"rare spacings do not count", {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66, 70, 74}, 4},
        {"no spacing common: the most common, the shortest of equals", {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66},
         1},
        {"one print", {600}, INFINITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(print_interval(c.times), c.expected);
    }
}

TEST(ChartMarkers, SparsePrintsAndLonePoints) {
    struct Case {
        const char* name;
        std::vector<double> x, y;
        std::vector<size_t> expected;
    };
    const double N = NAN;
    const Case cases[] = {
        {"even prints: none", {0, 10, 20, 30}, {1, 2, 3, 4}, {}},
        {"the prints around and after a long gap", {0, 10, 20, 30, 60, 120}, {1, 2, 3, 4, 5, 6}, {3, 4, 5}},
        {"a missing print widens the gap", {0, 10, 20, 30, 40, 50}, {1, 2, N, 4, 5, 6}, {1, 3}},
        {"a lone value (a train seen once)", {0, 10, 20, 30}, {N, N, 3, N}, {2}},
        {"a line starting late: none", {0, 10, 20, 30}, {N, 2, 3, 4}, {}},
        {"one print", {600}, {49.7}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartSpec chart{"Train speed", "t", "Time (s)", "Speed (mph)", "Time", c.x, {{"Train 1", c.y, {}}}};
        mark_sparse_prints(chart);
        EXPECT_EQ(chart.curves[0].markers, c.expected);
    }
}

// A train at 0 mph at 600 s and 49.7 mph at 900 s after prints every 30 s, and a
// train seen once: in the chart XML each line with markers has a series of its
// own drawing only the marked values (no line, no legend entry, the line's
// colour).
TEST(ChartMarkers, MarkerSeriesInTheChartXml) {
    DataMap data;
    Rows tra;
    for (double t = 480; t <= 600; t += 30) tra.push_back({t, 1, 0, t == 600 ? 0.0 : 20.0});
    tra.push_back({900, 1, 0, 49.7});
    tra.push_back({1200, 2, 0, 30.0});
    data.put("TRA", test::tra_table(tra));
    Metadata meta;
    meta.set("file_path", MetaValue{std::string("run1.OUT")});
    const std::vector<ChartSpec> charts = build_charts(RunRecord{}, data, meta);
    ASSERT_EQ(sheets_of(charts), std::vector<std::string>{"Train speed"});
    const ChartSpec& speed = charts[0];
    EXPECT_EQ(speed.x, (std::vector<double>{480, 510, 540, 570, 600, 900, 1200}));
    EXPECT_EQ(speed.curves[0].markers, (std::vector<size_t>{4, 5}));
    EXPECT_EQ(speed.curves[1].markers, (std::vector<size_t>{6}));

    test::ScratchDir dir;
    write_chart_book(dir.file("run1-Charts.xlsx"), charts, "run1.OUT");
    const json book = dump_book(dir.file("run1-Charts.xlsx"), dir);
    expect_book_matches(book, charts);
    const json& chart = chart_in(book, "Train speed");
    ASSERT_EQ(chart["series"].size(), 4u);
    EXPECT_EQ(chart["legend_hidden"], json::array({2, 3}));
    EXPECT_EQ(chart["series"][2]["marker"]["symbol"], "circle");
    EXPECT_TRUE(chart["series"][2]["line"]["none"].get<bool>());
    EXPECT_EQ(block_column(book, "Train speed", std::string("Train 1") + MARKER_HEADING),
              (std::vector<double>{0, 49.7}));
    EXPECT_EQ(block_column(book, "Train speed", std::string("Train 2") + MARKER_HEADING), std::vector<double>{30});
}

TEST(ChartImages, InkBoxOfAGreyImage) {
    struct Case {
        const char* name;
        std::string pgm;
        uint32_t margin;
        std::optional<PixelBox> expected;
    };
    const std::string white4x3(12, '\xFF');
    std::string dot = white4x3;
    dot[1 * 4 + 2] = '\x00';  // (x 2, y 1)
    std::string faint = white4x3;
    faint[5] = char(245);  // lighter than 95 % of white: smoothing, not ink
    std::string grey = white4x3;
    grey[0] = char(179);  // the light grey frame of a chart is ink
    grey[11] = char(179);
    const Case cases[] = {
        {"one dark pixel, a margin of one", "P5\n4 3\n255\n" + dot, 1, PixelBox{1, 0, 3, 3}},
        {"no margin", "P5\n4 3\n255\n" + dot, 0, PixelBox{2, 1, 1, 1}},
        {"a comment in the header", "P5\n# by hand\n4 3 255 " + dot, 0, PixelBox{2, 1, 1, 1}},
        {"a blank page", "P5\n4 3\n255\n" + white4x3, 4, std::nullopt},
        {"faint pixels are not ink", "P5\n4 3\n255\n" + faint, 0, std::nullopt},
        {"corner to corner", "P5\n4 3\n255\n" + grey, 2, PixelBox{0, 0, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PixelBox> box = ink_box(c.pgm, c.margin);
        ASSERT_EQ(box.has_value(), c.expected.has_value());
        if (!box) continue;
        EXPECT_EQ(std::vector<uint32_t>({box->x, box->y, box->width, box->height}),
                  std::vector<uint32_t>({c.expected->x, c.expected->y, c.expected->width, c.expected->height}));
    }
    for (const std::string& bad : {std::string("P6\n4 3\n255\n") + dot, "P5\n4 3\n255\n" + dot.substr(0, 11),
                                  "P5\n4 3\n65535\n" + dot + dot, std::string("P5\n4\n"), std::string("P5\n0 3\n255\n")}) {
        SCOPED_TRACE(bad.substr(0, 12));
        EXPECT_THROW(ink_box(bad, 0), Error);
    }
}

TEST(ChartImages, NamedAfterTheSheet) {
    EXPECT_EQ(chart_image_path("out/run1-Charts.xlsx", "RT1 air temperature"), "out/run1-Charts-RT1_air_temperature.png");
    EXPECT_EQ(chart_image_path("out/run1-Charts.xlsx", "Air temperature (1 of 2)"),
              "out/run1-Charts-Air_temperature_1_of_2.png");
    EXPECT_EQ(chart_image_path("run1-Charts.xlsx", "Fire airflow"), "run1-Charts-Fire_airflow.png");
}

}  // namespace
