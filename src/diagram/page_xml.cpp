#include "diagram/page_xml.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/error.hpp"
#include "core/numfmt.hpp"

namespace qv {
namespace {

bool is_main_ns(std::string_view uri) { return uri.ends_with("office/visio/2012/main"); }
bool is_rel_ns(std::string_view uri) { return uri.ends_with("officeDocument/2006/relationships"); }

// Rewrites names so that the main namespace is the unprefixed default and the
// relationships namespace uses "r"; records the URIs met. Walks without
// recursion and stops at pages nested deeper than MAX_PAGE_DEPTH.
class NsNormaliser {
public:
    std::string main_uri = VISIO_MAIN_NS;
    std::string rel_uri = RELATIONSHIPS_NS;
    bool rel_used = false;

    // Normalises `root` and every element below it, in document order.
    void walk(pugi::xml_node root, std::string_view member_name) {
        pugi::xml_node el = root;
        size_t depth = 1;
        for (;;) {
            enter(el);
            if (pugi::xml_node child = first_element(el.first_child())) {
                if (++depth > MAX_PAGE_DEPTH) {
                    throw Error("Page " + std::string(member_name) + " nests elements deeper than " +
                                std::to_string(MAX_PAGE_DEPTH) + " levels");
                }
                el = child;
                continue;
            }
            for (;;) {
                leave();
                if (el == root) return;
                if (pugi::xml_node next = first_element(el.next_sibling())) {
                    el = next;
                    break;
                }
                el = el.parent();
                --depth;
            }
        }
    }

private:
    // Namespace URIs in scope by prefix, innermost last; prefixes declared by each open element.
    std::unordered_map<std::string, std::vector<std::string>> bound_;
    std::vector<std::string> declared_;
    std::vector<size_t> marks_;
    int generated_ = 0;

    // The first element among `n` and its following siblings.
    static pugi::xml_node first_element(pugi::xml_node n) {
        while (n && n.type() != pugi::node_element) n = n.next_sibling();
        return n;
    }

    // The namespace URI that `prefix` stands for here; empty when unbound.
    std::string resolve(const std::string& prefix) const {
        auto it = bound_.find(prefix);
        return it == bound_.end() || it->second.empty() ? std::string() : it->second.back();
    }

    // Binds `prefix` to `uri` until the current element ends.
    void bind(std::string prefix, std::string_view uri) {
        bound_[prefix].emplace_back(uri);
        declared_.push_back(std::move(prefix));
    }

    // Ends the scope of the innermost open element's declarations.
    void leave() {
        while (declared_.size() > marks_.back()) {
            bound_[declared_.back()].pop_back();
            declared_.pop_back();
        }
        marks_.pop_back();
    }

    // Opens an element's scope and rewrites its name and attributes.
    void enter(pugi::xml_node el) {
        marks_.push_back(declared_.size());
        // Declarations made on this element.
        for (pugi::xml_attribute a : el.attributes()) {
            std::string_view n = a.name();
            if (n == "xmlns") {
                bind("", a.value());
            } else if (n.substr(0, 6) == "xmlns:") {
                bind(std::string(n.substr(6)), a.value());
            }
        }
        // The element's own name.
        std::string_view name = el.name();
        const size_t colon = name.find(':');
        const std::string prefix = colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
        const std::string local(colon == std::string_view::npos ? name : name.substr(colon + 1));
        const std::string uri = resolve(prefix);
        if (is_main_ns(uri)) {
            main_uri = uri;
            if (!prefix.empty()) el.set_name(local.c_str());
        } else if (prefix.empty() && !uri.empty()) {
            // An element in some other default namespace: give it a prefix of its own.
            const std::string p = "ns" + std::to_string(++generated_);
            el.set_name((p + ":" + local).c_str());
            el.append_attribute(("xmlns:" + p).c_str()).set_value(uri.c_str());
        }
        // Attributes: relationship attributes take "r"; declarations of the two
        // bound namespaces are dropped (the root declares them again).
        for (pugi::xml_attribute a = el.first_attribute(); a;) {
            pugi::xml_attribute next = a.next_attribute();
            std::string_view n = a.name();
            if (n == "xmlns" || n.substr(0, 6) == "xmlns:") {
                std::string_view v = a.value();
                if (is_main_ns(v)) {
                    el.remove_attribute(a);
                } else if (is_rel_ns(v)) {
                    rel_uri = std::string(v);
                    rel_used = true;
                    el.remove_attribute(a);
                }
            } else if (const size_t c = n.find(':'); c != std::string_view::npos) {
                const std::string p(n.substr(0, c));
                if (p != "xml" && is_rel_ns(resolve(p))) {
                    rel_used = true;
                    if (p != "r") a.set_name(("r:" + std::string(n.substr(c + 1))).c_str());
                }
            }
            a = next;
        }
    }
};

void append_escaped(std::string& out, const char* s, bool attribute) {
    for (const char* p = s; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) out += "&quot;";
            else out += '"';
            break;
        case '\r': out += "&#13;"; break;
        case '\n':
            if (attribute) out += "&#10;";
            else out += '\n';
            break;
        case '\t':
            if (attribute) out += "&#9;";
            else out += '\t';
            break;
        default: out += *p;
        }
    }
}

