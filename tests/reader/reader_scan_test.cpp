// Second-by-second prints read from small reports written for these tests.
#include <gtest/gtest.h>

#include <cmath>

#include "core/error.hpp"
#include "reader/parse_file.hpp"
#include "reader_scan_fixture.hpp"

using namespace qv;
using namespace qv::test;

namespace {

// Runs a report through the same path in nearly all tests: build_report makes the text and
// parse_report_text reads it under the name tunnel.OUT, which the messages and the error tag then
// repeat. Without a sink from the caller the messages go to a local one and are dropped; a test
// that checks them must pass its own.
std::pair<DataMap, Metadata> parse(const ReportParts& p, CollectingSink* sink = nullptr) {
    CollectingSink local;
    return parse_report_text(build_report(p), "tunnel.OUT", sink ? sink : &local);
}

// Holds the data columns without the index levels, so the expected lists start at ID and never
// name the time, segment or sub-segment.
std::vector<std::string> column_names(const Table& t) { return t.column_names(); }

// SI report with detailed, wall and cooling-pipe lines; the three-digit
// sub-segment number touches its dash as SES prints it.
ReportParts si_detailed() {
    // Several tests copy this report and change it by position, so the order of prints matters:
    // entry 0 is the time line, 1 a blank and 2 the first detailed line.
    ReportParts p;
    p.banner = "       SVS VERSION 6.6.2            SI TEST REPORT                 PAGE:     1";
    p.ambient_value = "25.0";
    p.ambient_unit = "C";
    // Titles segment 1 alone, which leaves the other printed segments without a title.
    p.forms = line_segment("  1 -  1", "WEST PORTAL", 1);
    p.prints = {
        time_line("60.00"),
        "",
        "           1 -  1 -  1           0.2           0.0           35.00     0.01017       100.0       2.1",
        "           1 -  1 -  2           0.4           0.1           36.50     0.01020",
        "         124 -124 -100           1.5          -0.0           30.00     0.00900        50.0      -1.5",
        "           3 -103 -  1                                       28.00     0.03149        -7.5      -0.3",
        "",
        "         1 -  1 -  1            25.0                 0.5            0.1",
        "         1 -  1 -  2            26.0                 0.6            0.2",
        "",
        "               1 -  1 -  1          18.00          0.250",
        "",
    };
    return p;
}

}  // namespace

