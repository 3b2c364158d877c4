// Page XML: namespace bindings, serialising, and the four editing primitives.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "diagram/page_xml.hpp"
#include "diagram_fixtures.hpp"

namespace qv {
namespace {

using test::fragment;
using test::raw;

// One edit of a Text element: the fragment before, the value to write and the exact result.
// Fragments may use single quotes, but the result is compared with double quotes and no space
// before "/>".
struct TextCase {
    const char* what;
    const char* before;
    const char* value;
    const char* after;
};

// The new value replaces only what stands before the first child element of the Text. Markers and
// the text after them stay, since they carry formatting for the rest of the label.
TEST(GL02Text, ReplacesOnlyTheLeadingText) {
    // For "lead<cp/>tail<pp/>x" and the value "v", only "lead" goes, which leaves
    // "v<cp/>tail<pp/>x". The Text is looked for among the shape's own children first, then
    // anywhere below it, and is appended as the last child when there is none.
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
        // Each case parses its own fragment, because the edit changes the tree in place.
        PageTree doc = fragment(c.before);
        GL02_text(c.value, doc->first_child());
        EXPECT_EQ(raw(doc->first_child()), c.after) << c.what;
    }
    GL02_text("x", pugi::xml_node());  // a missing shape is left alone
}

// Shared by three tests that read the pairs in cells differently. For update_shape a key is a cell
// name, for update_shape_GL01 it is a cell name with _V or _F at the end, and for
// add_or_update_section it is an attribute name of a single cell.
struct CellCase {
    const char* what;
    const char* before;
    CellValues cells;
    const char* after;
};

TEST(UpdateShape, SetsValuesInTheNamedSubShape) {
    // Only V is written, so an existing formula in F stays. Cells that do not exist are added at
    // the end of the sub-shape in the order given, and an absent sub-shape is skipped without an
    // error. In the last case the cell inside the Section comes first in the document, so that one
    // changes and the direct child keeps 0.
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
        // The sub-shape name depends on the first letter of the description: only "first cell in
        // document order" selects Fire. A new case whose description begins with "f" would look
        // for Fire too.
        const std::string name = c.what[0] == 'f' ? "Fire" : "Arrow_GL02";
        update_shape(doc->first_child(), name, c.cells);
        EXPECT_EQ(raw(doc->first_child()), c.after) << c.what;
    }
}

TEST(UpdateShapeGL01, ValueAndFormulaOfANewCellShareOneCell) {
    // The last two characters of a key choose the attribute and the rest is the cell name, so
    // "My_Cell_V" sets V on My_Cell. LineColor_V and LineColor_F must end up on one Cell, which
    // means the second key has to find the cell that the first one created.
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
        // The shape itself is styled here, with no sub-shape name as in update_shape.
        update_shape_GL01(doc->first_child(), c.cells);
        EXPECT_EQ(raw(doc->first_child()), c.after) << c.what;
    }
}

TEST(AddOrUpdateSection, FindsOrCreatesSectionRowAndCell) {
    // These pairs describe one cell: N selects it, and V and F are written to it.
    const CellValues color{{"N", "Color"}, {"V", "#000000"}, {"F", "THEMEGUARD(RGB(0,0,0))"}};
    // The row is found by its IX value and not by position, so in the second case Row 1 stays
    // empty although it comes first. In an existing cell V is replaced where it stands, U is kept,
    // and F is added after it. Sections of nested shapes do not count as the shape's own.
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
    // The input binds the main namespace to the prefix v and relationships to rel. The tree must
    // not depend on such choices, so the output uses no prefix for the first and r for the second.
    const std::string in =
        "<?xml version='1.0' encoding='utf-8' standalone='yes'?>"
        "<v:Pages xmlns:v='http://schemas.microsoft.com/office/visio/2012/main' "
        "xmlns:rel='http://schemas.openxmlformats.org/officeDocument/2006/relationships' xml:space='preserve'>"
        "<v:Page ID='0' Name='Plan'><v:Rel rel:id='rId1'/></v:Page></v:Pages>";
    PageTree doc = parse_page(in);
    // The whole text is compared, including the newline after the declaration, the dropped
    // standalone attribute and the space before "/>".
    EXPECT_EQ(serialise_page(*doc),
              "<?xml version='1.0' encoding='utf-8'?>\n"
              "<Pages xmlns=\"http://schemas.microsoft.com/office/visio/2012/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" xml:space=\"preserve\">"
              "<Page ID=\"0\" Name=\"Plan\"><Rel r:id=\"rId1\" /></Page></Pages>");
}

TEST(PageXml, ElementsOfOtherNamespacesAreNotTakenForPageElements) {
    // Extra resets the default namespace, so the Text inside it has the familiar name but belongs
    // to urn:other.
    PageTree doc = parse_page(test::page_xml("<Shape Name='S'><Extra xmlns='urn:other'><Text>x</Text></Extra></Shape>"));
    // The shape has no Text of its own, and the foreign one must not be picked as the first Text
    // below it, so a new element is appended.
    GL02_text("new", test::named(*doc, "S"));
    const std::string out = serialise_page(*doc);
    // The foreign elements are written with numbered prefixes, ns1 for Extra and ns2 for its Text,
    // so they cannot be read back as elements of the main namespace.
    EXPECT_NE(out.find("<ns2:Text xmlns:ns2=\"urn:other\">x</ns2:Text>"), std::string::npos) << out;
    EXPECT_NE(out.find("</ns1:Extra><Text>new</Text></Shape>"), std::string::npos) << out;
}

