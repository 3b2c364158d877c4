// Page XML of a diagram package: parsing with the namespace bindings, serialising,
// lookups by element and attribute name, and the four shape-editing primitives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace qv {

// The main diagram namespace and the package relationships namespace.
inline constexpr char VISIO_MAIN_NS[] = "http://schemas.microsoft.com/office/visio/2012/main";
inline constexpr char RELATIONSHIPS_NS[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

using PageTree = std::unique_ptr<pugi::xml_document>;

// Deepest nesting of elements that a page may have. Real drawings nest about a
// dozen levels (a group adds two); the limit stands far above that and bounds
// the work of the lookups inside nested shapes, each of which walks the shape's
// whole subtree.
inline constexpr size_t MAX_PAGE_DEPTH = 100;

// Ordered cell-name -> value pairs (for update_shape) and style tables
// ("<cell>_V" / "<cell>_F" -> attribute text).
using CellValues = std::vector<std::pair<std::string, std::string>>;
using StyleTable = std::vector<std::pair<std::string, std::string>>;

// Parses one page part. Elements of the main namespace lose any prefix (the
// namespace becomes the root's default namespace) and attributes of the
// relationships namespace take the prefix "r". Throws Error when the bytes are
// not well-formed XML or nest elements deeper than MAX_PAGE_DEPTH.
PageTree parse_page(std::string_view bytes, std::string_view member_name = {});

// Serialises a page tree: the XML declaration (version 1.0, utf-8), a line feed,
// then the tree without added whitespace.
std::string serialise_page(const pugi::xml_document& page);

// Whether an element is a Shape / Cell / ... (names compared exactly).
bool is_element(pugi::xml_node node, std::string_view name);
std::string_view attr_text(pugi::xml_node node, const char* attr);

// Calls `visit` on every element below `node` in document order (the node
// itself excluded), without recursion.
template <class Visit>
void for_each_element_below(pugi::xml_node node, Visit&& visit) {
    node.find_node([&](pugi::xml_node n) {
        if (n.type() == pugi::node_element) visit(n);
        return false;
    });
}

// First descendant element named `element` (document order, the node itself
// excluded) whose attribute `attr` equals `value`; null when there is none.
pugi::xml_node find_descendant(pugi::xml_node node, std::string_view element, const char* attr,
                               std::string_view value);
// First descendant Shape whose Name is `name`.
pugi::xml_node find_subshape(pugi::xml_node shape, std::string_view name);
// The shape itself and every Shape nested in it, in document order.
std::vector<pugi::xml_node> shape_and_nested(pugi::xml_node shape);

// Replaces the leading text of the shape's first Text element (child markers and
// the text after them stay); appends a Text element when the shape has none.
// A null shape is left alone.
void GL02_text(std::string_view value, pugi::xml_node shape);

// Sets the V attribute of the named cells inside the named sub-shape (cells that
// are absent are appended to the sub-shape). Nothing happens when the sub-shape
// is absent.
void update_shape(pugi::xml_node shape, std::string_view subshape_name, const CellValues& cells);

// Applies a style table to a shape: each "<cell>_<V|F>" entry sets that
// attribute on the first such cell in the shape, or on a new cell appended to it.
void update_shape_GL01(pugi::xml_node shape, const StyleTable& style);

// Applies a style table to a shape and every shape nested in it, each in
// document order, as update_shape_GL01 on each of them in turn would, in one
// walk over the shape.
void update_nested_GL01(pugi::xml_node shape, const StyleTable& style);

// Finds or appends the shape's own Section `section`, its Row with IX `row_ix`
// and the Cell named by the "N" entry of `cell`, and sets every attribute given.
void add_or_update_section(pugi::xml_node shape, std::string_view section, std::string_view row_ix,
                           const CellValues& cell);

// A number rounded to one decimal place: 12 -> "12.0", -12.34 -> "-12.3".
std::string format_one_decimal(double v);

}  // namespace qv