// Follows three runs of lines under one time print: detailed lines make the rows, then wall and
// cooling-pipe lines are joined to them by segment and sub-segment.
TEST(ReaderScan, SiDetailedWallAndFluidLines) {
    CollectingSink sink;
    auto [data, meta] = parse(si_detailed(), &sink);
    EXPECT_EQ(meta.text("ses_version"), "SI");
    // No pressure or train table appears, because the report prints neither kind of line.
    EXPECT_EQ(keys(data), (std::vector<std::string>{"SSA", "SST"}));
    const Table& sst = *data.find("SST");
    EXPECT_EQ(column_names(sst),
              (std::vector<std::string>{"ID", "Air_Temp", "Humidity", "Sensible", "Latent", "Wall_Temp",
                                        "Convection_to_Wall", "Radiation_to_Wall", "Working_Fluid_Temp",
                                        "Heat_Absorbed_by_Pipe", "Actual_Airflow_QV"}));
    // One row for each detailed line: 1/1, 1/2, 124/100 and 103/1. The two wall lines and the pipe
    // line match existing rows and add none.
    EXPECT_EQ(sst.rows(), 4u);
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {60, 1, 2}), 36.5);
    EXPECT_DOUBLE_EQ(cell(sst, "Wall_Temp", {60, 1, 2}), 26.0);
    EXPECT_DOUBLE_EQ(cell(sst, "Working_Fluid_Temp", {60, 1, 1}), 18.0);
    // The pipe line names sub-segment 1 alone, so the join leaves sub-segment 2 missing instead of
    // giving it zero.
    EXPECT_TRUE(std::isnan(cell(sst, "Working_Fluid_Temp", {60, 1, 2})));
    // "         124 -124 -100 ..." : sub-segment 100 touching its dash is read.
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {60, 124, 100}), 30.0);
    // "-0.0" reads as zero.
    EXPECT_EQ(std::signbit(cell(sst, "Latent", {60, 124, 100})), false);
    // Ventilation shaft line without sensible and latent heat.
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {60, 103, 1}), 28.0);
    // The blank stretch in the shaft line must shift nothing: 28.00 still lands in Air_Temp while
    // the heat columns stay missing.
    EXPECT_TRUE(std::isnan(cell(sst, "Sensible", {60, 103, 1})));
    // SI airflow is not scaled; actual airflow uses the 273.15 offset.
    EXPECT_NEAR(cell(sst, "Actual_Airflow_QV", {60, 1, 1}), 308.15 / 298.15 * 100.0, 1e-9);
    // SSA holds one row per segment, where SST holds one per sub-segment. Its airflow comes from
    // the line of sub-segment 1; the line of 1 -  1 -  2 prints none.
    const Table& ssa = *data.find("SSA");
    EXPECT_EQ(column_names(ssa), (std::vector<std::string>{"ID", "Title", "Airflow", "Air_Velocity"}));
    EXPECT_DOUBLE_EQ(cell(ssa, "Airflow", {60, 1}), 100.0);
    // The ID joins the time with one decimal and the index numbers with underscores, so time 60
    // and segment 1 give 60.0_1. In SST the sub-segment follows as a third part.
    EXPECT_EQ(ssa.col("ID")->text_at(size_t(row_of(ssa, {60, 1}))), "60.0_1");
    EXPECT_EQ(ssa.col("Title")->text_at(size_t(row_of(ssa, {60, 1}))), "WEST PORTAL");
    // A segment without a title in the input verification reads as missing, not as empty text.
    EXPECT_TRUE(ssa.col("Title")->missing(size_t(row_of(ssa, {60, 103}))));
    EXPECT_EQ(sst.col("ID")->text_at(size_t(row_of(sst, {60, 124, 100}))), "60.0_124_100");
    // The first and last messages frame the whole run, so a message added before or after them
    // breaks these two checks.
    EXPECT_EQ(sink.lines.front(), "Parsing data from tunnel.OUT.");
    EXPECT_EQ(sink.lines.back(), "Finished importing data from tunnel.OUT.");
}

TEST(ReaderScan, IpDetailedLinesScaleAirflowAndSkipFluidLines) {
    // Reuses the SI lines under an IP banner and unit. The wall and pipe lines stay in the text,
    // so what changes in the result comes from the detected units and from the one line replaced
    // below.
    ReportParts p = si_detailed();
    p.banner = "       SES VER 4.10                   IP TEST REPORT                 PAGE:     1";
    p.ambient_value = "77.0";
    p.ambient_unit = "F";
    // Replaces the line of 1 -  1 -  1 with one whose airflow shows the scaling: 12000.0 is stored
    // as 12.0, in thousands.
    p.prints[2] = "           1 -  1 -  1           0.2           0.0           95.00     0.01017     12000.0     200.1";
    auto [data, meta] = parse(p);
    EXPECT_EQ(meta.text("ses_version"), "IP");
    const Table& sst = *data.find("SST");
    EXPECT_EQ(sst.col("Working_Fluid_Temp"), nullptr);  // cooling-pipe lines are SI only
    EXPECT_DOUBLE_EQ(cell(sst, "Radiation_to_Wall", {60, 1, 2}), 0.2);
    EXPECT_DOUBLE_EQ(cell(*data.find("SSA"), "Airflow", {60, 1}), 12.0);
    // The IP offset is 459.69 and the airflow is the scaled one: 554.69 / 536.69 x 12.0 gives
    // about 12.40.
    EXPECT_NEAR(cell(sst, "Actual_Airflow_QV", {60, 1, 1}), (95.0 + 459.69) / (77.0 + 459.69) * 12.0, 1e-9);
}