TEST(PageXml, AddedElementsAreFoundByLaterLookups) {
    PageTree doc = parse_page(test::page_xml(test::shape("S")));
    pugi::xml_node s = test::named(*doc, "S");
    update_shape_GL01(s, {{"LineColor_V", "#ffffff"}});
    // The new cell is looked up in the parsed tree under its plain name. If added elements were
    // named differently from parsed ones, a second update would not find the cell and would add
    // another.
    EXPECT_EQ(find_descendant(s, "Cell", "N", "LineColor").attribute("V").value(), std::string("#ffffff"));
    const std::string out = serialise_page(*doc);
    EXPECT_NE(out.find("<Cell N=\"LineColor\" V=\"#ffffff\" />"), std::string::npos);
    // An added element must come out in the default namespace, without a generated prefix.
    EXPECT_EQ(out.find("ns0:"), std::string::npos);
}

TEST(PageXml, EscapesWhatMustNotChangeOnReading) {
    // Holds carriage returns in both forms: as the reference &#13;, and as a plain \r\n in the
    // text.
    const std::string in = test::page_xml(
        "<Shape Name='a&amp;b' Q='x&#13;&#10;y&quot;'><Text>1 &lt; 2 &amp; 3 &gt; 0\r\n&#13;end</Text></Shape>");
    PageTree doc = parse_page(in);
    const std::string out = serialise_page(*doc);
    // XML readers turn a plain line break in an attribute into a space, so both characters have to
    // be written as references to survive.
    EXPECT_NE(out.find("Name=\"a&amp;b\" Q=\"x&#13;&#10;y&quot;\""), std::string::npos) << out;
    // The plain \r\n is read as \n, but the \r that came from a reference is real content. It must
    // be written as &#13; again, or the next reader would turn it into a newline.
    EXPECT_NE(out.find("<Text>1 &lt; 2 &amp; 3 &gt; 0\n&#13;end</Text>"), std::string::npos) << out;
    // What we write reads back to the same tree.
    PageTree again = parse_page(out);
    EXPECT_EQ(serialise_page(*again), out);
}

TEST(PageXml, MalformedPageIsAnError) {
    EXPECT_THROW(parse_page("<PageContents><Shapes></PageContents>", "visio/pages/page1.xml"), Error);
    // Empty input has no root element and fails as well. The page name is optional.
    EXPECT_THROW(parse_page(""), Error);
}

// A page whose Shapes element holds `depth` shapes, each inside the one before.
std::string nested_page(size_t depth) {
    std::string shapes;
    // Each shape takes 15 characters, 7 for the start tag and 8 for the end tag.
    shapes.reserve(depth * 15);
    for (size_t i = 0; i < depth; ++i) shapes += "<Shape>";
    for (size_t i = 0; i < depth; ++i) shapes += "</Shape>";
    return test::page_xml(shapes);
}

