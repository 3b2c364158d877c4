// Builds small SES reports in memory for the reader tests, and looks up table cells.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/metadata.hpp"
#include "core/table.hpp"

namespace qv::test {

// `text` padded with blanks to `width` characters.
inline std::string pad(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

struct ReportParts {
    std::string banner = "       SES VER 4.10                   TEST REPORT                   PAGE:     1";
    std::string ambient_value = "90.0";
    std::string ambient_unit = "F";  // "" leaves the unit word out
    bool with_ambient = true;
    int supplementary = 0;
    std::string fire_option;                       // "" prints no fire option line
    std::vector<std::string> forms;                // input-verification lines after the head
    std::vector<std::string> control_groups = {};  // sum_op lines; empty gives one group
    bool with_form12 = true;
    std::vector<std::string> prints;               // from the first time line on
};

// One control-group line with the given abbreviated prints and summary option.
inline std::string control_group(int abbreviated, int summary) {
    return "     1          1        180.00         " + std::to_string(abbreviated) + "         " +
           std::to_string(summary) + " - INITIALIZE ONLY                        1               1            180.00";
}

// A time line at `time` (printed with two decimals by the caller).
inline std::string time_line(const std::string& time) {
    return "TIME " + std::string(9 - time.size(), ' ') + time + " SECONDS                           2 TRAIN(S) ARE OPERATIONAL";
}

// Segment title block: title line, blank, type line.
inline std::vector<std::string> line_segment(const std::string& section_segment, const std::string& title, int type) {
    return {pad("INPUT VERIFICATION FOR LINE SEGMENT  " + section_segment + "           " + title, 111) + "FORM 3A", "",
            pad("LINE SEGMENT TYPE", 90) + std::to_string(type) + "   (TUNNEL)"};
}

inline std::string build_report(const ReportParts& p) {
    std::vector<std::string> l;
    l.push_back("\f" + p.banner);
    while (l.size() < 80) l.push_back("");
    l.push_back(pad("                            SUPPLEMENTARY OUTPUT OPTION", 86) + std::to_string(p.supplementary));
    if (!p.fire_option.empty())
        l.push_back(pad("                            FIRE SIMULATION OPTION", 86) + p.fire_option);
    while (l.size() < 100) l.push_back("");
    if (p.with_ambient) {
        std::string unit = p.ambient_unit.empty() ? "" : " " + p.ambient_unit;
        l.push_back(pad("AMBIENT AIR DRY-BULB TEMPERATURE", 88 - p.ambient_value.size()) + p.ambient_value + "   DEG" +
                    unit + "           FORM 1F");
    }
    while (l.size() < 110) l.push_back("");
    for (const auto& f : p.forms) l.push_back(f);
    l.push_back("");
    if (p.with_form12) {
        l.push_back(pad("", 34) + "INPUT VERIFICATION OF CONTROL GROUP INFORMATION                              FORM 12");
        l.push_back("");
        if (p.control_groups.empty()) l.push_back(control_group(0, 1));
        for (const auto& g : p.control_groups) l.push_back(g);
        l.push_back("");
    }
    for (const auto& x : p.prints) l.push_back(x);
    std::string out;
    for (const auto& x : l) out += x + "\n";
    return out;
}

// Row of `t` whose index equals `key` (level by level), or -1.
inline long row_of(const Table& t, std::initializer_list<double> key) {
    for (size_t r = 0; r < t.rows(); ++r) {
        bool ok = key.size() == t.index.size();
        size_t l = 0;
        for (double k : key) {
            if (!ok) break;
            ok = t.index[l].number(r) == k;
            ++l;
        }
        if (ok) return long(r);
    }
    return -1;
}

// Number in column `col` at index `key`; NaN when the row or column is absent or missing.
inline double cell(const Table& t, const std::string& col, std::initializer_list<double> key) {
    long r = row_of(t, key);
    const Column* c = t.col(col);
    if (r < 0 || !c) return std::nan("");
    return c->number(size_t(r));
}

inline std::vector<std::string> keys(const DataMap& d) {
    std::vector<std::string> out;
    for (const auto& t : d.tables) out.push_back(t.name);
    return out;
}

}  // namespace qv::test