// Calls parse_report_text directly, because the parse helper has no argument for the conversion.
// The null sink shows that messages are optional here.
TEST(ReaderScan, ConversionRunsLast) {
    ReportParts p = si_detailed();
    auto [data, meta] = parse_report_text(build_report(p), "tunnel.OUT", nullptr, "SI_TO_IP");
    EXPECT_EQ(meta.text("ses_version"), "IP from SI");
    // The first detailed line holds 35.00 degrees C, and 35 x 1.8 + 32 gives 95.
    EXPECT_NEAR(cell(*data.find("SST"), "Air_Temp", {60, 1, 1}), 95.0, 1e-9);
}

// Abbreviated block: 11 sub-segments over a continuation pair, exactly 8 followed
// directly by the next segment, a segment number against its dash, and a short
// airflow after twelve blanks (as "  108 -108            0.0      0.0      77.0").
TEST(ReaderScan, AbbreviatedBlocks) {
    ReportParts p;
    // The first argument asks for one abbreviated print. The tests with abbreviated lines set it,
    // while other reports keep the default group with 0.
    p.control_groups = {control_group(1, 1)};
    // A full row of eight humidities, used for both segment 1 and segment 2. It belongs to the
    // eight temperatures on the line directly before it.
    const std::string h8 = "                                      0.0201    0.0202    0.0203    0.0204    0.0205    0.0206    0.0207    0.0208";
    p.prints = {
        time_line("90.00"),
        "",
        "    1 -  1        39729.0    132.4      90.1      90.2      90.3      90.4      90.5      90.6      90.7      90.8",
        h8,
        "                                      91.1      91.2      91.3",
        "                                      0.0211    0.0212    0.0213",
        "    2 -  2      -318522.6  -1415.7      80.1      80.2      80.3      80.4      80.5      80.6      80.7      80.8",
        h8,
        "    1 -5           1500.0     10.0      70.0",
        "                                      0.0150",
        "  108 -108            0.0      0.0      77.0",
        "                                      0.0112",
        "",
    };
    auto [data, meta] = parse(p);
    const Table& sst = *data.find("SST");
    EXPECT_EQ(column_names(sst),
              (std::vector<std::string>{"ID", "Air_Temp", "Humidity", "Actual_Airflow_QV"}));
    // Segments 1, 2, 5 and 108 give 11, 8, 1 and 1 rows. Sub-segment numbers are not printed in
    // this layout; they come from the position of the value.
    EXPECT_EQ(sst.rows(), 11u + 8u + 1u + 1u);
    // Eight temperatures stand on the first line and three on the continuation, so sub-segment 11
    // is the third value there, paired with the third humidity of the line that follows it.
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {90, 1, 11}), 91.3);
    EXPECT_DOUBLE_EQ(cell(sst, "Humidity", {90, 1, 11}), 0.0213);
    EXPECT_DOUBLE_EQ(cell(sst, "Humidity", {90, 1, 8}), 0.0208);
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {90, 2, 8}), 80.8);
    // Segment 2 fills its line exactly, and the next line starts segment 5. A reader that expected
    // a continuation after eight values would take that line wrongly.
    EXPECT_LT(row_of(sst, {90, 2, 9}), 0);
    // In \"1 -5\" the number after the dash is the segment, so the row is found under 5 and not
    // under 1.
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {90, 5, 1}), 70.0);
    EXPECT_DOUBLE_EQ(cell(sst, "Humidity", {90, 108, 1}), 0.0112);
    const Table& ssa = *data.find("SSA");
    EXPECT_EQ(ssa.rows(), 4u);
    // -318522.6 divided by 1000, with the sign kept for reverse flow.
    EXPECT_DOUBLE_EQ(cell(ssa, "Airflow", {90, 2}), -318.5226);
    EXPECT_DOUBLE_EQ(cell(ssa, "Air_Velocity", {90, 108}), 0.0);

    // The same block in an SI report: airflows as printed.
    p.banner = "   SVS VERSION 6.6.2";
    // Banner and unit change together, as in the other SI reports here. The ambient value stays
    // 90.0, which none of the checks below depend on.
    p.ambient_unit = "C";
    auto [si, si_meta] = parse(p);
    EXPECT_EQ(si_meta.text("ses_version"), "SI");
    EXPECT_DOUBLE_EQ(cell(*si.find("SSA"), "Airflow", {90, 2}), -318522.6);
    EXPECT_DOUBLE_EQ(cell(*si.find("SST"), "Air_Temp", {90, 1, 11}), 91.3);
}

