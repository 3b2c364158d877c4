// Chart workbook: which segments and times the charts show, their axis units,
// the workbook's package and data read back with an independent reader, the
// failures, and the export through LibreOffice.
#include "reports/chart_workbook.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/pipeline.hpp"
#include "chart_book_check.hpp"
#include "support/route_meta.hpp"
#include "core/keys.hpp"
#include "reader/parse_file.hpp"
#include "reports/chart_data.hpp"
#include "support/process_probe.hpp"
#include "support/result_tables.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qv;
using test::dump_book;
using test::expect_book_matches;
using test::Rows;
using test::run_python;

namespace {

// The literal is split because a hex escape takes in every hex digit that follows it: written as
// one string, the F would be read as part of the escape after B0.
constexpr char DEG_F[] =
    "\xC2\xB0"
    "F";

// Form 8F route 1: segment 1 (0 to 100 ft) forwards, then segment 2 (100 to 300) backwards.
Metadata route_meta(const std::string& units) {
    // The units label goes in as ses_version, which decides the axis units and whether the
    // midpoints are converted. The route is the same for each label.
    Metadata m;
    m.set("file_path", MetaValue{std::string("run1.OUT")});
    m.set("file_time", MetaValue{std::string("2026-12-15, 02:50:00")});
    m.set("ses_version", MetaValue{units});
    // Each pair is a segment and its length; the minus sign marks a segment passed backwards,
    // which reverses the order of its sub-segments along the route and the sign of its velocity.
    test::set_route_one(m, {{1, 100}, {-2, 200}});
    return m;
}

// A small run at times 0, 10, 20: `segments` segments whose airflow at time t is
// (-1)^s * s * t / 2 (peaks grow with the number, signs alternate) and whose
// velocity is s + t / 100; segments 1 and 2 have two sub-segments each at
// 20 + s + sub / 10 degrees, 5 degrees warmer at time 10; trains 1 and 2 (train
// 2 from time 10) at speed 10 * train + t; a fire in segment 2, sub-segment 1.
struct ChartRun {
    DataMap data;
    Metadata meta;