// Writes a node that holds no children: text, CDATA, comment or processing
// instruction (declarations and doctypes are not written back).
void write_leaf(std::string& out, pugi::xml_node n) {
    switch (n.type()) {
    case pugi::node_pcdata: append_escaped(out, n.value(), false); return;
    case pugi::node_cdata:
        out += "<![CDATA[";
        out += n.value();
        out += "]]>";
        return;
    case pugi::node_comment:
        out += "<!--";
        out += n.value();
        out += "-->";
        return;
    case pugi::node_pi:
        out += "<?";
        out += n.name();
        if (*n.value()) {
            out += ' ';
            out += n.value();
        }
        out += "?>";
        return;
    default: return;
    }
}

// Writes an element's start tag with its attributes; an element without
// children is closed at once.
void write_start_tag(std::string& out, pugi::xml_node n) {
    out += '<';
    out += n.name();
    for (pugi::xml_attribute a : n.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        append_escaped(out, a.value(), true);
        out += '"';
    }
    out += n.first_child() ? ">" : " />";
}

// Writes every node of the document in document order, without recursion.
void write_document(std::string& out, const pugi::xml_document& doc) {
    pugi::xml_node n = doc.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            write_start_tag(out, n);
            if (n.first_child()) {
                n = n.first_child();
                continue;
            }
        } else {
            write_leaf(out, n);
        }
        // Up to the nearest ancestor with a next sibling, closing each element left.
        while (!n.next_sibling()) {
            n = n.parent();
            if (!n || n.type() == pugi::node_document) return;
            out += "</";
            out += n.name();
            out += '>';
        }
        n = n.next_sibling();
    }
}

pugi::xml_node direct_child(pugi::xml_node node, std::string_view element, const char* attr, std::string_view value) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && element == c.name() && value == c.attribute(attr).value()) return c;
    return {};
}

void set_attr(pugi::xml_node node, const std::string& name, const std::string& value) {
    pugi::xml_attribute a = node.attribute(name.c_str());
    if (!a) a = node.append_attribute(name.c_str());
    a.set_value(value.c_str());
}

}  // namespace

PageTree parse_page(std::string_view bytes, std::string_view member_name) {
    auto doc = std::make_unique<pugi::xml_document>();
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi |
                             pugi::parse_declaration;
    pugi::xml_parse_result r = doc->load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    if (!r) {
        throw Error("Page " + std::string(member_name) + " is not well-formed XML: " + r.description() +
                    " at offset " + std::to_string(r.offset));
    }
    pugi::xml_node root = doc->document_element();
    if (!root) throw Error("Page " + std::string(member_name) + " has no root element");
    NsNormaliser ns;
    ns.walk(root, member_name);
    if (ns.rel_used) root.prepend_attribute("xmlns:r").set_value(ns.rel_uri.c_str());
    root.prepend_attribute("xmlns").set_value(ns.main_uri.c_str());
    return doc;
}

std::string serialise_page(const pugi::xml_document& page) {
    std::string out = "<?xml version='1.0' encoding='utf-8'?>\n";
    write_document(out, page);
    return out;
}

bool is_element(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element && name == node.name();
}

std::string_view attr_text(pugi::xml_node node, const char* attr) { return node.attribute(attr).value(); }

pugi::xml_node find_descendant(pugi::xml_node node, std::string_view element, const char* attr, std::string_view value) {
    return node.find_node([&](pugi::xml_node n) {
        return n.type() == pugi::node_element && element == n.name() && value == n.attribute(attr).value();
    });
}

pugi::xml_node find_subshape(pugi::xml_node shape, std::string_view name) {
    return find_descendant(shape, "Shape", "Name", name);
}

std::vector<pugi::xml_node> shape_and_nested(pugi::xml_node shape) {
    std::vector<pugi::xml_node> out{shape};
    for_each_element_below(shape, [&](pugi::xml_node n) {
        if (is_element(n, "Shape")) out.push_back(n);
    });
    return out;
}

void GL02_text(std::string_view value, pugi::xml_node shape) {
    if (!shape) return;
    pugi::xml_node text = shape.child("Text");
    if (!text) text = shape.find_node([](pugi::xml_node n) { return is_element(n, "Text"); });
    if (!text) {
        text = shape.append_child("Text");
        if (!value.empty()) text.append_child(pugi::node_pcdata).set_value(std::string(value).c_str());
        return;
    }
    // Drop the character data before the first child element, then put the value there.
    while (pugi::xml_node c = text.first_child()) {
        if (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) break;
        text.remove_child(c);
    }
    if (!value.empty()) text.prepend_child(pugi::node_pcdata).set_value(std::string(value).c_str());
}