// Runs printed without temperatures ("  101 -101            0.0      0.0") give SSA only.
TEST(ReaderScan, AbbreviatedLinesWithoutTemperatures) {
    ReportParts p;
    p.control_groups = {control_group(1, 1)};
    p.prints = {time_line("0.00"), "", "  101 -101            0.0      0.0", "  102 -102        -1234.5     -6.2", "",
                time_line("50.00"), "", "  101 -101      -132371.8   -614.8", "  102 -102       -54854.6   -254.8", ""};
    auto [data, meta] = parse(p);
    // SST is left out altogether when no line carries a temperature, instead of being returned
    // empty.
    EXPECT_EQ(keys(data), (std::vector<std::string>{"SSA"}));
    const Table& ssa = *data.find("SSA");
    // Two segments at each of the two print times.
    EXPECT_EQ(ssa.rows(), 4u);
    EXPECT_DOUBLE_EQ(cell(ssa, "Airflow", {50, 101}), -132.3718);
    // Time 0 is an ordinary index value, so the print at the start of the run must be found like
    // later ones.
    EXPECT_DOUBLE_EQ(cell(ssa, "Air_Velocity", {0, 102}), -6.2);
}

TEST(ReaderScan, PressureLinesFollowTheSupplementaryOption) {
    ReportParts p;
    // One line holds four pairs of section number and pressure change. The detailed line after it
    // is needed too, since a print without segment lines fails.
    p.prints = {time_line("30.00"),
                "",
                "     1  0.05727     2  0.02374     5 -0.22915     6 -0.24697",
                "",
                "           1 -  1 -  1           0.2           0.0           90.00     0.02017         0.0       0.0",
                ""};
    // Option 1 gives no SSP although the pressure line is in the text; options 3 and 5 read it.
    // The lines are the same in each round, so the option alone makes the difference.
    for (int option : {1, 3, 5}) {
        p.supplementary = option;
        auto [data, meta] = parse(p);
        const Table* ssp = data.find("SSP");
        if (option == 1) {
            EXPECT_EQ(ssp, nullptr);
            continue;
        }
        // Stops the test on null, since the checks below dereference the pointer.
        ASSERT_NE(ssp, nullptr) << option;
        EXPECT_EQ(ssp->rows(), 4u);
        EXPECT_DOUBLE_EQ(cell(*ssp, "Pressure_Change", {30, 5}), -0.22915);
        EXPECT_EQ(keys(data), (std::vector<std::string>{"SSA", "SST", "SSP"}));
    }
}

