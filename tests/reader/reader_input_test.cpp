// Input-verification forms read from small reports written for these tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"
#include "reader/tables.hpp"
#include "reader/text.hpp"
#include "reader_scan_fixture.hpp"
#include "support/scratch_dir.hpp"

using namespace qv;
using namespace qv::test;

namespace {

// The one print in each report of this file's forms: segment 1 at zero airflow. It gives the scan
// an SSA row, so a test can check that the tables survive whatever the forms do.
const std::string kSegmentLine =
    "           1 -  1 -  1           0.2           0.0           90.00     0.02017         0.0       0.0";

// Puts the forms and a single print at time 10.00 into a report and parses it in memory. The name
// "tunnel.OUT" is the tag that failure messages carry, and the caller's sink collects them. The
// forms are taken by value because they are moved into the report.
std::pair<DataMap, Metadata> parse_forms(std::vector<std::string> forms, CollectingSink& sink, bool si = false,
                                         const std::string& fire = "") {
    ReportParts p;
    // Banner, ambient unit and ambient value change together, so that the whole report reads as
    // SI; otherwise the fixture's defaults stand, which the tests here read as IP.
    if (si) {
        p.banner = "   SVS VERSION 6.6.2";
        p.ambient_unit = "C";
        p.ambient_value = "25.0";
    }
    p.fire_option = fire;
    p.forms = std::move(forms);
    p.prints = {time_line("10.00"), "", kSegmentLine, ""};
    return parse_report_text(build_report(p), "tunnel.OUT", &sink);
}

// Input lines of one heat source. `where` holds line section, segment and subsegment, as in "109
// -109 -  3". The pad widths differ because the numbers are set by their right edge: 82 + 10
// characters for "170758800." and 87 + 5 for "9999." both end at column 92.
std::vector<std::string> heat_source(const std::string& where, bool flame) {
    std::vector<std::string> l = {
        pad("LOCATION OF SOURCE  ( LINE SECTION - SEGMENT - SUBSEGMENT )", 79) + where, "",
        pad("SENSIBLE HEAT RATE", 82) + "170758800.   BTU/HR", "", pad("LATENT HEAT RATE", 91) + "0.   BTU/HR", "",
        pad("SIMULATION TIME AFTER WHICH SOURCE BECOMES ACTIVE", 89) + "20.   SECONDS", "",
        pad("SIMULATION TIME AFTER WHICH SOURCE BECOMES INACTIVE", 87) + "9999.   SECONDS", ""};
    if (flame) {
        l.push_back(pad("FIRE SOURCE EFFECTIVE FLAME TEMPERATURE", 86) + "1994.0   DEG F");
        l.push_back("");
        l.push_back(pad("FIRE SOURCE EFFECTIVE AREA FOR RADIATION", 87) + "597.4   SQ FT");
    }
    return l;
}

// Input lines of one ventilation shaft, closed by the head-loss line that decides its damper
// position. `fan` adds the fan type; `fan_on` adds the switching times and the direction, and has
// no effect unless `fan` is set too.
std::vector<std::string> shaft(const std::string& seg, const std::string& head_loss, bool fan, bool fan_on) {
    std::vector<std::string> l = {
        pad("INPUT VERIFICATION FOR VENTILATION SHAFT    3 -" + seg + "     VENT SHAFT", 112) + "FORM 5A", ""};
    if (fan) {
        l.push_back(pad("FAN TYPE", 91) + "2                   FORM 5C");
        l.push_back("");
        if (fan_on) {
            l.push_back(pad("SIMULATION TIME AFTER WHICH FAN SWITCHES ON", 90) + "30   SECONDS");
            l.push_back("");
            l.push_back(pad("SIMULATION TIME AFTER WHICH FAN SWITCHES OFF", 88) + "9000   SECONDS");
            l.push_back("");
            l.push_back(pad("DIRECTION OF FAN OPERATION", 90) + "-1   (EXHAUST)");
        }
    }
    l.push_back("");
    l.push_back(head_loss);
    return l;
}

// Copies the parts into one list, in argument order: a fold over the comma operator runs its
// insertions from left to right, so the forms stand in the report as the call lists them.
template <class... V>
std::vector<std::string> join_lines(const V&... parts) {
    std::vector<std::string> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

}  // namespace

TEST(ReaderInput, TitlesAndSiConstantPressures) {
    // Builds a line segment form whose pressure line is preceded by at least `at` lines. The
    // callers use 12 and 14, so the pressure has to be found at differing distances from the
    // form's heading.
    auto seg = [](const std::string& ss, const std::string& title, const std::string& pressure, int at) {
        std::vector<std::string> l = line_segment(ss, title, 1);
        while (l.size() < size_t(at)) l.push_back("");
        l.push_back(pad("CONSTANT PRESSURE ACROSS SEGMENT", 84) + pressure + "   PA");
        l.push_back("");
        l.push_back("");
        l.push_back("");
        return l;
    };
    CollectingSink sink;
    auto forms = join_lines(seg("  1 -  1", "FIRST", "12.5", 12), seg("  1 -  2", "SECOND", "-3.0", 14),
                            seg("  1 -  3", "THIRD", "0.0", 12));
    auto [data, meta] = parse_forms(forms, sink, true);
    // std::get_if gives null when the value holds another type, so the assertion ends the test
    // before `p` is dereferenced.
    const auto* p = std::get_if<IntNumMap>(&meta.get("form3_pressure")->v);
    ASSERT_NE(p, nullptr);
    // Segment 3 prints a pressure of 0.0 and gets no entry: the map lists nonzero pressures only,
    // negative ones included.
    EXPECT_EQ(*p, (IntNumMap{{1, 12.5}, {2, -3.0}}));
    // IP reports do not read constant pressures.
    auto [data_ip, meta_ip] = parse_forms(forms, sink, false);
    // The key is there with an empty map, so code that looks it up need not tell the two unit
    // systems apart.
    EXPECT_TRUE(std::get<IntNumMap>(meta_ip.get("form3_pressure")->v).empty());
    EXPECT_EQ(data.find("SSA")->col("Title")->text_at(0), "FIRST");
}

TEST(ReaderInput, HeatSourcesFollowTheFireOption) {
    for (const char* fire : {"0", "1"}) {
        CollectingSink sink;
        auto [data, meta] = parse_forms(join_lines(heat_source("109 -109 -  3", true), heat_source("  1 -  1 - 12", true)),
                                        sink, false, fire);
        const Table* f4 = meta.table("form4_df");
        ASSERT_NE(f4, nullptr);
        EXPECT_EQ(f4->level_names(), (std::vector<std::string>{"Segment", "Sub"}));
        // Both rounds print the flame lines, so the fire option alone decides: "0" leaves four
        // columns, "1" adds flame temperature and radiation area. The std::string is needed
        // because == on two char pointers would compare addresses.
        EXPECT_EQ(f4->columns.size(), std::string(fire) == "0" ? 4u : 6u);
        EXPECT_EQ(f4->rows(), 2u);
        EXPECT_DOUBLE_EQ(cell(*f4, "sensible_heat_rate", {109, 3}), 170758800.0);
        EXPECT_DOUBLE_EQ(cell(*f4, "source_inactive", {1, 12}), 9999.0);
    }
}

// A source outside a fire segment prints no flame lines; it keeps its row and the
// next source keeps its own flame values.
TEST(ReaderInput, HeatSourceWithoutFlameLines) {
    CollectingSink sink;
    auto [data, meta] = parse_forms(join_lines(heat_source("101 -101 - 26", false), heat_source("102 -102 -  1", true)),
                                    sink, false, "1");
    const Table* f4 = meta.table("form4_df");
    ASSERT_NE(f4, nullptr);
    ASSERT_EQ(f4->rows(), 2u);
    // The absent flame value becomes NaN in the source's own row. Were the values merely collected
    // in read order, the 1994.0 of segment 102 would slip up into this row.
    EXPECT_TRUE(std::isnan(cell(*f4, "flame_temperature", {101, 26})));
    EXPECT_DOUBLE_EQ(cell(*f4, "sensible_heat_rate", {101, 26}), 170758800.0);
    EXPECT_DOUBLE_EQ(cell(*f4, "flame_temperature", {102, 1}), 1994.0);
    EXPECT_DOUBLE_EQ(cell(*f4, "raditation_area", {102, 1}), 597.4);
}

TEST(ReaderInput, ShaftsDampersAndFans) {
    CollectingSink sink;
    // Head-loss lines in the SI layout and, for shafts 106 and 107, the IP layout.
    auto forms = join_lines(
        shaft("103", "        1       24.38           27.87          24.38            999.00     999.00          0.00       0.00", true, true),
        shaft("104", "        1       24.38           27.87          24.38            998.90     999.00          0.00       0.00", true, false),
        shaft("105", "        1       24.38           27.87          24.38              1.50       1.50          0.00       0.00", false, false),
        shaft("106", "        1        98.4             4.0            8.0            916.55     916.55        999.00     999.00", false, false),
        shaft("107", "        1        98.4             5.1            8.2              0.00       0.00          2.40       2.40", false, false));
    auto [data, meta] = parse_forms(forms, sink);
    const auto& dampers = std::get<IntTextMap>(meta.get("damper_position")->v);
    // A shaft counts as closed when a pair of its head losses reaches 999: the first pair for 103,
    // the last pair for 106 although its first is 916.55. In 104 one value of the pair is 998.90,
    // which is enough to leave it open.
    EXPECT_EQ(dampers, (IntTextMap{{103, "CLOSED"}, {104, "OPEN"}, {105, "OPEN"}, {106, "CLOSED"}, {107, "OPEN"}}));
    const Table* fans = meta.table("form5_fan_data");
    ASSERT_NE(fans, nullptr);
    EXPECT_EQ(fans->column_names(), (std::vector<std::string>{"fan_type", "fan_on", "fan_off", "fan_direction"}));
    // Shafts 105 to 107 have no fan and so no row. The key is the segment number, 103 from "3
    // -103", not the section before it.
    ASSERT_EQ(fans->rows(), 2u);
    EXPECT_EQ(fans->index[0].int_at(0), 103);
    EXPECT_EQ(fans->col("fan_on")->text_at(0), "30");
    EXPECT_EQ(fans->col("fan_direction")->text_at(0), "-1");
    // Shaft 104 names a fan type but no times or direction, so defaults fill the row: on and off
    // at "0", direction "1". These columns hold text, hence the quoted values.
    EXPECT_EQ(fans->col("fan_on")->text_at(1), "0");
    EXPECT_EQ(fans->col("fan_off")->text_at(1), "0");
    EXPECT_EQ(fans->col("fan_direction")->text_at(1), "1");
}

TEST(ReaderInput, JetFansRoutesAndTrainTypes) {
    const std::string in = std::string(23, ' ');
    // One fan form for segment type 2. Segments 1 and 3 are of that type and segment 2 is not, so
    // this single form must yield two rows, keyed 1 and 3.
    std::vector<std::string> jet = {
        pad(in + "IMPULSE FAN TYPE", 90) + "1                    FORM 7C", pad(in + "FOR LINE SEGMENT TYPE", 90) + "2", "",
        pad(in + "IMPULSE FAN NOZZLE DISCHARGE VELOCITY", 78) + "6141.7   FPM", "",
        pad(in + "SIMULATION TIME AFTER WHICH IMPULSE FAN SWITCHES ON", 81) + "15.0   SEC", "",
        pad(in + "SIMULATION TIME AFTER WHICH IMPULSE FAN SWITCHES OFF", 79) + "1800.0   SEC", ""};
    // The second line names no section and carries on the one above it; the third has a negative
    // section. Section 101 therefore runs from 32808.4, where segment 101 starts, to 33530.2,
    // where segment -102 ends.
    std::vector<std::string> route = {
        pad("INPUT VERIFICATION FOR TRAIN ROUTE  1   ROUTE ONE", 112) + "FORM 8A", "",
        "                           101                 101                32808.4    TO     33136.5", "",
        "                                               -102                33136.5    TO     33530.2", "",
        "                           -103                 103                33530.2    TO     33727.0", ""};
    std::vector<std::string> train = {pad("INPUT VERIFICATION FOR TRAIN TYPE 1   A TRAIN", 112) + "FORM 9A", "",
                                      pad("TOTAL LENGTH OF TRAIN", 87) + "524.9   FT", ""};
    auto forms = join_lines(line_segment("  1 -  1", "A", 2), line_segment("  1 -  2", "B", 1),
                            line_segment("  1 -  3", "C", 2), jet, route, train);
    CollectingSink sink;
    auto [data, meta] = parse_forms(forms, sink);
    const Table* jets = meta.table("jet_fan_data");
    ASSERT_NE(jets, nullptr);
    EXPECT_EQ(jets->column_names(),
              (std::vector<std::string>{"segment_type", "fan_type", "discharge_velocity", "jet_fan_on", "jet_fan_off"}));
    ASSERT_EQ(jets->rows(), 2u);
    EXPECT_EQ(jets->index[0].number(0), 1);
    EXPECT_EQ(jets->index[0].number(1), 3);
    EXPECT_DOUBLE_EQ(jets->col("discharge_velocity")->number(1), 6141.7);
    const Table* seg = meta.table("form_8f_segment");
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->rows(), 3u);
    // The segment table keeps the sign of the segment, while the section table below lists section
    // -103 under 103.
    EXPECT_DOUBLE_EQ(cell(*seg, "Forward", {1, -102}), 33530.2);
    const Table* sec = meta.table("form_8f_section");
    ASSERT_NE(sec, nullptr);
    ASSERT_EQ(sec->rows(), 2u);  // the segment without a section belongs to section 101
    EXPECT_DOUBLE_EQ(cell(*sec, "Backward", {1, 101}), 32808.4);
    EXPECT_DOUBLE_EQ(cell(*sec, "Forward", {1, 101}), 33530.2);
    EXPECT_DOUBLE_EQ(cell(*sec, "Forward", {1, 103}), 33727.0);
    const Table* f9 = meta.table("form9_df");
    ASSERT_NE(f9, nullptr);
    EXPECT_DOUBLE_EQ(cell(*f9, "train_length", {1}), 524.9);
}

