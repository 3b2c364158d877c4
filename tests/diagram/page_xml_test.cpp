// Page XML: namespace bindings, serialising, and the four editing primitives.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "diagram/page_xml.hpp"
#include "diagram_fixtures.hpp"

namespace qv {
namespace {

using test::fragment;
using test::raw;

struct TextCase {
    const char* what;
    const char* before;
    const char* value;
    const char* after;
};

TEST(GL02Text, ReplacesOnlyTheLeadingText) {
    const TextCase cases[] = {
        {"plain text", "<Shape><Text>old</Text></Shape>", "new", "<Shape><Text>new</Text></Shape>"},
        {"marker first keeps marker and old text", "<Shape><Text><cp IX='0'/>old</Text></Shape>", "12.3",
         "<Shape><Text>12.3<cp IX=\"0\"/>old</Text></Shape>"},
        {"text before a marker", "<Shape><Text>lead<cp IX='0'/>tail<pp IX='0'/>x</Text></Shape>", "v",
         "<Shape><Text>v<cp IX=\"0\"/>tail<pp IX=\"0\"/>x</Text></Shape>"},
        {"empty value", "<Shape><Text>old<cp IX='0'/>tail</Text></Shape>", "",
         "<Shape><Text><cp IX=\"0\"/>tail</Text></Shape>"},
        {"no Text: appended last", "<Shape><Cell N='A'/><Shapes/></Shape>", "t",
         "<Shape><Cell N=\"A\"/><Shapes/><Text>t</Text></Shape>"},
        {"own Text preferred over sub-shape Text",
         "<Shape><Shapes><Shape><Text>a</Text></Shape></Shapes><Text>b</Text></Shape>", "n",
         "<Shape><Shapes><Shape><Text>a</Text></Shape></Shapes><Text>n</Text></Shape>"},
        {"first Text below when the shape has none",
         "<Shape><Shapes><Shape><Text>a</Text></Shape><Shape><Text>b</Text></Shape></Shapes></Shape>", "n",
         "<Shape><Shapes><Shape><Text>n</Text></Shape><Shape><Text>b</Text></Shape></Shapes></Shape>"},
        {"line break kept", "<Shape><Text/></Shape>", "250\nPA", "<Shape><Text>250\nPA</Text></Shape>"},
    };
    for (const auto& c : cases) {
        PageTree doc = fragment(c.before);
        GL02_text(c.value, doc->first_child());
        EXPECT_EQ(raw(doc->first_child()), c.after) << c.what;
    }
    GL02_text("x", pugi::xml_node());  // a missing shape is left alone
}

struct CellCase {
    const char* what;
    const char* before;
    CellValues cells;
    const char* after;
};

TEST(UpdateShape, SetsValuesInTheNamedSubShape) {
    const CellCase cases[] = {
        {"value replaced, formula kept",
         "<Shape><Shapes><Shape Name='Arrow_GL02'><Cell N='EndArrow' V='0' F='Inh'/></Shape></Shapes></Shape>",
         {{"EndArrow", "5"}},
         "<Shape><Shapes><Shape Name=\"Arrow_GL02\"><Cell N=\"EndArrow\" V=\"5\" F=\"Inh\"/></Shape></Shapes></Shape>"},
        {"missing cells appended in order",
         "<Shape><Shapes><Shape Name='Arrow_GL02'><Shapes/></Shape></Shapes></Shape>",
         {{"EndArrow", "5"}, {"BeginArrow", "0"}},
         "<Shape><Shapes><Shape Name=\"Arrow_GL02\"><Shapes/><Cell N=\"EndArrow\" V=\"5\"/><Cell N=\"BeginArrow\" "
         "V=\"0\"/></Shape></Shapes></Shape>"},
        {"absent sub-shape: nothing", "<Shape><Cell N='EndArrow' V='0'/></Shape>", {{"EndArrow", "5"}},
         "<Shape><Cell N=\"EndArrow\" V=\"0\"/></Shape>"},
        {"first cell in document order, nested ones included",
         "<Shape><Shapes><Shape Name='Fire'><Section N='X'><Row><Cell N='FillBkgndTrans' V='0'/></Row></Section>"
         "<Cell N='FillBkgndTrans' V='0'/></Shape></Shapes></Shape>",
         {{"FillBkgndTrans", "1"}},
         "<Shape><Shapes><Shape Name=\"Fire\"><Section N=\"X\"><Row><Cell N=\"FillBkgndTrans\" V=\"1\"/></Row>"
         "</Section><Cell N=\"FillBkgndTrans\" V=\"0\"/></Shape></Shapes></Shape>"},
    };
    for (const auto& c : cases) {
        PageTree doc = fragment(c.before);
        const std::string name = c.what[0] == 'f' ? "Fire" : "Arrow_GL02";
        update_shape(doc->first_child(), name, c.cells);
        EXPECT_EQ(raw(doc->first_child()), c.after) << c.what;
    }
}

TEST(UpdateShapeGL01, ValueAndFormulaOfANewCellShareOneCell) {
    const CellCase cases[] = {
        {"new cell holds both", "<Shape/>", {{"LineColor_V", "#000000"}, {"LineColor_F", "THEMEGUARD(RGB(0,0,0))"}},
         "<Shape><Cell N=\"LineColor\" V=\"#000000\" F=\"THEMEGUARD(RGB(0,0,0))\"/></Shape>"},
        {"existing cell: other attributes kept", "<Shape><Cell N='FillForegnd' V='#123456' U='COLOR'/></Shape>",
         {{"FillForegnd_F", "THEMEGUARD(RGB(0,176,80))"}},
         "<Shape><Cell N=\"FillForegnd\" V=\"#123456\" U=\"COLOR\" F=\"THEMEGUARD(RGB(0,176,80))\"/></Shape>"},
        {"cell names with underscores", "<Shape/>", {{"My_Cell_V", "1"}}, "<Shape><Cell N=\"My_Cell\" V=\"1\"/></Shape>"},
    };
    for (const auto& c : cases) {
        PageTree doc = fragment(c.before);
        update_shape_GL01(doc->first_child(), c.cells);
        EXPECT_EQ(raw(doc->first_child()), c.after) << c.what;
    }
}

TEST(AddOrUpdateSection, FindsOrCreatesSectionRowAndCell) {
    const CellValues color{{"N", "Color"}, {"V", "#000000"}, {"F", "THEMEGUARD(RGB(0,0,0))"}};
    const CellCase cases[] = {
        {"all created", "<Shape><Text>x</Text></Shape>", color,
         "<Shape><Text>x</Text><Section N=\"Character\"><Row IX=\"0\"><Cell N=\"Color\" V=\"#000000\" "
         "F=\"THEMEGUARD(RGB(0,0,0))\"/></Row></Section></Shape>"},
        {"cell added to existing row",
         "<Shape><Section N='Character'><Row IX='1'/><Row IX='0'><Cell N='Size' V='0.1'/></Row></Section></Shape>",
         color,
         "<Shape><Section N=\"Character\"><Row IX=\"1\"/><Row IX=\"0\"><Cell N=\"Size\" V=\"0.1\"/><Cell "
         "N=\"Color\" V=\"#000000\" F=\"THEMEGUARD(RGB(0,0,0))\"/></Row></Section></Shape>"},
        {"existing cell updated, other attributes kept",
         "<Shape><Section N='Character'><Row IX='0'><Cell N='Color' V='#feffff' U='COLOR'/></Row></Section></Shape>",
         color,
         "<Shape><Section N=\"Character\"><Row IX=\"0\"><Cell N=\"Color\" V=\"#000000\" U=\"COLOR\" "
         "F=\"THEMEGUARD(RGB(0,0,0))\"/></Row></Section></Shape>"},
        {"a sub-shape's section is not the shape's own",
         "<Shape><Shapes><Shape><Section N='Character'><Row IX='0'/></Section></Shape></Shapes></Shape>", color,
         "<Shape><Shapes><Shape><Section N=\"Character\"><Row IX=\"0\"/></Section></Shape></Shapes><Section "
         "N=\"Character\"><Row IX=\"0\"><Cell N=\"Color\" V=\"#000000\" F=\"THEMEGUARD(RGB(0,0,0))\"/></Row>"
         "</Section></Shape>"},
    };
    for (const auto& c : cases) {
        PageTree doc = fragment(c.before);
        add_or_update_section(doc->first_child(), "Character", "0", c.cells);
        EXPECT_EQ(raw(doc->first_child()), c.after) << c.what;
    }
}

TEST(PageXml, BindsTheMainNamespaceAsDefaultAndRelationshipsAsR) {
    const std::string in =
        "<?xml version='1.0' encoding='utf-8' standalone='yes'?>"
        "<v:Pages xmlns:v='http://schemas.microsoft.com/office/visio/2012/main' "
        "xmlns:rel='http://schemas.openxmlformats.org/officeDocument/2006/relationships' xml:space='preserve'>"
        "<v:Page ID='0' Name='Plan'><v:Rel rel:id='rId1'/></v:Page></v:Pages>";
    PageTree doc = parse_page(in);
    EXPECT_EQ(serialise_page(*doc),
              "<?xml version='1.0' encoding='utf-8'?>\n"
              "<Pages xmlns=\"http://schemas.microsoft.com/office/visio/2012/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" xml:space=\"preserve\">"
              "<Page ID=\"0\" Name=\"Plan\"><Rel r:id=\"rId1\" /></Page></Pages>");
}

TEST(PageXml, ElementsOfOtherNamespacesAreNotTakenForPageElements) {
    PageTree doc = parse_page(test::page_xml("<Shape Name='S'><Extra xmlns='urn:other'><Text>x</Text></Extra></Shape>"));
    GL02_text("new", test::named(*doc, "S"));
    const std::string out = serialise_page(*doc);
    EXPECT_NE(out.find("<ns2:Text xmlns:ns2=\"urn:other\">x</ns2:Text>"), std::string::npos) << out;
    EXPECT_NE(out.find("</ns1:Extra><Text>new</Text></Shape>"), std::string::npos) << out;
}

TEST(PageXml, AddedElementsAreFoundByLaterLookups) {
    PageTree doc = parse_page(test::page_xml(test::shape("S")));
    pugi::xml_node s = test::named(*doc, "S");
    update_shape_GL01(s, {{"LineColor_V", "#ffffff"}});
    EXPECT_EQ(find_descendant(s, "Cell", "N", "LineColor").attribute("V").value(), std::string("#ffffff"));
    const std::string out = serialise_page(*doc);
    EXPECT_NE(out.find("<Cell N=\"LineColor\" V=\"#ffffff\" />"), std::string::npos);
    EXPECT_EQ(out.find("ns0:"), std::string::npos);
}

TEST(PageXml, EscapesWhatMustNotChangeOnReading) {
    const std::string in = test::page_xml(
        "<Shape Name='a&amp;b' Q='x&#13;&#10;y&quot;'><Text>1 &lt; 2 &amp; 3 &gt; 0\r\n&#13;end</Text></Shape>");
    PageTree doc = parse_page(in);
    const std::string out = serialise_page(*doc);
    EXPECT_NE(out.find("Name=\"a&amp;b\" Q=\"x&#13;&#10;y&quot;\""), std::string::npos) << out;
    EXPECT_NE(out.find("<Text>1 &lt; 2 &amp; 3 &gt; 0\n&#13;end</Text>"), std::string::npos) << out;
    // What we write reads back to the same tree.
    PageTree again = parse_page(out);
    EXPECT_EQ(serialise_page(*again), out);
}

TEST(PageXml, MalformedPageIsAnError) {
    EXPECT_THROW(parse_page("<PageContents><Shapes></PageContents>", "visio/pages/page1.xml"), Error);
    EXPECT_THROW(parse_page(""), Error);
}

TEST(FormatOneDecimal, RoundsToOneDecimal) {
    const std::pair<double, const char*> cases[] = {
        {12, "12.0"}, {12.34, "12.3"}, {-12.34, "-12.3"}, {0, "0.0"}, {0.05, "0.1"}, {99.96, "100.0"}, {1234567.25, "1234567.2"}};
    for (const auto& [v, s] : cases) EXPECT_EQ(format_one_decimal(v), s) << v;
}

}  // namespace
}  // namespace qv