void update_shape(pugi::xml_node shape, std::string_view subshape_name, const CellValues& cells) {
    pugi::xml_node sub = find_subshape(shape, subshape_name);
    if (!sub) return;
    for (const auto& [name, value] : cells) {
        pugi::xml_node cell = find_descendant(sub, "Cell", "N", name);
        if (!cell) {
            cell = sub.append_child("Cell");
            cell.append_attribute("N").set_value(name.c_str());
        }
        set_attr(cell, "V", value);
    }
}

void update_shape_GL01(pugi::xml_node shape, const StyleTable& style) {
    for (const auto& [key, value] : style) {
        if (key.size() < 3) throw Error("Style entry " + key + " names no cell");
        const std::string cell_name = key.substr(0, key.size() - 2);
        const std::string attr = key.substr(key.size() - 1);
        pugi::xml_node cell = find_descendant(shape, "Cell", "N", cell_name);
        if (!cell) {
            cell = shape.append_child("Cell");
            cell.append_attribute("N").set_value(cell_name.c_str());
        }
        set_attr(cell, attr, value);
    }
}

void update_nested_GL01(pugi::xml_node shape, const StyleTable& style) {
    // Cell name and attribute of each entry; `names` holds each cell name once.
    std::vector<std::string> names;
    std::vector<std::pair<size_t, std::string>> entries;
    for (const auto& [key, value] : style) {
        if (key.size() < 3) throw Error("Style entry " + key + " names no cell");
        const std::string cell_name = key.substr(0, key.size() - 2);
        const size_t k = std::find(names.begin(), names.end(), cell_name) - names.begin();
        if (k == names.size()) names.push_back(cell_name);
        entries.emplace_back(k, key.substr(key.size() - 1));
    }
    // One walk in document order: the shapes, and for each cell name the first
    // such cell below each shape. A cell found is the first one of every open
    // shape that has none yet; those shapes always lie on top of the stack.
    std::vector<pugi::xml_node> shapes;
    std::vector<std::vector<pugi::xml_node>> first(names.size());
    std::vector<size_t> open;                           // indices into `shapes`
    std::vector<size_t> settled_below(names.size(), 0);  // open shapes below this depth have their cell
    auto enter = [&](pugi::xml_node n) {
        if (is_element(n, "Shape")) {
            open.push_back(shapes.size());
            shapes.push_back(n);
            for (auto& f : first) f.emplace_back();
        } else if (is_element(n, "Cell")) {
            const std::string_view cell_name = n.attribute("N").value();
            for (size_t k = 0; k < names.size(); ++k) {
                if (cell_name != names[k]) continue;
                for (size_t d = settled_below[k]; d < open.size(); ++d) first[k][open[d]] = n;
                settled_below[k] = open.size();
            }
        }
    };
    auto leave = [&](pugi::xml_node n) {
        if (!is_element(n, "Shape")) return;
        open.pop_back();
        for (size_t& s : settled_below) s = std::min(s, open.size());
    };
    pugi::xml_node n = shape;
    for (;;) {
        enter(n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        for (;;) {
            leave(n);
            if (n == shape) break;
            if (n.next_sibling()) {
                n = n.next_sibling();
                break;
            }
            n = n.parent();
        }
        if (n == shape) break;
    }
    // Cells below a shape stand before the cells appended to it, so the first
    // cells found above are what a lookup on each shape in turn would find.
    for (size_t i = 0; i < shapes.size(); ++i) {
        for (size_t e = 0; e < entries.size(); ++e) {
            const auto& [k, attr] = entries[e];
            pugi::xml_node& cell = first[k][i];
            if (!cell) {
                cell = shapes[i].append_child("Cell");
                cell.append_attribute("N").set_value(names[k].c_str());
            }
            set_attr(cell, attr, style[e].second);
        }
    }
}

void add_or_update_section(pugi::xml_node shape, std::string_view section, std::string_view row_ix,
                           const CellValues& cell) {
    pugi::xml_node sec = direct_child(shape, "Section", "N", section);
    if (!sec) {
        sec = shape.append_child("Section");
        sec.append_attribute("N").set_value(std::string(section).c_str());
    }
    pugi::xml_node row = direct_child(sec, "Row", "IX", row_ix);
    if (!row) {
        row = sec.append_child("Row");
        row.append_attribute("IX").set_value(std::string(row_ix).c_str());
    }
    std::string cell_name;
    for (const auto& [k, v] : cell)
        if (k == "N") cell_name = v;
    pugi::xml_node c = direct_child(row, "Cell", "N", cell_name);
    if (!c) c = row.append_child("Cell");
    for (const auto& [k, v] : cell) set_attr(c, k, v);
}

std::string format_one_decimal(double v) {
    if (!std::isfinite(v)) return format_decimal(v);
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace qv