// Pressures printed one section per line ("SECTION:    5        -0.22915") give the
// same SSP as the table layout, in IP and SI reports.
TEST(ReaderScan, PressureLinesOneSectionPerLine) {
    // The heading stands in both layouts, so the form of the value lines is their sole difference.
    const std::vector<std::string> heading = {
        "                        SECTION PRESSURE CHANGES  ( SECTION NUMBER AND TOTAL PRESSURE CHANGE - IN. WG )",
        "                        -------------------------------------------------------------------------------", ""};
    const std::string segment =
        "           1 -  1 -  1           0.2           0.0           90.00     0.02017         0.0       0.0";
    // Builds one print in fixed order: time line, heading, pressures, then a segment line to keep
    // the report readable.
    auto prints = [&](const std::vector<std::string>& pressures) {
        std::vector<std::string> l = {time_line("30.00"), ""};
        l.insert(l.end(), heading.begin(), heading.end());
        l.insert(l.end(), pressures.begin(), pressures.end());
        l.insert(l.end(), {segment, ""});
        return l;
    };
    ReportParts table;
    table.supplementary = 5;
    // The last value has no digit before its point; .50000 must read as 0.5 in both layouts.
    table.prints = prints({"     1  0.05727     2  0.02374     5 -0.22915    15    .50000"});
    // Copied after the option is set, so both reports ask for pressure prints.
    ReportParts per_line = table;
    per_line.prints = prints({"                        SECTION:    1         0.05727",
                              "                        SECTION:    2         0.02374",
                              "                        SECTION:    5        -0.22915",
                              "                        SECTION:   15          .50000"});
    // IP must come first: the SI round changes both reports in place and nothing sets them back.
    for (bool si : {false, true}) {
        for (ReportParts* p : {&table, &per_line}) {
            if (si) {
                p->banner = "       SVS VERSION 6.6.2            SI TEST REPORT                 PAGE:     1";
                p->ambient_unit = "C";
                p->ambient_value = "25.0";
            }
        }
        // The table layout serves as the expected result, so a difference in names, rows or values
        // between the layouts shows up below.
        auto [expected, m1] = parse(table);
        auto [data, m2] = parse(per_line);
        EXPECT_EQ(m2.text("ses_version"), si ? "SI" : "IP");
        EXPECT_EQ(keys(data), (std::vector<std::string>{"SSA", "SST", "SSP"}));
        const Table* ssp = data.find("SSP");
        ASSERT_NE(ssp, nullptr);
        const Table& want = *expected.find("SSP");
        EXPECT_EQ(ssp->column_names(), want.column_names());
        ASSERT_EQ(ssp->rows(), 4u);
        for (double section : {1, 2, 5, 15})
            EXPECT_DOUBLE_EQ(cell(*ssp, "Pressure_Change", {30, section}), cell(want, "Pressure_Change", {30, section}));
        // Checks against the printed number as well, since comparing the two layouts alone would
        // not notice the same wrong value in both.
        EXPECT_DOUBLE_EQ(cell(*ssp, "Pressure_Change", {30, 5}), -0.22915);
        EXPECT_EQ(ssp->index[1].kind, Kind::Int);
    }

    // Not looked for without pressure prints; an overflowed value reads as missing.
    per_line.supplementary = 1;
    EXPECT_EQ(parse(per_line).first.find("SSP"), nullptr);
    per_line.supplementary = 3;
    // Section 7 overflowed and keeps its row with a missing value. Section 8 has text after its
    // number, so its line does not match and gives no row.
    per_line.prints = prints({"                        SECTION:    7        ********",
                              "                        SECTION:    8         0.1 extra"});
    auto [data, meta] = parse(per_line);
    ASSERT_NE(data.find("SSP"), nullptr);
    // One row out of two lines. The count matters because cell gives NaN for an absent row just as
    // it does for a missing value.
    EXPECT_EQ(data.find("SSP")->rows(), 1u);
    EXPECT_TRUE(std::isnan(cell(*data.find("SSP"), "Pressure_Change", {30, 7})));
}

