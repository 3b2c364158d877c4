// Small builders for diagram tests: page XML, shapes with marker rows, result tables.
#pragma once

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/metadata.hpp"
#include "core/table.hpp"
#include "diagram/page_xml.hpp"

namespace qv::test {

inline std::string page_xml(const std::string& shapes) {
    return "<?xml version='1.0' encoding='utf-8' ?><PageContents "
           "xmlns='http://schemas.microsoft.com/office/visio/2012/main' "
           "xmlns:r='http://schemas.openxmlformats.org/officeDocument/2006/relationships' "
           "xml:space='preserve'><Shapes>" +
           shapes + "</Shapes></PageContents>";
}

// A marker row in the shape's User section.
inline std::string marker(const std::string& name, const std::string& value) {
    return "<Section N='User'><Row N='" + name + "'><Cell N='Value' V='" + value + "'/><Cell N='Prompt' V=''/></Row></Section>";
}

inline std::string shape(const std::string& name, const std::string& inner = {}) {
    return "<Shape ID='1' Name='" + name + "' Type='Shape'>" + inner + "</Shape>";
}

inline std::string group(const std::string& name, const std::string& own, const std::string& subs) {
    return "<Shape ID='1' Name='" + name + "' Type='Group'>" + own + "<Shapes>" + subs + "</Shapes></Shape>";
}

// The node written without formatting (for comparing fragments).
inline std::string raw(pugi::xml_node n) {
    std::ostringstream out;
    n.print(out, "", pugi::format_raw);
    return out.str();
}

// Parses a fragment into a document (no namespace work).
inline PageTree fragment(const std::string& xml) {
    auto doc = std::make_unique<pugi::xml_document>();
    doc->load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata);
    return doc;
}

// The first shape named `name` anywhere in the document.
inline pugi::xml_node named(const pugi::xml_document& doc, const std::string& name) {
    return doc.find_node([&](pugi::xml_node n) {
        return std::string(n.name()) == "Shape" && name == n.attribute("Name").value();
    });
}

// Attribute `attr` of the first Cell N=`cell` below the named shape (the shape's
// own cells first); "<none>" when absent.
inline std::string cell(const pugi::xml_document& doc, const std::string& shape_name, const std::string& cell_name,
                        const char* attr = "V") {
    pugi::xml_node s = named(doc, shape_name);
    pugi::xml_node c = find_descendant(s, "Cell", "N", cell_name);
    if (!c || !c.attribute(attr)) return "<none>";
    return c.attribute(attr).value();
}

// Leading text of the shape's first Text element; "<none>" without one.
inline std::string text(const pugi::xml_document& doc, const std::string& shape_name) {
    pugi::xml_node s = named(doc, shape_name);
    pugi::xml_node t = s.child("Text");
    if (!t) t = s.find_node([](pugi::xml_node n) { return std::string(n.name()) == "Text"; });
    if (!t) return "<none>";
    std::string out;
    for (pugi::xml_node c = t.first_child(); c && c.type() == pugi::node_pcdata; c = c.next_sibling()) out += c.value();
    return out;
}

// Table from rows of (index values..., column values...), all numbers.
inline Table number_table(const std::string& name, const std::vector<std::string>& levels,
                          const std::vector<std::string>& columns, const std::vector<std::vector<double>>& rows) {
    std::vector<Record> records;
    for (const auto& r : rows) {
        Record rec;
        for (size_t i = 0; i < levels.size(); ++i) {
            if (levels[i] == "Time") rec.push_back(Field::number(levels[i], r[i]));
            else rec.push_back(Field::integer(levels[i], static_cast<int64_t>(r[i])));
        }
        for (size_t j = 0; j < columns.size(); ++j) {
            const double v = r[levels.size() + j];
            rec.push_back(std::isnan(v) ? Field::missing(columns[j], Kind::Double) : Field::number(columns[j], v));
        }
        records.push_back(std::move(rec));
    }
    Table t = table_from_records(name, records, levels);
    sort_by_index(t);
    return t;
}

// SSA with rows (time, segment, airflow, velocity).
inline Table ssa(const std::vector<std::vector<double>>& rows) {
    return number_table("SSA", {"Time", "Segment"}, {"Airflow", "Air_Velocity"}, rows);
}

}  // namespace qv::test