TEST(PageXml, NestingIsLimitedWithAClearError) {
    // PageContents and Shapes are the first two levels.
    const std::string at_limit = nested_page(MAX_PAGE_DEPTH - 2);
    const std::string out = serialise_page(*parse_page(at_limit, "visio/pages/page1.xml"));
    EXPECT_EQ(serialise_page(*parse_page(out)), out);
    const std::string message = "Page visio/pages/page1.xml nests elements deeper than " +
                                std::to_string(MAX_PAGE_DEPTH) + " levels";
    // The first depth is one level over the limit. The much larger ones must end in the same
    // message instead of using up the stack. The explicit size_t gives the list a single element
    // type.
    for (size_t depth : {MAX_PAGE_DEPTH - 1, size_t{30'000}, size_t{1'000'000}}) {
        try {
            parse_page(nested_page(depth), "visio/pages/page1.xml");
            // Reached only when parse_page did not throw.
            ADD_FAILURE() << depth << " levels were accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message) << depth;
        }
    }
}

// The tree is built directly, so the limit of parse_page does not apply. A serialiser that called
// itself once per level would risk running out of stack at a million levels.
TEST(PageXml, SerialisesTreesOfAnyDepth) {
    pugi::xml_document doc;
    pugi::xml_node n = doc.append_child("PageContents");
    constexpr size_t depth = 1'000'000;
    // Starts at 1 because PageContents is the first level, which leaves depth - 1 shapes.
    for (size_t i = 1; i < depth; ++i) n = n.append_child("Shape");
    n.append_child(pugi::node_pcdata).set_value("x");
    const std::string out = serialise_page(doc);
    // Declaration, start tags, the text, end tags.
    EXPECT_EQ(out.size(), 39 + 14 + (depth - 1) * 15 + 1 + 15);
    // The text starts after the declaration, the root tag and 7 characters for each shape. The
    // search begins at the ">" just before it, hence the -1.
    EXPECT_EQ(out.find(">x<"), 39 + 14 + (depth - 1) * 7 - 1);
    // The last 23 characters are one </Shape> of 8 and </PageContents> of 15.
    EXPECT_EQ(out.substr(out.size() - 23), "</Shape></PageContents>");
}

TEST(PageXml, PrefixBindingsEndWithTheirElement) {
    // The prefix v means urn:other on the page but is bound to the main namespace within the first
    // shape. The second v:Shape comes after that element has ended, so it is foreign again and
    // keeps its prefix.
    const std::string in =
        "<PageContents xmlns='http://schemas.microsoft.com/office/visio/2012/main' xmlns:v='urn:other'>"
        "<Shapes><v:Shape xmlns:v='http://schemas.microsoft.com/office/visio/2012/main'><v:Cell N='A'/></v:Shape>"
        "<v:Shape/></Shapes></PageContents>";
    const std::string out = serialise_page(*parse_page(in));
    EXPECT_NE(out.find("<Shapes><Shape><Cell N=\"A\" /></Shape><v:Shape /></Shapes>"), std::string::npos) << out;
}

// Styling a shape and its nested shapes in one walk gives what styling each in turn gives.
TEST(UpdateNestedGL01, MatchesStylingEachNestedShapeInTurn) {
    // FillPattern has a value only and FillForegnd both a value and a formula, so the walk has to
    // handle one key for a cell as well as two keys that share one.
    const StyleTable style{{"FillPattern_V", "1"}, {"FillForegnd_V", "#00b050"}, {"FillForegnd_F", "THEMEGUARD(RGB(0,176,80))"}};
    const std::string fixed[] = {
        "<Shape/>",
        "<Shape><Cell N='FillForegnd' V='1'/><Shapes><Shape/><Shape><Cell N='FillPattern'/></Shape></Shapes></Shape>",
        "<Shape><Shapes><Shape><Shapes><Shape><Cell N='FillForegnd'/></Shape></Shapes></Shape></Shapes>"
        "<Section><Row><Cell N='FillPattern'/></Row></Section></Shape>",
    };
    std::vector<std::string> cases(std::begin(fixed), std::end(fixed));
    // Generated trees of shapes, sections and the two cells, in a fixed pseudo-random order.
    uint32_t seed = 12345;
    // A small generator with a fixed start, so each run tests the same trees. The unsigned
    // arithmetic wraps by definition, and dividing by 65536 drops the low bits, which repeat
    // soonest in this kind of generator.
    auto next = [&](uint32_t n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
    for (int t = 0; t < 300; ++t) {
        std::string xml = "<Shape>";
        // The closing tags still owed, innermost last. The bottom entry belongs to the outer
        // Shape.
        std::vector<const char*> open{"</Shape>"};
        for (int i = 0; i < 30; ++i) {
            // Results 4 and 5 both close an element, so closing is twice as likely as any one
            // other step and the trees do not just grow deeper.
            switch (next(6)) {
            case 0: xml += "<Shapes><Shape>"; open.push_back("</Shape></Shapes>"); break;
            case 1: xml += "<Cell N='FillPattern' V='0'/>"; break;
            case 2: xml += "<Cell N='FillForegnd' F='x'/>"; break;
            case 3: xml += "<Section><Row>"; open.push_back("</Row></Section>"); break;
            default:
                // The outer Shape is not closed inside the loop, since anything added after it
                // would fall outside the single root.
                if (open.size() > 1) {
                    xml += open.back();
                    open.pop_back();
                }
            }
        }
        while (!open.empty()) {
            xml += open.back();
            open.pop_back();
        }
        cases.push_back(xml);
    }
    for (const auto& xml : cases) {
        // Both trees come from the same text but are parsed apart, so neither way of styling sees
        // the other's changes.
        PageTree one_walk = fragment(xml), each = fragment(xml);
        update_nested_GL01(one_walk->first_child(), style);
        // This is the plain way that the single walk must match, including which cell is changed
        // and where new ones are added.
        for (pugi::xml_node s : shape_and_nested(each->first_child())) update_shape_GL01(s, style);
        ASSERT_EQ(raw(one_walk->first_child()), raw(each->first_child())) << xml;
    }
}

TEST(FormatOneDecimal, RoundsToOneDecimal) {
    // 0.05 is stored slightly above its written value and rounds up to 0.1. 1234567.25 is stored
    // exactly, so it is a true tie and goes to the even digit, 1234567.2. 99.96 carries over into
    // 100.0.
    const std::pair<double, const char*> cases[] = {
        {12, "12.0"}, {12.34, "12.3"}, {-12.34, "-12.3"}, {0, "0.0"}, {0.05, "0.1"}, {99.96, "100.0"}, {1234567.25, "1234567.2"}};
    for (const auto& [v, s] : cases) EXPECT_EQ(format_one_decimal(v), s) << v;
}

}  // namespace
}  // namespace qv