    // The defaults give more segments than the eight charted when none are asked for, and plain IP
    // units without conversion.
    explicit ChartRun(int segments = 10, const std::string& units = "IP") : meta(route_meta(units)) {
        Rows ssa, sst, tra;
        for (double t : {0.0, 10.0, 20.0}) {
            // At time 20 segment 3 gets airflow -1 * 3 * 20 / 2 = -30 and velocity 3 + 0.2 = 3.2.
            // At time 0 every airflow is zero, so the peaks come from the last time.
            for (int s = 1; s <= segments; ++s)
                ssa.push_back({t, double(s), (s % 2 ? -1 : 1) * s * t / 2, s + t / 100});
            // Segment 2, sub-segment 1 is at 20 + 2 + 0.1 = 22.1 degrees at times 0 and 20 and at
            // 27.1 at time 10, which makes 10 s the hottest time and not the last one.
            for (int s = 1; s <= 2; ++s)
                for (int b = 1; b <= 2; ++b)
                    sst.push_back({t, double(s), double(b), 20 + s + b / 10.0 + (t == 10 ? 5 : 0)});
            // Train 2 has no row at time 0, so its line must show a gap there rather than a speed
            // of zero.
            for (int n = 1; n <= 2; ++n)
                if (n == 1 || t > 0) tra.push_back({t, double(n), 10.0 * n + t});
        }
        // Each row above lists the key columns first and then the value columns, in the order of
        // the headings given here.
        data.put("SSA", test::ssa_table(ssa));
        data.put("SST", test::result_table("SST", {"Time", "Segment", "Sub"}, {"Air_Temp"}, sst));
        data.put("TRA", test::result_table("TRA", {"Time", "Train_Number"}, {"Speed"}, tra));
        std::vector<Record> fire{
            {Field::integer("Segment", 2), Field::integer("Sub", 1), Field::text("flame_temperature", "1500")}};
        // The fire charts depend on this table, keyed by segment and sub-segment; it sits in the
        // metadata, so emptying the result tables does not remove it.
        meta.set("form4_df", MetaValue{table_from_records("form4_df", fire, {"Segment", "Sub"})});
    }
};

// The sheet name must match exactly, so a chart split into parts is not found by its plain name.
// The pointer refers into the caller's vector and must not outlive it; it is null when there is no
// such sheet.
const ChartSpec* find_chart(const std::vector<ChartSpec>& charts, const std::string& sheet) {
    for (const ChartSpec& c : charts)
        if (c.sheet == sheet) return &c;
    return nullptr;
}

// The order of the charts is kept, so a comparison with a list also checks the order of the
// sheets.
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

// The segments for the charts are chosen from the request and the peaks, and a message is expected
// only for a segment that was asked for and is absent.
TEST(ChartData, SegmentChoice) {
    struct Case {
        const char* name;
        int segments;
        // Not given (nullopt) and an empty list are separate inputs that must lead to the same
        // choice.
        std::optional<std::vector<int64_t>> asked;
        std::vector<int64_t> expected;
        std::vector<std::string> lines;
    };
    // Segment s peaks at 10 * s in absolute value, so of ten segments 1 and 2 (10 and 20) drop
    // out. Odd segments have negative airflow: a choice by signed peaks would leave out 9 (-90) in
    // favour of 2 (+20).
    const Case cases[] = {
        {"the eight largest absolute peaks, in number order", 10, std::nullopt, {3, 4, 5, 6, 7, 8, 9, 10}, {}},
        {"fewer than eight segments: all of them", 3, std::nullopt, {1, 2, 3}, {}},
        {"an empty list counts as not given", 10, std::vector<int64_t>{}, {3, 4, 5, 6, 7, 8, 9, 10}, {}},
        {"the given list, in its order, without repeats or absent segments",
         10,
         std::vector<int64_t>{7, 2, 99, 7},
         {7, 2},
         {"  Segment 99 is not in the results; it is left out of the charts."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChartRun run(c.segments);
        RunRecord s;
        s.segments = c.asked;
        CollectingSink sink;
        // The repeated 7 is dropped without a message, while the absent 99 gives the one line
        // expected in the sink.
        EXPECT_EQ(chart_segments(s, run.data, &sink), c.expected);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

// Every chart with data, in workbook order, its lines named and valued from the tables.
TEST(ChartData, ChartsInOrderWithTheTablesValues) {
    const ChartRun run;
    RunRecord s;
    // Asked for in descending order, so the line names below show that the request's order is kept
    // and not replaced by number order.
    s.segments = std::vector<int64_t>{2, 1};
    const std::vector<ChartSpec> charts = build_charts(s, run.data, run.meta);
    EXPECT_EQ(sheets_of(charts),
              (std::vector<std::string>{"Airflow", "Air velocity", "Air temperature", "RT1 air temperature",
                                        "RT1 air velocity", "Train speed", "Fire airflow", "Fire air temperature"}));
    const ChartSpec& airflow = *find_chart(charts, "Airflow");
    EXPECT_EQ(airflow.title, "run1.OUT: airflow");
    EXPECT_EQ(airflow.x, (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(curve_names(airflow), (std::vector<std::string>{"2 SEG 2", "1 SEG 1"}));
    // Segment 2 follows 2 * t / 2 and segment 1 follows -t / 2. The latter gives minus zero at
    // time 0, which compares equal to 0.
    EXPECT_EQ(airflow.curves[0].y, (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(airflow.curves[1].y, (std::vector<double>{0, -5, -10}));
    EXPECT_EQ(curve_names(*find_chart(charts, "Air temperature")),
              (std::vector<std::string>{"2-1", "2-2", "1-1", "1-2"}));
    const ChartSpec& speed = *find_chart(charts, "Train speed");
    EXPECT_EQ(curve_names(speed), (std::vector<std::string>{"Train 1", "Train 2"}));
    EXPECT_TRUE(std::isnan(speed.curves[1].y[0]));  // train 2 not yet running
    // 10 * 2 + 20: the speed of train 2 at the last time, after the gap at its first point.
    EXPECT_EQ(speed.curves[1].y[2], 40);
    // Both segments were asked for, but the fire airflow chart shows only the one that holds the
    // fire.
    EXPECT_EQ(curve_names(*find_chart(charts, "Fire airflow")), (std::vector<std::string>{"2 SEG 2"}));
    EXPECT_EQ(find_chart(charts, "Fire air temperature")->title, "run1.OUT: air temperature in the fire segment 2");

    // Absent data leaves its charts out; without any, nothing is left.
    ChartRun partial;
    // Without SST both route profiles go, the velocity profile too, although the velocities
    // themselves are in SSA.
    partial.data.erase("SST");
    partial.data.erase("TRA");
    EXPECT_EQ(sheets_of(build_charts(s, partial.data, partial.meta)),
              (std::vector<std::string>{"Airflow", "Air velocity", "Fire airflow"}));
    ChartRun none;
    // The route and the fire table are still in the metadata; without result tables they give no
    // chart by themselves.
    none.data = DataMap{};
    EXPECT_TRUE(build_charts(s, none.data, none.meta).empty());
}

// Profiles along a route at the time chosen as for the diagram and at the
// route's hottest time (10 s here), sorted by midpoint.
TEST(ChartData, RouteProfileTimes) {
    // A profile chart has one line for the chosen time and one for the hottest time; when both are
    // the same time, as with 10, a single line remains and its name carries no remark.
    struct Case {
        double simtime;
        std::vector<std::string> names;
    };
    // A simtime of -1 stands for the last printed time, here 20 s, whereas 0 is a real time and
    // gives the first print.
    const Case cases[] = {
        {-1, {"at 20.0 s", "at 10.0 s (highest air temperature)"}},
        {10.0, {"at 10.0 s"}},
        {15, {"at 20.0 s", "at 10.0 s (highest air temperature)"}},  // the next printed time
        {0, {"at 0.0 s", "at 10.0 s (highest air temperature)"}},
    };
    const ChartRun run;
    for (const Case& c : cases) {
        RunRecord s;
        s.simtime = c.simtime;
        CollectingSink sink;
        const std::vector<ChartSpec> charts = build_charts(s, run.data, run.meta, &sink);
        const ChartSpec& temp = *find_chart(charts, "RT1 air temperature");
        EXPECT_EQ(curve_names(temp), c.names);
        // The velocity profile uses the same two times as the temperature profile, so its second
        // line is also named after the highest air temperature and not after a highest velocity.
        EXPECT_EQ(curve_names(*find_chart(charts, "RT1 air velocity")), c.names);
    }
    RunRecord last;
    const std::vector<ChartSpec> charts = build_charts(last, run.data, run.meta);
    const ChartSpec& temp = *find_chart(charts, "RT1 air temperature");
    // Segment 1's sub-segments at 25 and 75, then segment 2 backwards: sub-segment 2 at 150, 1 at 250.
    EXPECT_EQ(temp.x, (std::vector<double>{25, 75, 150, 250}));
    EXPECT_EQ(temp.x_heading, "Mid_Point");
    // Segment 2 is passed backwards, so sub-segment 2 (22.2) comes before sub-segment 1 (22.1).
    EXPECT_EQ(temp.curves[0].y, (std::vector<double>{21.1, 21.2, 22.2, 22.1}));
    EXPECT_EQ(temp.curves[1].y, (std::vector<double>{26.1, 26.2, 27.2, 27.1}));
    // Velocities in the direction of travel: segment 2, passed backwards, turns negative.
    const ChartSpec& velocity = *find_chart(charts, "RT1 air velocity");
    // Segment 1 has 1 + 20 / 100 = 1.2 in both its sub-segments, as SSA holds one velocity per
    // segment. These values also show that the time is 20 s: the temperatures at 0 s and 20 s are
    // equal, but the velocity at 0 s would be 1.
    EXPECT_EQ(velocity.curves[0].y, (std::vector<double>{1.2, 1.2, -2.2, -2.2}));
}

// The axis units follow the system the values are now in: "SI from IP" gets the same titles as
// "SI", and "IP from SI" the same as "IP".
TEST(ChartData, AxisTitlesFollowTheUnitsLabel) {
    struct Case {
        const char* units;
        std::string airflow, temperature, distance, speed, velocity;
    };
    // Split for the same reason as DEG_F: C is a hex digit as well.
    const std::string deg_c =
        "\xC2\xB0"
        "C";
    const std::string m3s =
        "m\xC2\xB3"
        "/s";
    const Case cases[] = {
        {"IP", "Airflow (kcfm)", std::string("Air temperature (") + DEG_F + ")", "Distance along route 1 (ft)",
         "Speed (mph)", "Air velocity in the direction of travel (fpm)"},
        {"SI", "Airflow (" + m3s + ")", "Air temperature (" + deg_c + ")", "Distance along route 1 (m)", "Speed (kph)",
         "Air velocity in the direction of travel (m/s)"},
        {"SI from IP", "Airflow (" + m3s + ")", "Air temperature (" + deg_c + ")", "Distance along route 1 (m)",
         "Speed (kph)", "Air velocity in the direction of travel (m/s)"},
        {"IP from SI", "Airflow (kcfm)", std::string("Air temperature (") + DEG_F + ")", "Distance along route 1 (ft)",
         "Speed (mph)", "Air velocity in the direction of travel (fpm)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const ChartRun run(10, c.units);
        const std::vector<ChartSpec> charts = build_charts(RunRecord{}, run.data, run.meta);
        EXPECT_EQ(find_chart(charts, "Airflow")->y_title, c.airflow);
        EXPECT_EQ(find_chart(charts, "Airflow")->x_title, "Time (s)");
        EXPECT_EQ(find_chart(charts, "RT1 air temperature")->y_title, c.temperature);
        EXPECT_EQ(find_chart(charts, "RT1 air temperature")->x_title, c.distance);
        EXPECT_EQ(find_chart(charts, "Train speed")->y_title, c.speed);
        EXPECT_EQ(find_chart(charts, "RT1 air velocity")->y_title, c.velocity);
    }
    // Powers as superscripts; other labels as they are.
    EXPECT_EQ(chart_unit("m/s^2"), "m/s\xC2\xB2");
    EXPECT_EQ(chart_unit("kcfm"), "kcfm");
    // A caret with no digit after it has nothing to raise and must stay in the label.
    EXPECT_EQ(chart_unit("x^"), "x^");
}

// A converted run: the midpoints are converted, the workbook keeps the run's name.
TEST(ChartData, ConvertedRunUsesConvertedMidpoints) {
    // The route is still entered with lengths 100 and 200, as for the other labels; "from IP" is
    // what makes the midpoints come out in metres, rounded to one decimal: 75 ft is 22.86 and
    // becomes 22.9, 150 ft is 45.72 and becomes 45.7.
    const ChartRun run(10, "SI from IP");
    const std::vector<ChartSpec> charts = build_charts(RunRecord{}, run.data, run.meta);
    // 25 ft * 0.3048 = 7.62 -> 7.6; 250 ft -> 76.2.
    EXPECT_EQ(find_chart(charts, "RT1 air temperature")->x, (std::vector<double>{7.6, 22.9, 45.7, 76.2}));
}

TEST(ChartWorkbook, PackageAndDataReadBackIndependently) {
    test::ScratchDir dir;
    ChartRun run;
    // The workbook goes beside this path and takes its stem, run1, plus "-Charts.xlsx". The report
    // itself need not exist there.
    run.meta.set("file_path", MetaValue{dir.file("run1.OUT")});
    RunRecord s;
    s.segments = std::vector<int64_t>{2, 1};
    CollectingSink sink;
    const Outcome o = create_chart_excel(s, run.data, run.meta, &sink);
    // This must hold before going on, since the rest of the test opens the workbook.
    ASSERT_TRUE(o.is_done()) << o.reason;
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Creating Excel file run1-Charts.xlsx",
                                                    "Created Excel file run1-Charts.xlsx with 8 charts"}));
    const json book = dump_book(dir.file("run1-Charts.xlsx"), dir);
    // The expected charts are built again from the same settings, data and metadata, so the
    // workbook is compared with what build_charts gives and not with a second list kept here.
    expect_book_matches(book, build_charts(s, run.data, run.meta));
    EXPECT_EQ(book["title"], "run1.OUT charts");
    // Only the workbook is left in the folder (no temporary file).
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) files += e.path().extension() == ".xlsx";
    EXPECT_EQ(files, 1u);
}

// The real example runs through the reader first, so its tables and route come from a parsed
// report and not from ChartRun.
TEST(ChartWorkbook, ExampleReport) {
    const fs::path demo = fs::path(QV_SOURCE_DIR) / "examples/demo.OUT";
    test::ScratchDir dir;
    CollectingSink reading;
    auto [data, meta] = parse_file(demo.string(), &reading);
    // Points the output at the scratch folder; with the path of the parsed report the workbook
    // would be written into the examples folder.
    meta.set("file_path", MetaValue{dir.file("demo.OUT")});
    RunRecord s;
    CollectingSink sink;
    ASSERT_TRUE(create_chart_excel(s, data, meta, &sink).is_done());
    const std::vector<ChartSpec> charts = build_charts(s, data, meta);
    // Eleven sub-segment lines: two charts, no segment's sub-segments split.
    EXPECT_EQ(sheets_of(charts),
              (std::vector<std::string>{"Airflow", "Air velocity", "Air temperature (1 of 2)", "Air temperature (2 of 2)",
                                        "RT1 air temperature", "RT1 air velocity", "Train speed"}));
    // The eleven lines are cut after seven: an even cut after six would part 3-3 from 3-1 and 3-2.
    EXPECT_EQ(curve_names(charts[2]), (std::vector<std::string>{"1-1", "1-2", "2-1", "2-2", "3-1", "3-2", "3-3"}));
    EXPECT_EQ(curve_names(charts[3]), (std::vector<std::string>{"5-1", "5-2", "102-1", "104-1"}));
    expect_book_matches(dump_book(dir.file("demo-Charts.xlsx"), dir), charts);
    // The airflow lines are SSA's values at every printed time.
    const Table& ssa = *data.find("SSA");
    const ChartSpec& airflow = charts.front();
    size_t checked = 0;
    for (size_t r = 0; r < ssa.rows(); ++r) {
        const std::string seg = format_int(ssa.index[1].int_at(r));
        for (const Curve& c : airflow.curves) {
            // The space after the number is part of the comparison; without it segment 1 would
            // also match a line such as "102 ...".
            if (c.name.rfind(seg + " ", 0) != 0) continue;
            const size_t k =
                size_t(std::find(airflow.x.begin(), airflow.x.end(), ssa.index[0].number(r)) - airflow.x.begin());
            // A time that is not on the chart's axis gives an index equal to the size, which must
            // stop the test before y is read there.
            ASSERT_LT(k, airflow.x.size());
            EXPECT_EQ(c.y[k], ssa.col("Airflow")->number(r));
            ++checked;
        }
    }
    // Rows of segments that are not charted are passed over silently, so the count is what proves
    // that each point of each line was compared.
    EXPECT_EQ(checked, airflow.curves.size() * airflow.x.size());
}

// The pipeline writes the chart workbook after the route workbooks, and a
// chart stage that fails leaves the next stage running.
TEST(ChartWorkbook, PipelineStage) {
    test::ScratchDir dir;
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "examples/demo.OUT", dir.path / "demo.OUT");
    RunRecord s;
    s.files = {dir.file("demo.OUT")};
    // Charts is listed first on purpose: the order of the stages must come from the pipeline and
    // not from this list.
    s.outputs = {"Charts", "Route"};
    CollectingSink sink;
    const FileOutcome o = single_sim(s, &sink);
    EXPECT_TRUE(o.of(Stage::Charts).is_done()) << o.of(Stage::Charts).reason;
    const auto route = std::find(sink.lines.begin(), sink.lines.end(), "Created Excel file demo-Routes.xlsx");
    const auto charts =
        std::find(sink.lines.begin(), sink.lines.end(), "Created Excel file demo-Charts.xlsx with 7 charts");
    // If the route line is missing, its iterator is the end and this fails. A missing charts line
    // would let it pass, which is why the next check is needed.
    EXPECT_LT(route, charts);
    EXPECT_NE(charts, sink.lines.end());
    EXPECT_EQ(sink.lines.back(), "DONE!");

    // A folder where the workbook goes: the chart stage fails and the run goes on.
    fs::remove(dir.path / "demo-Charts.xlsx");
    // A folder of the workbook's own name blocks the write without relying on file permissions,
    // which would not stop a test run as root.
    fs::create_directory(dir.path / "demo-Charts.xlsx");
    CollectingSink failing;
    s.outputs = {"Charts", "Excel"};
    const FileOutcome f = single_sim(s, &failing);
    EXPECT_TRUE(f.of(Stage::Charts).is_failed());
    // The run must carry on to the Excel stage, and still end with its closing line, after the
    // chart stage has failed.
    EXPECT_TRUE(f.of(Stage::Excel).is_done());
    EXPECT_EQ(failing.lines.back(), "DONE!");
}

TEST(ChartWorkbook, Failures) {
    test::ScratchDir dir;
    RunRecord s;
    {
        SCOPED_TRACE("unwritable target: its folder is missing");
        ChartRun run;
        const std::string missing = dir.file("gone");
        run.meta.set("file_path", MetaValue{missing + "/run1.OUT"});
        CollectingSink sink;
        const Outcome o = create_chart_excel(s, run.data, run.meta, &sink);
        EXPECT_TRUE(o.is_failed());
        // Exactly two lines, the cause and then the file that could not be written; the count also
        // guards the two indexes below.
        ASSERT_EQ(sink.lines.size(), 2u);
        EXPECT_EQ(sink.lines[0], "Error: Directory " + missing + " does not exist.");
        EXPECT_EQ(sink.lines[1], "The file " + missing + "/run1-Charts.xlsx cannot be written. Try closing the file.");
    }
    {
        SCOPED_TRACE("nothing to chart");
        ChartRun run;
        run.data = DataMap{};
        run.meta.erase("form4_df");
        run.meta.set("file_path", MetaValue{dir.file("run1.OUT")});
        CollectingSink sink;
        // Having nothing to chart is reported as skipped and not as failed, so a caller can tell
        // it from a write error.
        EXPECT_TRUE(create_chart_excel(s, run.data, run.meta, &sink).is_skipped());
        EXPECT_EQ(sink.lines,
                  (std::vector<std::string>{"INFO: Charts are skipped because the output file has no data to chart."}));
    }
    {
        SCOPED_TRACE("no file path");
        ChartRun run;
        run.meta.erase("file_path");
        // Without file_path there is no folder or name for the workbook, so this case is an
        // exception and not an Outcome.
        EXPECT_THROW(create_chart_excel(s, run.data, run.meta), Error);
    }
    // Covers all the cases above: no workbook was left by them, and the missing folder "gone" was
    // not created to make room for one.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// A converter that is missing, fails or hangs: a clear line, the workbook kept,
// no PDF or image written, every process it started ended.
TEST(ChartExport, ConverterMissingFailingOrHanging) {
    struct Case {
        const char* name;
        const char* script;  // nullptr: no converter at all
        std::string reason;
        // How many process numbers the script writes down, each of which must have ended after the
        // export.
        size_t processes;
    };
    // The hanging script records its own process and the sleep it starts, then waits far beyond
    // the limit of 1 s. Ending only the shell would leave the sleep running, so both are checked.
    const Case cases[] = {
        {"missing", nullptr, "soffice: ", 0},
        {"failing", "exit 3\n", "soffice exited with status 3", 0},
        {"hanging", "echo $$ > \"$QV_PIDS\"\nsleep 60 &\necho $! >> \"$QV_PIDS\"\nwait\n",
         "soffice did not finish within 1 s", 2},
    };
    // Read before the variable is replaced below, with an empty string if PATH is not set.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        fs::create_directories(dir.path / "bin");
        if (c.script) {
            const std::string fake = (dir.path / "bin" / "soffice").string();
            std::ofstream(fake) << "#!/bin/sh\n" << c.script;
            fs::permissions(fake, fs::perms::owner_all);
        }
        // The report has a folder of its own, so that the fake converter and the list of process
        // numbers do not show up when its contents are compared.
        fs::create_directories(dir.path / "run");
        ChartRun run;
        run.meta.set("file_path", MetaValue{(dir.path / "run" / "run1.OUT").string()});
        RunRecord s;
        s.outputs = {"Charts", "charts_2_pdf", "charts_2_png"};
        // Without a converter, only the empty folder is searched.
        const std::string bin = (dir.path / "bin").string();
        CollectingSink sink;
        Outcome o;
        {
            // The fake comes first and so hides an installed soffice, while the old path stays
            // behind it for commands the script needs, such as sleep. Both variables are set only
            // inside this block and are inherited by the processes started in it.
            const test::ScopedVariable search("PATH", c.script ? bin + ":" + path : bin);
            const test::ScopedVariable pid_file("QV_PIDS", dir / "pids");
            testing::internal::CaptureStderr();
            // The last argument is the converter's time limit in seconds, kept at 1 so that the
            // hanging case ends quickly.
            o = create_chart_excel(s, run.data, run.meta, &sink, 1);
            testing::internal::GetCapturedStderr();
        }
        EXPECT_TRUE(o.is_failed());
        EXPECT_NE(o.reason.find(c.reason), std::string::npos) << o.reason;
        ASSERT_FALSE(sink.lines.empty());
        const std::string book = (dir.path / "run" / "run1-Charts.xlsx").string();
        // Searching backwards from position 0 can match only at the start, so this tests a prefix:
        // the line must name the workbook and then the reason, and more text may follow.
        EXPECT_EQ(sink.lines.back().rfind("Error creating PDF or PNG for " + book + ": " + c.reason, 0), 0u)
            << sink.lines.back();
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path / "run")) left.push_back(e.path().filename().string());
        // The workbook was finished before the converter was started and must survive its failure,
        // with no partial PDF or image beside it.
        EXPECT_EQ(left, (std::vector<std::string>{"run1-Charts.xlsx"}));
        // The missing and failing cases never create this file; the first read then fails and the
        // count stays 0, as they expect.
        std::ifstream pids(dir / "pids");
        size_t count = 0;
        for (long pid; pids >> pid; ++count) EXPECT_TRUE(test::process_ends_soon(pid_t(pid))) << pid;
        EXPECT_EQ(count, c.processes);
    }
}

// The real export: a PDF page per chart holding its title, and one image per
// chart, trimmed to the chart and not blank.
TEST(ChartExport, PdfPagePerChartAndImagesThroughLibreOffice) {
    // pdftotext stands for the poppler tools as a whole, as pdfinfo is used below too.
    if (qv::test::run_shell("command -v soffice >/dev/null 2>&1 && command -v pdftotext >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "LibreOffice or poppler missing";
    test::ScratchDir dir;
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "examples/demo.OUT", dir.path / "demo.OUT");
    CollectingSink reading;
    // The report was copied into the scratch folder first, so its own path already puts the
    // workbook, PDF and images there.
    auto [data, meta] = parse_file(dir.file("demo.OUT"), &reading);
    RunRecord s;
    s.outputs = {"Charts", "charts_2_pdf", "charts_2_png"};
    CollectingSink sink;
    const Outcome o = create_chart_excel(s, data, meta, &sink, 120);
    ASSERT_TRUE(o.is_done()) << o.reason;
    EXPECT_EQ(sink.lines.back(), "Created PNG of each chart of demo-Charts.xlsx");
    const std::vector<ChartSpec> charts = build_charts(s, data, meta);

    const std::string pdf = dir.file("demo-Charts.pdf");
    const std::string info = dir.file("info.txt");
    ASSERT_EQ(qv::test::run_shell("pdfinfo '" + pdf + "' > '" + info + "'", Seconds(60)), 0);
    std::ifstream info_in(info);
    std::string line, pages;
    // The value is padded with spaces after the label, so the number is taken from behind the last
    // space.
    while (std::getline(info_in, line))
        if (line.rfind("Pages:", 0) == 0) pages = line.substr(line.find_last_of(' ') + 1);
    EXPECT_EQ(pages, std::to_string(charts.size()));
    for (size_t i = 0; i < charts.size(); ++i) {
        SCOPED_TRACE(charts[i].sheet);
        // pdftotext counts pages from 1. Giving the same page as first and last keeps the text of
        // the other charts out, so finding the title also proves that the pages are in chart
        // order.
        const std::string page = std::to_string(i + 1);
        const std::string text = dir.file("page.txt");
        ASSERT_EQ(
            qv::test::run_shell("pdftotext -f " + page + " -l " + page + " '" + pdf + "' '" + text + "'", Seconds(60)),
            0);
        std::ifstream in(text);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(content.find(charts[i].title), std::string::npos) << content;

        // Not blank: the decompressed image rows hold more than white and filter bytes.
        const std::string png = chart_image_path(dir.file("demo-Charts.xlsx"), charts[i].sheet);
        ASSERT_TRUE(fs::exists(png)) << png;
        // Trimmed to the chart: well inside the letter page (1210 x 935 pixels at
        // 110 dpi), none of the blank lower part of the page left.
        std::ifstream image(png, std::ios::binary);
        // A PNG starts with an 8-byte signature, then the length and type of its first chunk (4
        // bytes each), then width and height: 24 bytes reach just to the end of the height, with
        // the width at 16 and the height at 20.
        unsigned char head[24] = {};
        image.read(reinterpret_cast<char*>(head), sizeof head);
        auto big_endian = [&](size_t at) {
            // Each byte is widened before the shift; a plain unsigned char would become a signed
            // int, and a high byte moved by 24 bits could overflow it.
            return (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) | (uint32_t(head[at + 2]) << 8) |
                   uint32_t(head[at + 3]);
        };
        const uint32_t width = big_endian(16), height = big_endian(20);
        // The lower limits catch an image trimmed too far, the upper ones an image that was not
        // trimmed.
        EXPECT_GT(width, 800u);
        EXPECT_LT(width, 1210u);
        EXPECT_GT(height, 500u);
        EXPECT_LT(height, 750u);
        // A chunk is 8 bytes of length and type, n bytes of data and 4 of checksum, hence the step
        // of 12 + n. The IDAT chunks form one compressed stream and must be joined before
        // decompressing. The Python code uses single quotes inside because the shell wraps it in
        // double ones.
        const std::string check =
            "-c \"import sys, zlib, struct\n"
            "b = open(sys.argv[1], 'rb').read()\n"
            "assert b[:8] == bytes([137, 80, 78, 71, 13, 10, 26, 10])\n"
            "i, idat = 8, b''\n"
            "while i < len(b):\n"
            "    n, kind = struct.unpack('>I4s', b[i:i + 8])\n"
            "    idat += b[i + 8:i + 8 + n] if kind == b'IDAT' else b''\n"
            "    i += 12 + n\n"
            "raw = zlib.decompress(idat)\n"
            "ink = sum(1 for x in raw if x not in (0, 1, 2, 3, 4, 255))\n"
            "sys.exit(0 if ink > 2000 else 1)\" '" +
            png + "'";
        EXPECT_TRUE(run_python(check)) << png;
    }
}

}  // namespace
