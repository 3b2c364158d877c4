// Writes the example diagram template for the bundled example report: one page
// with title shapes, flow labels, tunnel segments with fire and train symbols,
// a damper, a fan, a jet fan and a pressure segment, each with its marker row.
//
//   make_demo_template <output.vsdx>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "diagram/page_xml.hpp"

namespace {

using qv::format_shortest;

const char* const kMain = qv::VISIO_MAIN_NS;
const char* const kRel = qv::RELATIONSHIPS_NS;

// Next shape ID, shared by shape() and group(), so that IDs stay unique over the page however deep
// the nesting. It is not reset: building the page a second time in one run would carry on from the
// last number and give different bytes.
int g_next_id = 1;

std::string num(double v) { return format_shortest(v); }
// Name and value go into single-quoted attributes as they come, so neither may hold an apostrophe,
// an ampersand or a less-than sign.
std::string cellv(const std::string& n, const std::string& v) { return "<Cell N='" + n + "' V='" + v + "'/>"; }
std::string cellv(const std::string& n, double v) { return cellv(n, num(v)); }

// Position and size: the pin is the shape's centre, in the parent's coordinates.
std::string xform(double cx, double cy, double w, double h) {
    // The local pin is half the size, given both as a value and as a formula: a width of 0.4
    // writes LocPinX 0.2 with Width*0.5. The formula keeps the pin at the centre when the shape is
    // resized in Visio.
    return cellv("PinX", cx) + cellv("PinY", cy) + cellv("Width", w) + cellv("Height", h) +
           "<Cell N='LocPinX' V='" + num(w / 2) + "' F='Width*0.5'/><Cell N='LocPinY' V='" + num(h / 2) +
           "' F='Height*0.5'/>" + cellv("Angle", 0.0) + cellv("FlipX", "0") + cellv("FlipY", "0");
}

std::string line_style(const std::string& colour, double weight_pt = 1.0, const char* pattern = "1") {
    // Visio stores lengths in inches and a point is 1/72 inch, so a weight of 1.5 is written as
    // about 0.0208.
    return cellv("LineWeight", weight_pt / 72.0) + cellv("LineColor", colour) + cellv("LinePattern", pattern);
}
std::string fill_style(const std::string& colour, const char* pattern = "1") {
    return cellv("FillForegnd", colour) + cellv("FillBkgnd", colour) + cellv("FillPattern", pattern);
}
std::string no_line() { return cellv("LinePattern", "0"); }
std::string no_fill() { return cellv("FillPattern", "0"); }

std::string char_style(double size_pt, const std::string& colour = "#000000", bool bold = false) {
    // Size is converted from points to inches, 9 points giving 0.125. Style is a bit set in which
    // 1 means bold.
    return "<Section N='Character'><Row IX='0'>" + cellv("Font", "Calibri") + cellv("Color", colour) +
           cellv("Size", size_pt / 72.0) + cellv("Style", bold ? "1" : "0") + "</Row></Section>";
}

std::string geometry(const std::vector<std::pair<double, double>>& pts, bool closed_fill) {
    // Points are in the shape's own coordinates, from its lower left corner with y upwards. A
    // filled outline has to repeat its first point at the end, as nothing here closes the path; an
    // open line passes false, which sets NoFill.
    std::string g = "<Section N='Geometry' IX='0'>" + cellv("NoFill", closed_fill ? "0" : "1") + cellv("NoLine", "0") +
                    cellv("NoShow", "0");
    for (size_t i = 0; i < pts.size(); ++i) {
        g += "<Row T='" + std::string(i == 0 ? "MoveTo" : "LineTo") + "' IX='" + std::to_string(i + 1) + "'>" +
             cellv("X", pts[i].first) + cellv("Y", pts[i].second) + "</Row>";
    }
    return g + "</Section>";
}
std::string rect_geometry(double w, double h) { return geometry({{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}}, true); }

std::string marker_row(const std::string& name, const std::string& value) {
    return "<Section N='User'><Row N='" + name + "'>" + cellv("Value", value) +
           "<Cell N='Prompt' V=''/></Row></Section>";
}
std::string marker_rows(const std::vector<std::pair<std::string, std::string>>& rows) {
    // The rows share one User section; calling marker_row() twice would instead write two sections
    // of that name into one shape.
    std::string s = "<Section N='User'>";
    for (const auto& [n, v] : rows) s += "<Row N='" + n + "'>" + cellv("Value", v) + "<Cell N='Prompt' V=''/></Row>";
    return s + "</Section>";
}

// Text goes in without escaping, so it must not contain markup characters. has_text forces a Text
// element even for empty text, as the Title box and the pressure shape need.
std::string shape(const std::string& name, const std::string& body, const std::string& text = {}, bool has_text = false) {
    const int id = g_next_id++;
    std::string s = "<Shape ID='" + std::to_string(id) + "' NameU='" + name + "' Name='" + name + "' Type='Shape'>" + body;
    if (has_text || !text.empty()) s += "<Text>" + text + "</Text>";
    return s + "</Shape>";
}
// Children arrive as finished XML, so they have drawn their IDs before the group draws its own,
// and a group's ID is higher than those of its members. Their positions count from the group's
// lower left corner, not from the page.
std::string group(const std::string& name, double cx, double cy, double w, double h, const std::string& own,
                  const std::vector<std::string>& subs) {
    const int id = g_next_id++;
    std::string s = "<Shape ID='" + std::to_string(id) + "' NameU='" + name + "' Name='" + name + "' Type='Group'>" +
                    xform(cx, cy, w, h) + own + "<Shapes>";
    for (const auto& sub : subs) s += sub;
    return s + "</Shapes></Shape>";
}

// A text box without line or fill.
std::string text_box(const std::string& name, double cx, double cy, double w, double h, const std::string& text,
                     double size_pt = 9, bool bold = false) {
    return shape(name, xform(cx, cy, w, h) + no_line() + no_fill() + char_style(size_pt, "#000000", bold) +
                           rect_geometry(w, h),
                 text, true);
}

// A horizontal arrow line through the middle of its box.
std::string arrow_line(const std::string& name, double cx, double cy, double w, const std::string& colour,
                       const char* end, const char* begin) {
    // The box is 0.1 high and the line runs at 0.05 from left to right, so the end arrow is the
    // right tip and the begin arrow the left one. Mind the parameter order, end before begin: "5",
    // "0" points right as in Arrow_positive, "0", "5" points left as in Arrow_negative.
    const double h = 0.1;
    return shape(name, xform(cx, cy, w, h) + line_style(colour, 1.5) + cellv("EndArrow", end) +
                           cellv("BeginArrow", begin) + cellv("EndArrowSize", "2") + cellv("BeginArrowSize", "2") +
                           geometry({{0, h / 2}, {w, h / 2}}, false));
}

// A tunnel segment: outline, flow arrow, airflow text, fire and train symbols
// (without lines, so that a transparent fill hides them).
std::string tunnel_segment(int seg, const std::string& title, double x0, double x1, double y) {
    // Segment 1 from 0.5 to 3.0 gets a width of 2.5 and a centre at 1.75. With y at 4.0 the group
    // covers 3.55 to 4.45, the tube in its middle at 0.45 from the bottom.
    const double w = x1 - x0, h = 0.9;
    // Inside the group the airflow text lies below the tube and the symbols above it. Fire ends at
    // 0.36 from the left and the train starts at half the width less 0.3, which is 0.5 in the
    // narrowest segment (1.6); below a width of 1.32 the two would overlap. The label is a
    // separate page shape at y - 0.6, just under the group, so the returned text holds two sibling
    // shapes.
    return group("Segment " + std::to_string(seg), (x0 + x1) / 2, y, w, h, marker_row("Tunnel_Segment_GL01", std::to_string(seg)),
                 {shape("Tube", xform(w / 2, 0.45, w, 0.36) + line_style("#404040", 1.0) + fill_style("#e7e6e6") +
                                    rect_geometry(w, 0.36)),
                  arrow_line("Arrow_GL02", w / 2, 0.45, w - 0.3, "#1f4e79", "5", "0"),
                  text_box("airflow_text_GL02", w / 2, 0.12, 1.0, 0.22, "Airflow?", 9, true),
                  shape("Fire", xform(0.25, 0.78, 0.22, 0.22) + no_line() + fill_style("#ff0000") +
                                    cellv("FillForegndTrans", "0") + cellv("FillBkgndTrans", "0") +
                                    geometry({{0, 0}, {0.22, 0}, {0.11, 0.22}, {0, 0}}, true)),
                  shape("Train", xform(w / 2, 0.78, 0.6, 0.16) + no_line() + fill_style("#0070c0") +
                                     cellv("FillForegndTrans", "0") + cellv("FillBkgndTrans", "0") +
                                     rect_geometry(0.6, 0.16)),
                  text_box("Title", w / 2, 0.78, w, 0.2, "", 7)}) +
           text_box("Segment label " + std::to_string(seg), (x0 + x1) / 2, y - 0.6, w, 0.2,
                    "Segment " + std::to_string(seg) + " " + title, 7);
}

// The strings are joined in the order they are pushed, and Visio draws later shapes over earlier
// ones, so a shaft has to precede the fan or damper that sits on it. Coordinates are inches from
// the lower left corner of the 11 by 8.5 page set in pages_xml().
std::string page_contents() {
    std::vector<std::string> s;
    // Titles.
    s.push_back(text_box("Heading", 5.5, 8.05, 9.0, 0.35, "Twin portal tunnel with one station", 16, true));
    // Caption and value are separate shapes, so replacing the text of GL01_SimNam leaves its
    // caption alone.
    s.push_back(text_box("Caption name", 1.1, 7.6, 1.2, 0.25, "Simulation:", 9));
    s.push_back(text_box("GL01_SimNam", 2.7, 7.6, 2.0, 0.25, "name", 9, true));
    s.push_back(text_box("Caption file time", 4.6, 7.6, 1.2, 0.25, "Output written:", 9));
    s.push_back(text_box("GL01_FileTime", 6.2, 7.6, 2.0, 0.25, "date", 9, true));
    s.push_back(text_box("Caption time", 8.2, 7.6, 1.4, 0.25, "Simulation time (s):", 9));
    s.push_back(text_box("GL01_SimTime", 9.5, 7.6, 1.0, 0.25, "0.0", 9, true));

    // Tunnel line: segments 1, 2, 3 (station) and 5.
    const double y = 4.0;
    // A segment starts where the one before it ends (3.0, 4.6, 6.8), so moving a border means
    // changing two calls. Shaft 102 stands on the border at 4.6 and has to move with it.
    s.push_back(tunnel_segment(1, "West portal", 0.5, 3.0, y));
    s.push_back(tunnel_segment(2, "To fan shaft", 3.0, 4.6, y));
    s.push_back(tunnel_segment(3, "Station", 4.6, 6.8, y));
    s.push_back(tunnel_segment(5, "To east portal", 6.8, 10.5, y));

    // Fan shaft 102 at the end of segment 2, with the fan. The centre line starts
    // at the top: an arrowhead at its beginning points out of the tunnel (exhaust).
    s.push_back(shape("Shaft 102", xform(4.6, 5.2, 0.4, 1.5) + line_style("#404040") + fill_style("#e7e6e6") +
                                       rect_geometry(0.4, 1.5)));
    // The blades form a group of their own, so a fill set on them does not touch the centre line,
    // which carries the arrowheads. That line is drawn from y 0.9 down to 0: the BeginArrow of
    // fan_exhaust sits at its top, the EndArrow of fan_supply at its bottom, pointing into the
    // tunnel. Reversing the two points would swap what the arrows say.
    s.push_back(group("Fan 102", 4.6, 5.3, 0.9, 0.9, marker_row("Fan_Segment", "102"),
                      {group("Fan_Blades", 0.45, 0.45, 0.9, 0.9, "",
                             {shape("Blade upper", xform(0.45, 0.65, 0.5, 0.25) + line_style("#000000") +
                                                       fill_style("#ffffff") +
                                                       geometry({{0, 0}, {0.5, 0}, {0.25, 0.25}, {0, 0}}, true)),
                              shape("Blade lower", xform(0.45, 0.25, 0.5, 0.25) + line_style("#000000") +
                                                       fill_style("#ffffff") +
                                                       geometry({{0, 0.25}, {0.5, 0.25}, {0.25, 0}, {0, 0.25}}, true))}),
                       shape("Fan_center_line", xform(0.45, 0.45, 0.1, 0.9) + line_style("#000000", 1.5) +
                                                    cellv("BeginArrow", "0") + cellv("EndArrow", "0") +
                                                    cellv("BeginArrowSize", "2") + cellv("EndArrowSize", "2") +
                                                    geometry({{0.05, 0.9}, {0.05, 0}}, false))}));
    s.push_back(text_box("Fan label", 5.45, 5.9, 1.2, 0.2, "Fan shaft 102", 7));

    // Relief shaft 104 over the station, with its damper.
    s.push_back(shape("Shaft 104", xform(6.2, 5.0, 0.4, 1.1) + line_style("#404040") + fill_style("#e7e6e6") +
                                       rect_geometry(0.4, 1.1)));
    // The damper blades are open lines without fill, so their look hangs on the line colour, which
    // is what the damper tables set. The position text is centred at -0.15, under the group's
    // lower edge: members may lie outside the group's box, and on the page this is y 4.65. STATUS?
    // is also the text that damper_settings() maps to the unknown style.
    s.push_back(group("Damper 104", 6.2, 5.1, 0.8, 0.6, marker_row("Damper_Segment", "104"),
                      {group("Damper_Closed_Lines", 0.4, 0.3, 0.6, 0.4, "",
                             {shape("Blade 1", xform(0.3, 0.3, 0.6, 0.1) + line_style("#000000", 2.0) +
                                                   geometry({{0, 0.05}, {0.6, 0.05}}, false)),
                              shape("Blade 2", xform(0.3, 0.1, 0.6, 0.1) + line_style("#000000", 2.0) +
                                                   geometry({{0, 0.05}, {0.6, 0.05}}, false))}),
                       text_box("GL01_Damper_Position", 0.4, -0.15, 0.8, 0.2, "STATUS?", 7, true)}));
    s.push_back(text_box("Damper label", 6.2, 5.8, 1.4, 0.2, "Relief shaft 104", 7));

    // Jet fan in segment 5.
    s.push_back(group("Jet fan 5", 8.6, 2.9, 1.2, 0.6, marker_row("Jet_Fan_Segment", "5"),
                      {shape("jet_fan_outter_shell", xform(0.6, 0.3, 0.8, 0.3) + line_style("#000000") +
                                                         fill_style("#ffffff") + rect_geometry(0.8, 0.3)),
                       arrow_line("Arrow_positive", 0.6, 0.55, 0.8, "#000000", "5", "0"),
                       arrow_line("Arrow_negative", 0.6, 0.05, 0.8, "#ffffff", "0", "5")}));
    s.push_back(text_box("Jet fan label", 8.6, 2.45, 1.4, 0.2, "Jet fans, segment 5", 7));

    // Fixed pressure of segment 2 (shown for SI outputs with a form 3 pressure).
    s.push_back(shape("Pressure 2",
                      xform(3.8, 2.9, 0.9, 0.5) + line_style("#ffffff") + fill_style("#ffc000", "0") +
                          char_style(8) + marker_row("Pressure_Segment", "2") +
                          geometry({{0, 0.1}, {0.6, 0.1}, {0.6, 0}, {0.9, 0.25}, {0.6, 0.5}, {0.6, 0.4}, {0, 0.4}, {0, 0.1}}, true),
                      "", true));

    // Flow labels.
    s.push_back(group("Airflow label 1", 1.75, 1.9, 1.4, 0.6, marker_row("Airflow_GL02", "1"),
                      {arrow_line("Arrow_GL02", 0.7, 0.45, 1.2, "#1f4e79", "5", "0"),
                       text_box("airflow_text_GL02", 0.7, 0.15, 1.4, 0.25, "Airflow?", 9, true)}));
    s.push_back(text_box("Airflow caption", 1.75, 1.45, 1.8, 0.2, "Airflow, segment 1", 7));
    s.push_back(group("Velocity label 3", 3.8, 1.9, 1.4, 0.6, marker_row("Velocity_GL02", "3"),
                      {arrow_line("Arrow_GL02", 0.7, 0.45, 1.2, "#1f4e79", "5", "0"),
                       text_box("velocity_text_GL02", 0.7, 0.15, 1.4, 0.25, "Velocity?", 9, true)}));
    s.push_back(text_box("Velocity caption", 3.8, 1.45, 1.8, 0.2, "Velocity, segment 3", 7));
    // A subsegment needs two markers, segment 3 and subsegment 2, hence marker_rows(). The arrow
    // and the four texts stack down from 1.1 to 0.14 in a group 1.2 high, whose lower edge at page
    // y 1.1 leaves room for the caption at 0.95.
    s.push_back(group("Temperature label 3-2", 6.4, 1.7, 2.0, 1.2,
                      marker_rows({{"Temperature_seg_GL02", "3"}, {"temperature_sub_GL02", "2"}}),
                      {arrow_line("Arrow_GL02", 1.0, 1.1, 1.6, "#1f4e79", "5", "0"),
                       text_box("airflow_text_GL02", 1.0, 0.85, 2.0, 0.2, "Airflow?", 8, true),
                       text_box("air_temp_text_GL02", 1.0, 0.6, 2.0, 0.2, "Air Temp?", 8),
                       text_box("wall_temp_text_GL02", 1.0, 0.37, 2.0, 0.2, "Wall Temp?", 8),
                       text_box("actual_airflow_text_GL02", 1.0, 0.14, 2.0, 0.2, "Actual Flow?", 8)}));
    s.push_back(text_box("Temperature caption", 6.4, 0.95, 2.4, 0.2,
                         "Segment 3, subsegment 2: airflow, air, wall, actual flow", 7));

    std::string out = std::string("<?xml version='1.0' encoding='utf-8' ?><PageContents xmlns='") + kMain +
                      "' xmlns:r='" + kRel + "' xml:space='preserve'><Shapes>";
    for (const auto& x : s) out += x;
    return out + "</Shapes></PageContents>";
}

// A package reader finds the type of a part here: by extension for .rels and plain .xml, by
// Override for the parts named. Part names start with a slash, the archive member names in main()
// do not. A new part needs its type here, a relationship that leads to it and a line in the member
// list.
const char* kContentTypes =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
    "<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>"
    "<Default Extension='xml' ContentType='application/xml'/>"
    "<Override PartName='/visio/document.xml' ContentType='application/vnd.ms-visio.drawing.main+xml'/>"
    "<Override PartName='/visio/pages/pages.xml' ContentType='application/vnd.ms-visio.pages+xml'/>"
    "<Override PartName='/visio/pages/page1.xml' ContentType='application/vnd.ms-visio.page+xml'/>"
    "<Override PartName='/visio/windows.xml' ContentType='application/vnd.ms-visio.windows+xml'/>"
    "<Override PartName='/docProps/core.xml' ContentType='application/vnd.openxmlformats-package.core-properties+xml'/>"
    "<Override PartName='/docProps/app.xml' "
    "ContentType='application/vnd.openxmlformats-officedocument.extended-properties+xml'/>"
    "</Types>";

// Entry point of the package: a reader follows the first relationship to the drawing. Targets
// resolve against the package root, and an Id has to be unique within its own relationship part
// only, so rId1 appears again in the others.
const char* kRootRels =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
    "<Relationship Id='rId1' Type='http://schemas.microsoft.com/visio/2010/relationships/document' "
    "Target='visio/document.xml'/>"
    "<Relationship Id='rId2' Type='http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties' "
    "Target='docProps/core.xml'/>"
    "<Relationship Id='rId3' "
    "Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties' "
    "Target='docProps/app.xml'/>"
    "</Relationships>";

const char* kApp =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<Properties xmlns='http://schemas.openxmlformats.org/officeDocument/2006/extended-properties'>"
    "<Application>Quenvale example template</Application><Template></Template></Properties>";

// No created or modified time is written, so this part stays the same from run to run, in line
// with the fixed member date.
const char* kCore =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<cp:coreProperties xmlns:cp='http://schemas.openxmlformats.org/package/2006/metadata/core-properties' "
    "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Example diagram template</dc:title>"
    "<dc:creator>Quenvale</dc:creator></cp:coreProperties>";

std::string document_xml() {
    // The weight 0.0104 is 0.75/72 inch and the size 0.1111 is 8/72, so 0.75 and 8 points. The
    // single style sheet has ID 0, which the default styles in DocumentSettings and the PageSheet
    // in pages_xml() refer to; renumbering it means changing those too.
    const std::string style_cells = cellv("LineWeight", 0.01041666666666667) + cellv("LineColor", "#000000") +
                                    cellv("LinePattern", "1") + cellv("FillForegnd", "#ffffff") +
                                    cellv("FillBkgnd", "#ffffff") + cellv("FillPattern", "1") +
                                    cellv("BeginArrow", "0") + cellv("EndArrow", "0") +
                                    cellv("VerticalAlign", "1") + cellv("LeftMargin", 0.02) +
                                    cellv("RightMargin", 0.02) + cellv("TopMargin", 0.02) + cellv("BottomMargin", 0.02) +
                                    "<Section N='Character'><Row IX='0'>" + cellv("Font", "Calibri") +
                                    cellv("Color", "#000000") + cellv("Size", 0.1111111111111111) +
                                    "</Row></Section><Section N='Paragraph'><Row IX='0'>" +
                                    cellv("HorzAlign", "1") + "</Row></Section>";
    return std::string("<?xml version='1.0' encoding='utf-8' ?><VisioDocument xmlns='") + kMain + "' xmlns:r='" +
           kRel + "' xml:space='preserve'><DocumentSettings TopPage='0' DefaultTextStyle='0' DefaultLineStyle='0' "
           "DefaultFillStyle='0' DefaultGuideStyle='0'/><Colors/><FaceNames><FaceName NameU='Calibri' "
           "UnicodeRanges='-536859905 -1073732485 9 0' CharSets='536871423 0' Panose='2 15 5 2 2 2 4 3 2 4' "
           "Flags='325'/></FaceNames><StyleSheets><StyleSheet ID='0' NameU='No Style' Name='No Style'>" +
           style_cells + "</StyleSheet></StyleSheets></VisioDocument>";
}

std::string document_rels() {
    // These relationships belong to visio/document.xml, so the targets are relative to the visio
    // folder.
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
           "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
           "<Relationship Id='rId1' Type='http://schemas.microsoft.com/visio/2010/relationships/pages' "
           "Target='pages/pages.xml'/>"
           "<Relationship Id='rId2' Type='http://schemas.microsoft.com/visio/2010/relationships/windows' "
           "Target='windows.xml'/></Relationships>";
}

std::string windows_xml() {
    // The view centre 5.5, 4.25 is the middle of the 11 by 8.5 page, and Page 0 is the page's ID
    // in pages_xml(); both have to follow a change there.
    return std::string("<?xml version='1.0' encoding='utf-8' ?><Windows ClientWidth='1600' ClientHeight='900' "
                       "xmlns='") +
           kMain + "' xmlns:r='" + kRel +
           "' xml:space='preserve'><Window ID='0' WindowType='Drawing' WindowState='1073741824' "
           "ClientWidth='1600' ClientHeight='900' Page='0' ViewScale='-1' ViewCenterX='5.5' ViewCenterY='4.25'/>"
           "</Windows>";
}

std::string pages_xml() {
    // The r:id on Rel is looked up in kPagesRels, which leads to page1.xml. Page scale and drawing
    // scale are both 1, so a coordinate of 1.0 is one inch on paper.
    return std::string("<?xml version='1.0' encoding='utf-8' ?><Pages xmlns='") + kMain + "' xmlns:r='" + kRel +
           "' xml:space='preserve'><Page ID='0' NameU='Network' Name='Network'><PageSheet LineStyle='0' "
           "FillStyle='0' TextStyle='0'>" +
           cellv("PageWidth", 11.0) + cellv("PageHeight", 8.5) + cellv("PageScale", 1.0) + cellv("DrawingScale", 1.0) +
           cellv("DrawingSizeType", "0") + cellv("DrawingScaleType", "0") + cellv("PrintPageOrientation", "2") +
           "</PageSheet><Rel r:id='rId1'/></Page></Pages>";
}

const char* kPagesRels =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
    "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
    "<Relationship Id='rId1' Type='http://schemas.microsoft.com/visio/2010/relationships/page' Target='page1.xml'/>"
    "</Relationships>";

// Fixed member date (1980-01-01 00:00) so that the template's bytes do not depend on when it was made.
constexpr uLong kDosDate = (0u << 25) | (1u << 21) | (1u << 16);

// Stores one part as a deflated member and reports success. On failure it just returns, so the
// caller has to close the archive in either case.
bool add_member(zipFile z, const std::string& name, const std::string& bytes) {
    zip_fileinfo zi{};
    zi.dosDate = kDosDate;
    // The negative window size asks for raw deflate, the form ZIP uses, without a zlib header. The
    // null password leaves the member unencrypted, so the checksum that follows it is a plain 0.
    if (zipOpenNewFileInZip4_64(z, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 45, 0, 0) != ZIP_OK)
        return false;
    if (zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK) return false;
    return zipCloseFileInZip(z) == ZIP_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_template <output.vsdx>\n");
        return 2;
    }
    const std::string target = argv[1];
    try {
        // The archive is written to a temporary path, and commit() is reached only after it closed
        // without error. Being declared inside the try block, the AtomicFile is destroyed before
        // the handler prints its message.
        qv::AtomicFile file(target);
        zipFile z = zipOpen64(file.temp_path().c_str(), APPEND_STATUS_CREATE);
        if (!z) throw qv::Error("cannot create " + file.temp_path());
        // Names must agree with the Override entries and the relationship targets, or a reader
        // will not find the part. page_contents() is called once, here, so the shape IDs start at
        // 1.
        const std::vector<std::pair<std::string, std::string>> members{
            {"[Content_Types].xml", kContentTypes},
            {"_rels/.rels", kRootRels},
            {"docProps/app.xml", kApp},
            {"docProps/core.xml", kCore},
            {"visio/document.xml", document_xml()},
            {"visio/_rels/document.xml.rels", document_rels()},
            {"visio/windows.xml", windows_xml()},
            {"visio/pages/pages.xml", pages_xml()},
            {"visio/pages/_rels/pages.xml.rels", kPagesRels},
            {"visio/pages/page1.xml", page_contents()},
        };
        bool ok = true;
        // The test of ok comes first, so that after a failure no further member is written.
        for (const auto& [name, bytes] : members) ok = ok && add_member(z, name, bytes);
        // zipClose stands on the left so that it runs even after a failed member; with ok in
        // front, the && would skip it and leave the archive open. It also writes the central
        // directory, without which the file is no ZIP, so it has to precede commit().
        ok = zipClose(z, nullptr) == ZIP_OK && ok;
        if (!ok) throw qv::Error("cannot write " + file.temp_path());
        file.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo_template: %s\n", e.what());
        return 1;
    }
    return 0;
}