TEST(ReaderInput, FailingFormCostsOnlyItsOwnKeys) {
    // The first route line has no section and no line above to take one from, so the form fails.
    // The failure is reported through the sink instead of being thrown, and both route tables are
    // left out.
    std::vector<std::string> route = {
        pad("INPUT VERIFICATION FOR TRAIN ROUTE  1   ROUTE ONE", 112) + "FORM 8A", "",
        "                                               -102                33136.5    TO     33530.2", ""};
    CollectingSink sink;
    auto [data, meta] = parse_forms(route, sink);
    EXPECT_FALSE(meta.has("form_8f_segment"));
    EXPECT_FALSE(meta.has("form_8f_section"));
    // The report contains no shaft, fan or train forms, yet their keys must exist: a form that is
    // absent differs from one that failed.
    for (const char* key : {"file_path", "file_time", "ses_version", "form3_pressure", "damper_position",
                            "form5_fan_data", "form9_df"})
        EXPECT_TRUE(meta.has(key)) << key;
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "Error Processing Form 8F [tunnel.OUT]"),
              sink.lines.end());
    EXPECT_NE(data.find("SSA"), nullptr);
}

TEST(ReaderInput, TextLinesAndTableBuilding) {
    auto l = reader::split_lines("a\r\nb\rc\n\nlast");
    EXPECT_EQ(std::vector<std::string_view>(l.kept().begin(), l.kept().end()),
              (std::vector<std::string_view>{"a\n", "b\n", "c\n", "\n", "last"}));
    // The byte B0 cannot start a UTF-8 sequence, so it is replaced by U+FFFD, the bytes EF BF BD.
    // The space before C also ends the hex escape, which would otherwise take in the C as a digit.
    EXPECT_EQ(utf8_repaired("ok \xB0 C"), "ok \xEF\xBF\xBD C");
    // A text this short may be stored inside its string object and change address in a move, so
    // the lines must still lead to the text afterwards.
    auto moved = std::move(l);
    EXPECT_EQ(moved[0], "a\n");

    reader::Records r;
    // Time, segment and a mark that chooses the value text. Sorted by time and segment the values
    // read "2", " 4.5 ", "x", "1": blanks around a number are ignored, and "x" becomes NaN.
    const double rows[][3] = {{20, 2, 1}, {10, 5, 2}, {20, 1, 3}, {10, 5, 4}};
    for (const auto& row : rows) {
        r.new_row();
        r.set("Time", row[0]);
        r.set("Segment", row[1]);
        r.set_text("Value", row[2] == 4 ? " 4.5 " : (row[2] == 3 ? "x" : std::to_string(int(row[2]))));
    }
    Table t = reader::to_dataframe2(r, {"Segment"}, {"Time", "Segment"});
    EXPECT_EQ(t.index[1].kind, Kind::Int);
    ASSERT_EQ(t.rows(), 4u);
    EXPECT_EQ(t.col("Value")->number(0), 2);  // equal keys keep their read order
    EXPECT_EQ(t.col("Value")->number(1), 4.5);
    EXPECT_TRUE(std::isnan(t.col("Value")->number(2)));
    // With the last argument set, rows of equal keys are summed: 2 + 4.5 = 6.5 for time 10,
    // segment 5.
    Table g = reader::to_dataframe2(r, {"Segment"}, {"Time", "Segment"}, true);
    EXPECT_EQ(g.rows(), 3u);
    EXPECT_EQ(cell(g, "Value", {10, 5}), 6.5);
    EXPECT_EQ(cell(g, "Value", {20, 1}), 0.0);  // missing counts as 0
    // Changes `t` in place, so it comes after the checks on all four rows. Of 2 and 4.5 the one
    // read later stays.
    reader::keep_last_of_equal_keys(t);
    EXPECT_EQ(t.rows(), 3u);
    EXPECT_EQ(cell(t, "Value", {10, 5}), 4.5);
    EXPECT_TRUE(reader::to_dataframe2(reader::Records{}).empty());
}