// Train lines: IP without motor efficiency, SI with it, route and type touching,
// and fields overflowed into asterisks (as SES printed in a crashed run).
TEST(ReaderScan, TrainLines) {
    // Holds a printed line and what it must read as; NaN stands for a field that is missing or,
    // for the motor efficiency of IP lines, for a column that is not there.
    struct Case {
        const char* line;
        bool si;
        double train, route, type, location, air_drag, coeff, motor_eff, heat_reject;
    };
    const double nan = std::nan("");
    // Field widths decide where numbers touch: in \" 12  123\" the train is 12, the route 12 and
    // the type 3. Asterisks fill an overflowed field, so ten of them lose the air drag alone,
    // while eighteen lose the drag and its coefficient. The fields after them must still be read
    // from their own places.
    const Case cases[] = {
        {"  1   1 1   2877.21  19.25      3.00        0.    0.00        5412.      900.     959.        0.    276.0    740.1   0.434   0.434",
         false, 1, 1, 1, 2877.21, 0, 0, nan, 0.434},
        {"  1   1 1    304.50   0.00    0.00   0.00   0.00        0.    0.00     0.00      0.   0.00     29.44     29.44   1088.07   1088.07",
         true, 1, 1, 1, 304.50, 0, 0, 0, 1088.07},
        {" 12  123   100.00   1.00      3.00       10.    0.50        5412.      900.     959.        0.    276.0    740.1   0.434   0.434",
         false, 12, 12, 3, 100.0, 10, 0.5, nan, 0.434},
        {"  1   1 1    999.00   0.00      0.00**********    0.00           0.        0.       0.        0.     85.0     85.0   0.315   0.315",
         false, 1, 1, 1, 999.0, nan, 0, nan, 0.315},
        {"  3   1 1    772.84  44.53      1.29******************        6132.      392.     583.        0.    530.0    980.0   1.753   0.315",
         false, 3, 1, 1, 772.84, nan, nan, nan, 0.315},
        {"  4   1 1    772.84  44.53   -682.********    0.00        6132.      392.     583.        0.    530.0    980.0   1.753   0.315",
         false, 4, 1, 1, 772.84, nan, 0, nan, 0.315},
    };
    // NaN never equals itself, so a plain comparison would fail wherever a missing value is
    // expected.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (const auto& c : cases) {
        ReportParts p;
        if (c.si) {
            p.banner = "       SVS VERSION 6.6.2            SI TEST REPORT                 PAGE:     1";
            p.ambient_unit = "C";
            p.ambient_value = "25.0";
        }
        // Puts a plain line for train 9 after the tested one. If the tested line did not match,
        // the run would break there and the row count below would fall short of two.
        p.prints = {time_line("10.00"), "", c.line,
                    "  9   1 1     10.00   1.00      0.00        0.    0.00           0.        0.       0.        0.     85.0     85.0   0.315   0.315",
                    "",
                    "           1 -  1 -  1           0.2           0.0           90.00     0.02017         0.0       0.0",
                    ""};
        if (c.si) p.prints.back() = "";
        auto [data, meta] = parse(p);
        const Table* tra = data.find("TRA");
        ASSERT_NE(tra, nullptr) << c.line;
        EXPECT_EQ(tra->rows(), 2u) << "the run goes on after: " << c.line;
        const double t = c.train;
        EXPECT_EQ(cell(*tra, "Route_Number", {10, t}), c.route) << c.line;
        EXPECT_EQ(cell(*tra, "Train_Type_Number", {10, t}), c.type) << c.line;
        EXPECT_TRUE(same(cell(*tra, "Location", {10, t}), c.location)) << c.line;
        EXPECT_TRUE(same(cell(*tra, "Air_Drag", {10, t}), c.air_drag)) << c.line;
        EXPECT_TRUE(same(cell(*tra, "Air_Drag_Coeff", {10, t}), c.coeff)) << c.line;
        EXPECT_TRUE(same(cell(*tra, "Motor_Eff", {10, t}), c.motor_eff)) << c.line;
        EXPECT_TRUE(same(cell(*tra, "Heat_Reject", {10, t}), c.heat_reject)) << c.line;
        // Route numbers stay whole numbers even when other fields of the same line overflowed.
        EXPECT_EQ(tra->col("Route_Number")->kind, Kind::Int);
    }
}

TEST(ReaderScan, RepeatedPrintTimeKeepsTheLaterPrint) {
    ReportParts p;
    // Pressure prints are switched on so that the rule for repeated times is checked in SSP as
    // well.
    p.supplementary = 3;
    const std::string seg = "           1 -  1 -  1           0.2           0.0           %T     0.02017       %A       0.0";
    // Fills a copy of the template, leaving seg itself unchanged. Each marker is searched for
    // afresh, because the first replacement changes the length and moves the second.
    auto seg_line = [&](const char* temp, const char* flow) {
        std::string s = seg;
        s.replace(s.find("%T"), 2, temp);
        s.replace(s.find("%A"), 2, flow);
        return s;
    };
    // Time 60 is printed twice with different values in each table, followed by one print at 120.
    // Each value thus tells which of the two prints was kept.
    p.prints = {time_line("60.00"), "", "     1  0.10000", seg_line("90.00", "1000.0"),
                "  1   1 1   2877.21  19.25      3.00        0.    0.00        5412.      900.     959.        0.    276.0    740.1   0.434   0.434",
                "", time_line("60.00"), "", "     1  0.20000", seg_line("91.00", "2000.0"),
                "  1   1 1   2900.00  19.25      3.00        0.    0.00        5412.      900.     959.        0.    276.0    740.1   0.434   0.434",
                "", time_line("120.00"), "", seg_line("92.00", "3000.0"), ""};
    auto [data, meta] = parse(p);
    const Table& sst = *data.find("SST");
    // One row for time 60 and one for 120; the first print at 60 is gone.
    EXPECT_EQ(sst.rows(), 2u);
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {60, 1, 1}), 91.0);
    // 2000.0 from the second print, in thousands. The first would give 1.0.
    EXPECT_DOUBLE_EQ(cell(*data.find("SSA"), "Airflow", {60, 1}), 2.0);
    EXPECT_DOUBLE_EQ(cell(*data.find("SSP"), "Pressure_Change", {60, 1}), 0.2);
    // The print at 120 has no pressure or train lines, so one row is left in SSP and in TRA.
    EXPECT_EQ(data.find("SSP")->rows(), 1u);
    EXPECT_DOUBLE_EQ(cell(*data.find("TRA"), "Location", {60, 1}), 2900.0);
    EXPECT_EQ(data.find("TRA")->rows(), 1u);
}

