// Equipment and tunnel-segment shapes: states, styles and failures; segment info.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "diagram/shapes.hpp"
#include "diagram_fixtures.hpp"

namespace qv {
namespace {

using namespace test;

// The node is only a handle into the tree that doc holds, so the two are kept together and
// root_shape is valid only as long as doc is.
struct Page {
    PageTree doc;
    pugi::xml_node root_shape;
};

// Parses a page holding one result shape named "R".
Page one_shape(const std::string& own, const std::string& subs) {
    Page p{parse_page(page_xml(group("R", own, subs))), {}};
    // Filled in after parsing, because the shape has to be looked up in the finished tree.
    p.root_shape = named(*p.doc, "R");
    return p;
}

std::string damper_shapes() {
    // Line1 already has a LineColor cell, while the group and Line2 have none, so the tests cover
    // both changing a cell and adding one.
    return shape("GL01_Damper_Position", "<Text>old</Text>") +
           group("Damper_Closed_Lines", "", shape("Line1", "<Cell N='LineColor' V='#000000'/>") + shape("Line2"));
}

TEST(Damper, StateTextAndLineColour) {
    struct Case {
        IntTextMap positions;
        const char* text;
        const char* colour;
    };
    // A damper whose segment is not in the map gets "STATUS?" in yellow. Segment 105 is listed but
    // the marker says 104, so that case ends like the empty map.
    const Case cases[] = {
        {{{104, "CLOSED"}}, "CLOSED", "#FF0000"},
        {{{104, "OPEN"}}, "OPEN", "#ffffff"},
        {{{105, "OPEN"}}, "STATUS?", "#ffff00"},
        {{}, "STATUS?", "#ffff00"},
    };
    for (const auto& c : cases) {
        Page p = one_shape(marker("Damper_Segment", "104"), damper_shapes());
        const MetaValue v{c.positions};
        update_damper(p.root_shape, &v);
        EXPECT_EQ(text(*p.doc, "GL01_Damper_Position"), c.text);
        // The colour must reach the group itself as well as each line in it.
        for (const char* line : {"Damper_Closed_Lines", "Line1", "Line2"}) {
            EXPECT_EQ(cell(*p.doc, line, "LineColor"), c.colour) << c.text << " " << line;
            EXPECT_NE(cell(*p.doc, line, "LineColor", "F"), "<none>");
        }
    }
}

TEST(Damper, Failures) {
    const MetaValue closed{IntTextMap{{104, "CLOSED"}}};
    const MetaValue odd{IntTextMap{{104, "HALF"}}};
    {  // lines missing: the text is already written
        Page p = one_shape(marker("Damper_Segment", "104"), shape("GL01_Damper_Position", "<Text/>"));
        EXPECT_THROW(update_damper(p.root_shape, &closed), Error);
        EXPECT_EQ(text(*p.doc, "GL01_Damper_Position"), "CLOSED");
    }
    Page p = one_shape(marker("Damper_Segment", "104"), damper_shapes());
    // A null pointer is an error, whereas a map that does not list the segment only gives
    // "STATUS?".
    EXPECT_THROW(update_damper(p.root_shape, nullptr), Error);  // no damper_position in the metadata
    EXPECT_THROW(update_damper(p.root_shape, &odd), Error);     // a state without a style
    // The text shape is optional and the group of lines is not: the same metadata fails above when
    // the lines are absent.
    Page no_text = one_shape(marker("Damper_Segment", "104"), group("Damper_Closed_Lines", "", ""));
    EXPECT_NO_THROW(update_damper(no_text.root_shape, &closed));
}

// One fan in segment 102, matching the marker used below. Times and direction are stored as text,
// so update_fan has to convert them, and a test can pass something that is not a number.
Table fan_table(const std::string& on, const std::string& off, const std::string& direction) {
    Record r{Field::integer("Segment", 102), Field::text("fan_type", "1"), Field::text("fan_on", on),
             Field::text("fan_off", off), Field::text("fan_direction", direction)};
    return table_from_records("form5_fan_data", {r}, {"Segment"});
}

std::string fan_shapes() {
    return group("Fan_Blades", "", shape("Blade1") + shape("Blade2")) + shape("Fan_center_line");
}

TEST(Fan, StateAndDirection) {
    struct Case {
        const char* what;
        MetaValue data;
        double time;
        const char* pattern;
        const char* fill;
        const char* begin;
        const char* end;
    };
    // A fan runs only strictly between its two times: with 0 and 300 it is on at 150 but off at
    // both 0 and 300, and with 0 and 0 it is never on. An off fan has FillPattern 0 and no arrow.
    // A segment without fan data differs from that: white blades with FillPattern 1 and the
    // exhaust arrow.
    const Case cases[] = {
        {"on, exhaust", MetaValue{fan_table("0", "300", "1")}, 150, "1", "#00b050", "1", "0"},
        {"on, supply", MetaValue{fan_table("0", "300", "-1")}, 150, "1", "#00b050", "0", "1"},
        {"off at the switch-on time", MetaValue{fan_table("0", "300", "1")}, 0, "0", "#ffffff", "0", "0"},
        {"off at the switch-off time", MetaValue{fan_table("0", "300", "1")}, 300, "0", "#ffffff", "0", "0"},
        {"no switching times: always off", MetaValue{fan_table("0", "0", "1")}, 10, "0", "#ffffff", "0", "0"},
        {"run without fans", MetaValue{}, 150, "1", "#ffffff", "1", "0"},
        {"segment without a fan", MetaValue{[] {
             // The key of the only row is changed to 999, so the table is valid but has no entry
             // for segment 102.
             Table t = fan_table("0", "300", "1");
             t.index[0].ints[0] = 999;
             return t;
         }()},
         150, "1", "#ffffff", "1", "0"},
    };
    for (const auto& c : cases) {
        Page p = one_shape(marker("Fan_Segment", "102"), fan_shapes());
        update_fan(p.root_shape, &c.data, c.time);
        for (const char* blade : {"Fan_Blades", "Blade1", "Blade2"}) {
            EXPECT_EQ(cell(*p.doc, blade, "FillPattern"), c.pattern) << c.what;
            EXPECT_EQ(cell(*p.doc, blade, "FillForegnd"), c.fill) << c.what;
        }
        EXPECT_EQ(cell(*p.doc, "Fan_center_line", "BeginArrow"), c.begin) << c.what;
        EXPECT_EQ(cell(*p.doc, "Fan_center_line", "EndArrow"), c.end) << c.what;
    }
}

TEST(Fan, Failures) {
    // Direction 2 is a valid number but has no arrow style. The times are good, so the fan counts
    // as on and its blades turn green before the failure.
    const MetaValue odd_direction{fan_table("0", "300", "2")};
    {  // direction without a style: blades are coloured first
        Page p = one_shape(marker("Fan_Segment", "102"), fan_shapes());
        EXPECT_THROW(update_fan(p.root_shape, &odd_direction, 150), Error);
        EXPECT_EQ(cell(*p.doc, "Blade1", "FillForegnd"), "#00b050");
        EXPECT_EQ(cell(*p.doc, "Fan_center_line", "BeginArrow"), "<none>");
    }
    // An empty value is accepted when the shapes are complete, so the next two failures are due to
    // the absent sub-shapes alone.
    const MetaValue none{};
    const MetaValue bad_time{fan_table("soon", "300", "1")};
    Page no_blades = one_shape(marker("Fan_Segment", "102"), shape("Fan_center_line"));
    EXPECT_THROW(update_fan(no_blades.root_shape, &none, 150), Error);
    Page no_line = one_shape(marker("Fan_Segment", "102"), group("Fan_Blades", "", ""));
    EXPECT_THROW(update_fan(no_line.root_shape, &none, 150), Error);
    Page p = one_shape(marker("Fan_Segment", "102"), fan_shapes());
    // Null means that the metadata has no fan entry at all, which fails, unlike the empty value of
    // a run without fans.
    EXPECT_THROW(update_fan(p.root_shape, nullptr, 150), Error);
    EXPECT_THROW(update_fan(p.root_shape, &bad_time, 150), Error);
}

// One jet fan in segment 5. The sign of the velocity gives its direction.
Table jet_table(double on, double off, double velocity) {
    Record r{Field::integer("segment_ID", 5), Field::number("segment_type", 9), Field::number("fan_type", 1),
             Field::number("discharge_velocity", velocity), Field::number("jet_fan_on", on),
             Field::number("jet_fan_off", off)};
    return table_from_records("jet_fan_data", {r}, {"segment_ID"});
}

std::string jet_shapes() {
    return shape("jet_fan_outter_shell") + shape("Arrow_positive") + shape("Arrow_negative");
}

TEST(JetFan, PowerAndDirection) {
    struct Case {
        const char* what;
        MetaValue data;
        double time;
        const char* shell;
        const char* positive;
        const char* negative;
    };
    // The arrow in use is drawn black and the other one white. Direction counts only while the fan
    // is on, so a velocity of -30 at time 100, the switch-off time, shows the positive arrow.
    const Case cases[] = {
        {"on, positive", MetaValue{jet_table(0, 100, 30)}, 50, "#00b050", "#000000", "#ffffff"},
        {"on, negative", MetaValue{jet_table(0, 100, -30)}, 50, "#00b050", "#ffffff", "#000000"},
        {"off, negative velocity shows the positive arrow", MetaValue{jet_table(0, 100, -30)}, 100, "#ffffff",
         "#000000", "#ffffff"},
        {"no jet fans", MetaValue{}, 50, "#ffffff", "#000000", "#ffffff"},
        {"other segment", MetaValue{jet_table(0, 100, 30)}, 50, "#ffffff", "#000000", "#ffffff"},
    };
    for (const auto& c : cases) {
        // The segment is chosen by the text of the description, so renaming that case would also
        // change what it tests.
        const std::string seg = std::string(c.what) == "other segment" ? "6" : "5";
        Page p = one_shape(marker("Jet_Fan_Segment", seg), jet_shapes());
        update_jet_fan(p.root_shape, &c.data, c.time);
        EXPECT_EQ(cell(*p.doc, "jet_fan_outter_shell", "FillForegnd"), c.shell) << c.what;
        EXPECT_EQ(cell(*p.doc, "Arrow_positive", "LineColor"), c.positive) << c.what;
        EXPECT_EQ(cell(*p.doc, "Arrow_negative", "LineColor"), c.negative) << c.what;
    }
    const MetaValue none{};
    // Leaves out one sub-shape at a time. The empty data works with all three present, as the "no
    // jet fans" case shows, so each failure is due to the shape left out.
    for (const char* missing : {"jet_fan_outter_shell", "Arrow_positive", "Arrow_negative"}) {
        std::string subs;
        for (const char* n : {"jet_fan_outter_shell", "Arrow_positive", "Arrow_negative"})
            if (std::string(n) != missing) subs += shape(n);
        Page p = one_shape(marker("Jet_Fan_Segment", "5"), subs);
        EXPECT_THROW(update_jet_fan(p.root_shape, &none, 50), Error) << missing;
    }
}

TEST(PressureSegment, TextFillLinesAndFlip) {
    struct Case {
        double pressure;
        const char* text;
        const char* flip;
    };
    // The text shows the size without the sign, and a negative pressure sets FlipX to 1: -249.6
    // gives 250 and a flip. Halves go to the even number, so 10.5 becomes 10 while 11.5 becomes
    // 12.
    const Case cases[] = {{-249.6, "250\nPA", "1"}, {10.5, "10\nPA", "0"}, {11.5, "12\nPA", "0"}, {0.4, "0\nPA", "0"}};
    for (const auto& c : cases) {
        // FlipX starts at 1, so the 0 expected for positive pressures must have been written.
        Page p = one_shape(marker("Pressure_Segment", "2") + "<Cell N='FlipX' V='1'/><Text>old</Text>", "");
        const MetaValue v{IntNumMap{{2, c.pressure}}};
        update_pressure_segment(p.root_shape, &v);
        EXPECT_EQ(text(*p.doc, "R"), c.text);
        EXPECT_EQ(cell(*p.doc, "R", "FlipX"), c.flip);
        EXPECT_EQ(cell(*p.doc, "R", "FillPattern"), "1");
        EXPECT_EQ(cell(*p.doc, "R", "LineColor"), "#000000");
        // Follows direct children only, so the colour has to be in the shape's own Character
        // section, in the row with IX 0.
        pugi::xml_node colour = p.root_shape.find_child_by_attribute("Section", "N", "Character")
                                    .find_child_by_attribute("Row", "IX", "0")
                                    .find_child_by_attribute("Cell", "N", "Color");
        EXPECT_EQ(std::string(colour.attribute("V").value()), "#000000");
        EXPECT_EQ(std::string(colour.attribute("F").value()), "THEMEGUARD(RGB(0,0,0))");
    }
    // No fixed pressure: hidden, flip untouched.
    Page p = one_shape(marker("Pressure_Segment", "3") + "<Cell N='FlipX' V='1'/><Text>old</Text>", "");
    // The map lists segment 2 but the marker says 3. That hides the shape through empty text, no
    // fill and white lines, while the null pointer further down is an error.
    const MetaValue v{IntNumMap{{2, 100.0}}};
    update_pressure_segment(p.root_shape, &v);
    EXPECT_EQ(text(*p.doc, "R"), "");
    EXPECT_EQ(cell(*p.doc, "R", "FillPattern"), "0");
    EXPECT_EQ(cell(*p.doc, "R", "LineColor"), "#ffffff");
    EXPECT_EQ(cell(*p.doc, "R", "FlipX"), "1");
    EXPECT_THROW(update_pressure_segment(p.root_shape, nullptr), Error);
}

std::string tunnel_shapes() {
    return shape("Arrow_GL02") + shape("airflow_text_GL02", "<Text/>") + shape("Fire") + shape("Train");
}

TEST(TunnelSegment, FlowFireAndTrain) {
    // The third value marks a fire and the fourth a train. Segment 14 is left out, to test a
    // marker without any info.
    SegmentInfo info;
    info[12] = {-12.34, 1, true, false};
    info[13] = {4.0, 1, false, true};
    struct Case {
        const char* seg;
        const char* text;
        const char* end;
        const char* fire;
        const char* train;
    };
    // The Fire and Train values are transparencies, so 0 shows the symbol and 1 hides it. Segment
    // 12 has a fire and no train, which gives 0 and 1. For an unknown segment both are 0.75,
    // neither fully shown nor hidden.
    const Case cases[] = {
        {"12", "12.3", "0", "0", "1"},
        {"13", "4.0", "5", "1", "0"},
        {"14", "Airflow?", "5", "0.75", "0.75"},
    };
    for (const auto& c : cases) {
        Page p = one_shape(marker("Tunnel_Segment_GL01", c.seg), tunnel_shapes());
        update_tunnel_segment(p.root_shape, info);
        EXPECT_EQ(text(*p.doc, "airflow_text_GL02"), c.text) << c.seg;
        EXPECT_EQ(cell(*p.doc, "Arrow_GL02", "EndArrow"), c.end) << c.seg;
        for (const char* n : {"FillForegndTrans", "FillBkgndTrans"}) {
            EXPECT_EQ(cell(*p.doc, "Fire", n), c.fire) << c.seg;
            EXPECT_EQ(cell(*p.doc, "Train", n), c.train) << c.seg;
        }
    }
}

// The units only set ses_version. Train length and route distances stay the same, which lets the
// tests check how a converted train position is brought back to them.
Metadata train_meta(const char* units) {
    Metadata m;
    m.set("ses_version", MetaValue{std::string(units)});
    m.set("form9_df", MetaValue{number_table("form9_df", {"train_type"}, {"train_length"}, {{1, 100}})});
    // Route 1: segments 11 (0-200), -12 (200-250), 13 (250-600).
    m.set("form_8f_segment", MetaValue{number_table("form_8f_segment", {"Route_Number", "Segment"},
                                                    {"Backward", "Forward"},
                                                    {{1, 11, 0, 200}, {1, -12, 200, 250}, {1, 13, 250, 600}})});
    return m;
}

// Each row is time, train number, route, train type and the location of the train's front.
DataMap trains_at(std::vector<std::vector<double>> rows) {
    DataMap d;
    d.put("SSA", ssa({{60, 11, 1, 1}, {60, 12, 1, 1}, {60, 13, 1, 1}}));
    d.put("TRA", number_table("TRA", {"Time", "Train_Number"}, {"Route_Number", "Train_Type_Number", "Location"},
                              rows));
    return d;
}

TEST(TrainTruths, SegmentsHoldingATrain) {
    struct Case {
        const char* what;
        double front;
        const char* units;
        std::set<int64_t> expected;
    };
    // The train is 100 long and covers front - 100 to front, with both ends included. A front at
    // 300 covers 200 to 300, which touches segment 11 at 200, spans 12 and enters 13. The route
    // lists segment 12 as -12, but the result uses the positive number. In the converted SI case,
    // 121.92 m becomes 400 ft, so the train covers 300 to 400 in segment 13.
    const Case cases[] = {
        {"front on a boundary marks both", 200, "SI", {11, 12}},
        {"spans a short segment", 300, "SI", {11, 12, 13}},
        {"back on a boundary", 350, "SI", {12, 13}},
        {"inside one segment", 150, "SI", {11}},
        {"converted to SI: front brought back to feet", 400 * 0.3048, "SI from IP", {13}},
        {"converted to IP: front brought back to metres", 150 / 0.3048, "IP from SI", {11}},
    };
    for (const auto& c : cases) {
        auto got = create_train_truths(train_meta(c.units), trains_at({{60, 1, 1, 1, c.front}}), 60);
        // Stops here when there is no result, because the next line reads the value.
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
    // Beyond the route: nothing; no trains at the time, no TRA, or no train types: nothing.
    EXPECT_FALSE(create_train_truths(train_meta("SI"), trains_at({{60, 1, 1, 1, 900}}), 60));
    // The only train row is at time 0, while time 60 is asked for.
    EXPECT_FALSE(create_train_truths(train_meta("SI"), trains_at({{0, 1, 1, 1, 100}}), 60));
    Metadata no_types = train_meta("SI");
    no_types.erase("form9_df");
    EXPECT_FALSE(create_train_truths(no_types, trains_at({{60, 1, 1, 1, 100}}), 60));
    // A route or train type that the forms do not list fails.
    EXPECT_THROW(create_train_truths(train_meta("SI"), trains_at({{60, 1, 2, 1, 100}}), 60), Error);
    EXPECT_THROW(create_train_truths(train_meta("SI"), trains_at({{60, 1, 1, 3, 100}}), 60), Error);
}

TEST(Form4Truths, ActiveSourcesIncludeBothEnds) {
    Metadata m;
    // Without form4_df there is no result at all. That differs from the empty set below, which
    // means that sources exist but none is active.
    EXPECT_FALSE(create_form4_truths(m, 60));
    m.set("form4_df", MetaValue{number_table("form4_df", {"Segment", "Sub"},
                                             {"sensible_heat_rate", "latent_heat_rate", "source_active",
                                              "source_inactive"},
                                             {{5, 1, 1, 0, 60, 600}, {5, 2, 1, 0, 700, 800}, {7, 1, 1, 0, 0, 10}})});
    // Both ends count as active, so segment 5 is listed at 60 and at 600 but not at 601. It
    // returns at 750 through its second sub, which runs from 700 to 800, so one active sub is
    // enough for a segment.
    const std::pair<double, std::set<int64_t>> cases[] = {{60, {5}}, {600, {5}}, {601, {}}, {5, {7}}, {750, {5}}};
    for (const auto& [t, expected] : cases) EXPECT_EQ(*create_form4_truths(m, t), expected) << t;
}

TEST(SegmentInfo, FlagsOnlySegmentsWithFlows) {
    Metadata m = train_meta("SI");
    // Segment 99 has an active source but no row in the SSA table, so it must not create an entry.
    m.set("form4_df", MetaValue{number_table("form4_df", {"Segment", "Sub"}, {"source_active", "source_inactive"},
                                             {{13, 1, 0, 100}, {99, 1, 0, 100}})});
    // The train covers 50 to 150, which lies inside segment 11, so segment 12 must stay unmarked.
    const SegmentInfo info = create_segment_info(trains_at({{60, 1, 1, 1, 150}}), m, 60);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_TRUE(info.at(11).train_present);
    EXPECT_FALSE(info.at(12).train_present);
    EXPECT_TRUE(info.at(13).active_fire);
    EXPECT_FALSE(info.at(11).active_fire);
    EXPECT_EQ(info.count(99), 0u);
}

}  // namespace
}  // namespace qv
