// Page update: simulation time, titles, flow labels, order of steps and failure guards.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "core/error.hpp"
#include "core/simtime.hpp"
#include "core/status.hpp"
#include "diagram/page_update.hpp"
#include "diagram_fixtures.hpp"

namespace qv {
namespace {

using namespace test;

// Builds an SSA table with one row for segment 101 at each even second from 0 to 600. Odd and
// fractional requests therefore fall between rows, and 600 is the last time.
Table times_0_to_600() {
    std::vector<std::vector<double>> rows;
    for (int t = 0; t <= 600; t += 2) rows.push_back({double(t), 101, 1.0, 1.0});
    return ssa(rows);
}

TEST(ValidSimtime, ChoosesATimeOfTheTable) {
    const Table t = times_0_to_600();
    struct Case {
        double request;
        double expected;
        const char* message;
    };
    // A request of -1 asks for the last time and gives 600 without a message, while -5 is an
    // ordinary miss that moves to the nearest time, 0, and says so. 251 lies midway between 250
    // and 252 and goes to the later one. Requests past the end, such as 9999 or 600.5, give 600
    // silently.
    const Case cases[] = {
        {-1, 600, nullptr},
        {9999, 600, nullptr},
        {251, 252, "Could not find requested simulation time. Using 252.0"},
        {300, 300, nullptr},
        {-5, 0, "Could not find requested simulation time. Using 0.0"},
        {600.5, 600, nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets a new sink, so the line count below covers one call only.
        CollectingSink sink;
        EXPECT_EQ(valid_simtime(c.request, t, &sink), c.expected);
        if (c.message) {
            // This is an ASSERT because the next line indexes the first message and must not run
            // on an empty list.
            ASSERT_EQ(sink.lines.size(), 1u);
            EXPECT_EQ(sink.lines[0], c.message);
        } else {
            // The streamed part is evaluated only when the check fails, so lines[0] is not read
            // while the list is empty.
            EXPECT_TRUE(sink.lines.empty()) << sink.lines[0];
        }
    }
    // A time that is in the table comes back unchanged even when it is fractional, and the call
    // accepts a null sink.
    EXPECT_EQ(valid_simtime(12.9, ssa({{12.9, 1, 0, 0}, {14, 1, 0, 0}}), nullptr), 12.9);
    // An empty table has no time to fall back on, so the request fails instead of returning a
    // default.
    EXPECT_THROW(valid_simtime(1, ssa({}), nullptr), Error);
}

// Null units leave ses_version out of the metadata altogether, which is how a test gets a run
// whose units cannot be looked up.
Metadata meta_with_units(const char* units) {
    Metadata m;
    m.set("file_path", MetaValue{std::string("runs/tunnel.OUT")});
    m.set("file_time", MetaValue{std::string("2026-12-15, 02:50:00")});
    if (units) m.set("ses_version", MetaValue{std::string(units)});
    return m;
}

TEST(SimulationName, MarksConvertedRuns) {
    // Only converted runs get a suffix, and it names the target units: "SI from IP" gives
    // tunnel_SI, while a plain "SI" run stays tunnel.
    const std::pair<const char*, const char*> cases[] = {
        {"SI", "tunnel"}, {"IP", "tunnel"}, {"SI from IP", "tunnel_SI"}, {"IP from SI", "tunnel_IP"}};
    for (const auto& [units, name] : cases) {
        CollectingSink sink;
        EXPECT_EQ(simulation_name("tunnel", meta_with_units(units), &sink), name);
        EXPECT_TRUE(sink.lines.empty());
    }
    // Without ses_version the plain name is still returned, and the problem is reported as one
    // line in the sink instead of an exception.
    CollectingSink sink;
    EXPECT_EQ(simulation_name("tunnel", meta_with_units(nullptr), &sink), "tunnel");
    EXPECT_EQ(sink.lines, std::vector<std::string>{"Error checking SES version"});
}

// A flow label group with its arrow and text sub-shapes.
std::string label(const std::string& name, const std::string& rows, const std::vector<std::string>& texts) {
    // Both arrow ends start at 0, so a 5 found after an update must have been written by it.
    std::string subs = shape("Arrow_GL02", "<Cell N='EndArrow' V='0'/><Cell N='BeginArrow' V='0'/>");
    // The text starts as "old", so a label that the update skips cannot pass for one showing a
    // result or a placeholder.
    for (const auto& t : texts) subs += shape(t, "<Text>old</Text>");
    return group(name, rows, subs);
}

// Holds the updated tree together with the messages of the same call. The tree must outlive the
// nodes that the tests look up in it.
struct Updated {
    PageTree page;
    std::vector<std::string> lines;
};

// Runs the whole page update on the given shapes. The metadata is taken by value because the
// update can add entries to it, such as jet_fan_data, and the caller's copy should not change.
Updated update(const std::string& shapes, DataMap data, Metadata meta = meta_with_units("SI"), double t = 60) {
    CollectingSink sink;
    PageTree page = emod_visXML(page_xml(shapes), data, "tunnel", t, meta, &sink);
    return {std::move(page), sink.lines};
}

// Results at time 60 for the label tests: segment 1 has no flow, segment 2 flows backwards and
// segment 3 forwards. Other segments are left out on purpose, to bring up the placeholders.
DataMap flows() {
    DataMap d;
    // Each row is time, segment, airflow, velocity. The row at time 0 holds 99, so a label filled
    // from the wrong time would show 99.0 instead of 0.0.
    d.put("SSA", ssa({{0, 1, 99, 99}, {60, 1, 0.0, 0.0}, {60, 2, -12.34, -3.06}, {60, 3, 45.66, 2.5}}));
    // The three keys come first in each row, then the values in column order. Segment 3 has NaN as
    // its wall temperature, which stands for a value that was not given.
    d.put("SST", number_table("SST", {"Time", "Segment", "Sub"}, {"Air_Temp", "Wall_Temp", "Actual_Airflow_QV"},
                              {{60, 2, 1, 25.04, 22.0, -11.96}, {60, 3, 1, -1.25, NaN, 44.0}}));
    return d;
}

TEST(FlowLabels, TextAndArrowBySegment) {
    struct Case {
        const char* marker;
        const char* seg;
        const char* text_shape;
        const char* text;
        const char* end;
        const char* begin;
    };
    // The sign of the flow goes into the arrow and the text shows the size: segment 2 with -12.34
    // gives "12.3", EndArrow 0 and BeginArrow 5. Zero counts as forward flow. Segment 7 has no
    // row, so it gets the placeholder text and the forward arrow.
    const Case cases[] = {
        {"Airflow_GL02", "1", "airflow_text_GL02", "0.0", "5", "0"},
        {"Airflow_GL02", "2", "airflow_text_GL02", "12.3", "0", "5"},
        {"Airflow_GL02", "3", "airflow_text_GL02", "45.7", "5", "0"},
        {"Airflow_GL02", "7", "airflow_text_GL02", "Airflow?", "5", "0"},
        {"Velocity_GL02", "2", "velocity_text_GL02", "3.1", "0", "5"},
        {"Velocity_GL02", "7", "velocity_text_GL02", "Velocity?", "5", "0"},
    };
    for (const auto& c : cases) {
        Updated u = update(label("L", marker(c.marker, c.seg), {c.text_shape}), flows());
        EXPECT_EQ(text(*u.page, c.text_shape), c.text) << c.marker << " " << c.seg;
        EXPECT_EQ(cell(*u.page, "Arrow_GL02", "EndArrow"), c.end) << c.marker << " " << c.seg;
        EXPECT_EQ(cell(*u.page, "Arrow_GL02", "BeginArrow"), c.begin) << c.marker << " " << c.seg;
        // A segment without results is not a failure: the placeholder appears on the page and
        // nothing goes to the sink.
        EXPECT_TRUE(u.lines.empty());
    }
}

TEST(FlowLabels, TemperatureLabelTexts) {
    const std::vector<std::string> texts{"airflow_text_GL02", "air_temp_text_GL02", "wall_temp_text_GL02",
                                         "actual_airflow_text_GL02"};
    struct Case {
        const char* seg;
        const char* sub;
        std::vector<std::string> expected;
    };
    // Temperatures keep their sign while flows lose it: -1.25 becomes "-1.2°", but the actual
    // airflow -11.96 becomes "12.0". Airflow is looked up by segment alone, so segment 3 with sub
    // 9 still shows 45.7 while the three values that need the sub turn into placeholders.
    const Case cases[] = {
        {"2", "1", {"12.3", "25.0°", "22.0°", "12.0"}},
        {"3", "1", {"45.7", "-1.2°", "Wall Temp?", "44.0"}},  // missing wall value
        {"3", "9", {"45.7", "Air Temp?", "Wall Temp?", "Actual Flow?"}},
        {"8", "1", {"Airflow?", "Air Temp?", "Wall Temp?", "Actual Flow?"}},
    };
    for (const auto& c : cases) {
        const std::string rows = std::string("<Section N='User'><Row N='Temperature_seg_GL02'><Cell N='Value' V='") +
                                 c.seg + "'/></Row><Row N='temperature_sub_GL02'><Cell N='Value' V='" + c.sub +
                                 "'/></Row></Section>";
        Updated u = update(label("T", rows, texts), flows());
        // The texts and the expected values are matched by position, so both lists must keep the
        // same order and length.
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(text(*u.page, texts[i]), c.expected[i]) << c.seg << c.sub;
    }
    // An output without wall temperatures.
    DataMap d = flows();
    // Replaces the SST table with one that lacks two of the value columns. An absent column must
    // act like an absent value: a placeholder for that text, with the air temperature still filled
    // in.
    d.put("SST", number_table("SST", {"Time", "Segment", "Sub"}, {"Air_Temp"}, {{60, 2, 1, 30}}));
    const std::string rows = "<Section N='User'><Row N='Temperature_seg_GL02'><Cell N='Value' V='2'/></Row>"
                             "<Row N='temperature_sub_GL02'><Cell N='Value' V='1'/></Row></Section>";
    Updated u = update(label("T", rows, texts), d);
    EXPECT_EQ(text(*u.page, "air_temp_text_GL02"), "30.0°");
    EXPECT_EQ(text(*u.page, "wall_temp_text_GL02"), "Wall Temp?");
    EXPECT_EQ(text(*u.page, "actual_airflow_text_GL02"), "Actual Flow?");
}

TEST(FlowLabels, NumbersDoNotFollowADecimalCommaLocale) {
    const char* chosen = nullptr;
    // Locale names differ between systems, so several spellings are tried. setlocale returns null
    // for a name that is not installed and then changes nothing.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) GTEST_SKIP() << "no decimal-comma locale installed";
    // Sets the C++ global locale as well as the C one, because streams follow the former and
    // printf-style formatting the latter. With either in use, 12.3 could come out as "12,3".
    std::locale::global(std::locale(chosen));
    const std::string rows = "<Section N='User'><Row N='Temperature_seg_GL02'><Cell N='Value' V='2'/></Row>"
                             "<Row N='temperature_sub_GL02'><Cell N='Value' V='1'/></Row></Section>";
    Updated u = update(label("T", rows, {"airflow_text_GL02", "air_temp_text_GL02"}) + shape("GL01_SimTime"), flows(),
                       meta_with_units("SI"), 60);
    // Both settings belong to the whole process, so they go back to the C locale before the
    // checks, and later tests do not inherit the decimal comma.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text(*u.page, "airflow_text_GL02"), "12.3");
    EXPECT_EQ(text(*u.page, "air_temp_text_GL02"), "25.0°");
    EXPECT_EQ(text(*u.page, "GL01_SimTime"), "60.0");
}

TEST(PageUpdate, TitleShapesReceiveNameFileTimeAndSimTime) {
    // The page has two GL01_SimTime shapes, one of them with a formatting marker in front of its
    // text, to show that the update does not stop at the first shape of that name.
    const std::string shapes = shape("GL01_SimNam", "<Text>x</Text>") + shape("GL01_FileTime") +
                               shape("GL01_SimTime", "<Text><cp IX='0'/>s</Text>") + shape("GL01_SimTime");
    // Time 12.5 is not in the flow tables. The title shows the time it was given, and with no
    // result labels on the page nothing has to be looked up for it.
    Updated u = update(shapes, flows(), meta_with_units("SI from IP"), 12.5);
    EXPECT_EQ(text(*u.page, "GL01_SimNam"), "tunnel_SI");
    EXPECT_EQ(text(*u.page, "GL01_FileTime"), "2026-12-15, 02:50:00");
    int seen = 0;
    for (pugi::xml_node s : u.page->document_element().child("Shapes").children("Shape")) {
        if (std::string(s.attribute("Name").value()) != "GL01_SimTime") continue;
        // The time must be the first node of the Text, ahead of any marker. If the marker came
        // first, this value would be empty.
        EXPECT_EQ(std::string(s.child("Text").first_child().value()), "12.5");
        ++seen;
    }
    // Without this count the loop would also pass if no shape matched.
    EXPECT_EQ(seen, 2);
}

TEST(PageUpdate, PageWithoutResultShapesKeepsItsContent) {
    // The group has a marker row that no step knows, and an arrow sub-shape with a familiar name.
    // The arrow alone must not make the group a flow label.
    const std::string page = page_xml(shape("Box", "<Cell N='PinX' V='1'/><Text>keep<cp IX='0'/></Text>") +
                                      group("G", marker("Other", "3"), shape("Arrow_GL02")));
    Metadata meta = meta_with_units("SI");
    PageTree updated = emod_visXML(page, flows(), "tunnel", 60, meta, nullptr);
    // The original is parsed and serialised too, so differences in quoting or spacing drop out and
    // only changes made by the update can fail the check.
    EXPECT_EQ(serialise_page(*updated), serialise_page(*parse_page(page)));
    EXPECT_TRUE(meta.has("jet_fan_data"));  // added as an empty entry
}

TEST(PageUpdate, StepsRunInFixedOrderAndEachShapeIsGuarded) {
    // Shapes in reverse step order, every one failing; a good label after the bad one still updates.
    const std::string shapes =
        group("P", marker("Pressure_Segment", "x"), "") + group("S", marker("Tunnel_Segment_GL01", "1.5"), "") +
        group("T", marker("Temperature_seg_GL02", "2"), "") + label("V", marker("Velocity_GL02", "2a"), {}) +
        label("A", marker("Airflow_GL02", ""), {}) + label("A2", marker("Airflow_GL02", "2"), {"airflow_text_GL02"}) +
        group("J", marker("Jet_Fan_Segment", "5"), "") + group("F", marker("Fan_Segment", "102"), "") +
        group("D", marker("Damper_Segment", "104"), shape("GL01_Damper_Position", "<Text>?</Text>"));
    // The metadata lets the damper, fan and jet fan steps get as far as their sub-shapes, which
    // these groups lack. The other failures come from the labels and segments themselves, such as
    // the markers "2a", "1.5" and "x", or a temperature label without its sub row.
    Metadata meta = meta_with_units("SI");
    meta.set("damper_position", MetaValue{IntTextMap{{104, "CLOSED"}}});
    meta.set("form5_fan_data", MetaValue{});
    meta.set("form3_pressure", MetaValue{IntNumMap{}});
    Updated u = update(shapes, flows(), meta);
    // The messages follow the order of the steps, from damper to pressure segment, although the
    // page lists the shapes the other way round. The texts are compared exactly, including the
    // lower-case "updating" in the airflow line.
    const std::vector<std::string> expected{"Error Updating Damper",
                                            "Error Updating Fan",
                                            "Error Updating Jet Fan",
                                            "Error updating airflow_GL02",
                                            "Error Updating velocity_GL02",
                                            "Error Updating temperature_GL02",
                                            "Error Updating Tunnel Segment",
                                            "Error Updating Pressure Segment"};
    EXPECT_EQ(u.lines, expected);
    EXPECT_EQ(text(*u.page, "GL01_Damper_Position"), "CLOSED");  // written before the failure
    // Label A2 comes after the failing label A in the same step, so this shows that the guard is
    // around each shape and not around the whole step.
    EXPECT_EQ(text(*u.page, "airflow_text_GL02"), "12.3");
}

TEST(PageUpdate, MarkerValues) {
    struct Case {
        const char* row;
        int64_t value;
        bool fails;
    };
    // A value must be a whole number, but it may be written with a decimal part of zero, so
    // "101.0" gives 101 and "1.5" fails. A Value cell without a V attribute reads as -1, while a
    // row without the cell, or a shape without the row, is an error.
    const Case cases[] = {
        {"<Row N='Airflow_GL02'><Cell N='Value' V='101'/></Row>", 101, false},
        {"<Row N='Airflow_GL02'><Cell N='Value' V='-12'/></Row>", -12, false},
        {"<Row N='Airflow_GL02'><Cell N='Value' V='101.0'/></Row>", 101, false},
        {"<Row N='Airflow_GL02'><Cell N='Value'/></Row>", -1, false},
        {"<Row N='Airflow_GL02'><Cell N='Value' V='1.5'/></Row>", 0, true},
        {"<Row N='Airflow_GL02'><Cell N='Value' V='abc'/></Row>", 0, true},
        {"<Row N='Airflow_GL02'/>", 0, true},
        {"<Row N='Other'/>", 0, true},
    };
    for (const auto& c : cases) {
        PageTree doc = parse_page(page_xml(shape("S", std::string("<Section N='User'>") + c.row + "</Section>")));
        pugi::xml_node s = named(*doc, "S");
        if (c.fails) {
            EXPECT_THROW(marker_value(s, "Airflow_GL02"), Error) << c.row;
        } else {
            EXPECT_EQ(marker_value(s, "Airflow_GL02"), c.value) << c.row;
        }
    }
    // The tunnel segment marker reads its Value cell, not its first cell.
    PageTree doc = parse_page(page_xml(shape(
        "S", "<Section N='User'><Row N='Tunnel_Segment_GL01'><Cell N='Prompt' V='9'/><Cell N='Value' V='5'/></Row></Section>")));
    EXPECT_EQ(marker_value(named(*doc, "S"), "Tunnel_Segment_GL01"), 5);
}

TEST(PageUpdate, WholeDiagramFailures) {
    // A complete temperature label, with both marker rows, so the failures below come from the
    // data and not from the label.
    const std::string temp_label = group("T",
                                         "<Section N='User'><Row N='Temperature_seg_GL02'><Cell N='Value' V='2'/></Row>"
                                         "<Row N='temperature_sub_GL02'><Cell N='Value' V='1'/></Row></Section>",
                                         "");
    // Unlike a failure in a single shape, which becomes a line in the sink, the cases below must
    // leave emod_visXML as an Error.
    Metadata meta = meta_with_units("SI");
    // SST without the chosen time.
    EXPECT_THROW(emod_visXML(page_xml(temp_label), flows(), "t", 0, meta, nullptr), Error);
    // No SST at all.
    DataMap no_sst;
    // Segment 2 has its airflow at time 60, so the absent SST table is what makes this call fail.
    no_sst.put("SSA", ssa({{60, 2, 1, 1}}));
    EXPECT_THROW(emod_visXML(page_xml(temp_label), no_sst, "t", 60, meta, nullptr), Error);
    // Not well-formed.
    EXPECT_THROW(emod_visXML("<PageContents>", flows(), "t", 60, meta, nullptr), Error);
}

}  // namespace
}  // namespace qv