// Reports that cannot be read fail with a message that says why, tagged with the file name.
TEST(ReaderScan, FailuresNameTheCause) {
    // The label names the case in a failed check; message_part is the piece of the error text that
    // must appear.
    struct Case {
        const char* what;
        ReportParts parts;
        const char* message_part;
    };
    std::vector<Case> cases;
    {
        // The wall line is the last line of the report. A run needs a line after it that ends it,
        // such as the blank in the other reports.
        ReportParts p;
        p.prints = {time_line("10.00"), "", "         1 -  1 -  1            25.0                 0.5            0.1"};
        cases.push_back({"wall run at the end", p, "ends inside a run of wall lines"});
    }
    {
        // Two temperatures with one humidity cannot be paired by position, so the reader fails
        // instead of filling in a missing value.
        ReportParts p;
        p.control_groups = {control_group(1, 1)};
        p.prints = {time_line("10.00"), "", "    1 -  1        39729.0    132.4      90.1      90.2",
                    "                                      0.0201", ""};
        cases.push_back({"short humidity line", p, "holds 1 values for 2 temperatures"});
    }
    {
        // A print time was found, but nothing under it reads as a segment line. This differs from
        // a run that never started, which gives empty tables without an error.
        ReportParts p;
        p.prints = {time_line("10.00"), "", "nothing here", ""};
        cases.push_back({"no segment lines", p, "no second-by-second segment lines"});
    }
    {
        ReportParts p;
        p.with_ambient = false;
        p.prints = {time_line("10.00"), ""};
        cases.push_back({"no ambient temperature", p, "ambient dry-bulb temperature"});
    }
    {
        // The error line stands where the input forms would be, and Form 12 never comes.
        ReportParts p;
        p.with_form12 = false;
        p.forms = {"*ERROR* TYPE 162                    ****************************"};
        cases.push_back({"no Form 12", p, "Cannot find Form 12! Line variable "});
    }
    {
        // Has the title line of a segment, but LENGTH where the type line belongs.
        ReportParts p;
        p.forms = {pad("INPUT VERIFICATION FOR LINE SEGMENT    1 -  1           T", 111) + "FORM 3A", "", "LENGTH"};
        cases.push_back({"no segment type line", p, "LINE SEGMENT TYPE"});
    }
    for (const auto& c : cases) {
        CollectingSink sink;
        try {
            parse(c.parts, &sink);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const Error& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(c.message_part), std::string::npos) << c.what << ": " << msg;
            // The tag is 13 characters long: a blank, two brackets and the ten characters of
            // tunnel.OUT. It must close the message, not just occur in it.
            EXPECT_EQ(msg.substr(msg.size() - 13), " [tunnel.OUT]") << c.what << ": " << msg;
        }
    }
}