TEST(ReaderInput, FileOnDiskGivesPathTimeAndTaggedFailures) {
    const test::ScratchDir dir;
    const std::string path = dir / "reader_input_test_tunnel.OUT";
    {
        ReportParts p;
        p.prints = {time_line("10.00"), "", kSegmentLine, ""};
        write_file_atomically(path, build_report(p));
    }
    CollectingSink sink;
    auto [data, meta] = parse_file(path, &sink);
    EXPECT_EQ(meta.text("file_path"), path);
    const std::string t = meta.text("file_time");
    ASSERT_EQ(t.size(), 20u) << t;
    // Joins only the separators of "YYYY-MM-DD, HH:MM:SS", so the check holds at whatever time the
    // file was written. The size is asserted first because substr throws when its start lies past
    // the end.
    EXPECT_EQ(t.substr(4, 1) + t.substr(7, 1) + t.substr(10, 2) + t.substr(14, 1) + t.substr(17, 1), "--, ::") << t;
    EXPECT_EQ(sink.lines.front(), "Parsing data from reader_input_test_tunnel.OUT.");
    std::remove(path.c_str());
    try {
        parse_file(path, &sink);
        // Without this line a parse that returned normally would let the test pass, as the checks
        // sit in the handler.
        ADD_FAILURE() << "a missing file was read";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("[reader_input_test_tunnel.OUT]"), std::string::npos) << e.what();
    }
}