TEST(ReaderScan, MissingForm12SaysSesStoppedAtInputErrors) {
    ReportParts p;
    p.with_form12 = false;
    p.forms = {"*ERROR* TYPE 162                    ****************************"};
    // Owned by the test, so the messages sent before the throw can still be read afterwards.
    CollectingSink sink;
    EXPECT_THROW(parse(p, &sink), Error);
    // Set when a single message holds both texts, since the reader must quote the SES error line
    // along with the missing form.
    bool said = false;
    for (const auto& l : sink.lines)
        said |= l.find("holds no Form 12") != std::string::npos && l.find("*ERROR* TYPE 162") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST(ReaderScan, SimulationThatNeverStartedGivesNoTables) {
    // Tries a report without any time line, then one that stops at its first. Both count as a run
    // that never started.
    for (bool with_time : {false, true}) {
        ReportParts p;
        if (with_time) p.prints = {time_line("0.00")};  // the first time line is the last line
        CollectingSink sink;
        auto [data, meta] = parse(p, &sink);
        // Parsing returns normally here: the metadata is filled and the cause goes to the sink,
        // with no exception thrown.
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(meta.text("ses_version"), "IP");
        EXPECT_EQ(sink.lines.back(), "Error in reading output file. Simulation never started. [tunnel.OUT]");
    }
}

// Units: banner lines 0 to 67 decide; else the ambient temperature's unit; else SI.
TEST(ReaderScan, UnitsDetection) {
    struct Case {
        std::string banner, extra, unit, expected;
    };
    // The banner wins when it names a known version, so 6.6.2 gives SI even with DEG F. \"VERSION
    // 4.10GF\" appears twice because it does not decide: the unit F makes it IP and C makes it SI.
    // With neither banner nor unit the result is SI.
    const Case cases[] = {
        {"       SES VER 4.10   ", "", "F", "IP"},
        {"   SES VER 4.1 then VERSION 6", "", "C", "IP"},
        {"   VERSION 6.6.2 by OpenSES", "", "F", "SI"},
        {"   Version 4.10 build", "", "C", "IP"},
        {"   OpenSES 4.3", "", "C", "IP"},
        {"   VERSION 4.10GF", "", "F", "IP"},
        {"   SES VER 204.6", "", "F", "IP"},
        {"   VERSION 4.10GF", "", "C", "SI"},
        {"   no banner", "", "", "SI"},
    };
    for (const auto& c : cases) {
        // No prints are added, so each run ends as a simulation that never started, which still
        // reports its units.
        ReportParts p;
        p.banner = c.banner;
        p.ambient_unit = c.unit;
        auto [data, meta] = parse(p);
        EXPECT_EQ(meta.text("ses_version"), c.expected) << c.banner << " / DEG " << c.unit;
    }
}

// Found by fuzzing: numbers too large for whole-number columns stay decimal,
// in the segment lines or only in the wall lines joined to them.
TEST(ReaderScan, HugeSegmentNumbers) {
    const std::string huge_segment =
        "           1 -999999999999999999999999 -  1           0.2           0.0           90.00     0.02017         0.0       0.0";
    const std::string huge_wall = "         1 -99999999999999999999999999 -  1            25.0                 0.5            0.1";
    // One of the two lines is empty in each round, so the huge number arrives first through the
    // segment lines and then through the wall lines alone.
    for (const auto& [seg_line, wall_line] : {std::pair{huge_segment, std::string()}, std::pair{std::string(), huge_wall}}) {
        ReportParts p;
        p.prints = {time_line("10.00"), "", seg_line,
                    "           1 -  1 -  1           0.2           0.0           91.00     0.02017         5.0       0.0", "",
                    "         1 -  1 -  1            25.0                 0.5            0.1", wall_line, ""};
        auto [data, meta] = parse(p);
        // Segment 1 and the huge one. In the second round the huge row comes from the wall line by
        // itself.
        EXPECT_EQ(data.find("SST")->rows(), 2u);
        EXPECT_DOUBLE_EQ(cell(*data.find("SST"), "Wall_Temp", {10, 1, 1}), 25.0);
        const Table& ssa = *data.find("SSA");
        EXPECT_EQ(ssa.rows(), 2u);  // the outer join keeps the wall-only row
        EXPECT_DOUBLE_EQ(cell(ssa, "Airflow", {10, 1}), 0.005);
        // The segment is written as 1, without a decimal point, even though the huge number keeps
        // the whole column decimal.
        EXPECT_EQ(ssa.col("ID")->text_at(size_t(row_of(ssa, {10, 1}))), "10.0_1");
    }
}
