/*
 * Scans the lines of a printed report for the forms that echo its input and turns them into
 * tables, maps and single values. find_input_end yields an exclusive bound of the kind the form
 * readers take as input_end, which they cap at the number of lines. Forms 4, 7C and 9 share
 * read_form_rows, which collects captured texts row by row; the other readers walk the lines
 * themselves and carry the current segment, route or section along. read_form7c needs the line
 * types gathered by read_titles_form3, so Form 3 has to be read first. A form that does not occur
 * gives an empty result, while one that lacks a required line throws Error.
 */
#include "reader/input_verification.hpp"

#include <cmath>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "reader/patterns/input.hpp"
#include "reader/patterns/second.hpp"
#include "reader/prefilters.hpp"
#include "reader/tables.hpp"
#include "reader/text.hpp"

namespace qv::reader {

namespace {

// The text is read as a double first, so the range check has to come before the cast: converting a
// NaN or an out-of-range double to an integer is undefined behaviour.
long long to_ll(std::string_view s) {
    double v = Records::to_number(s);
    if (!fits_int(v)) throw Error("Not a whole number in range: \"" + utf8_repaired(trim(s)) + "\"");
    return static_cast<long long>(v);
}

// One field of a form row: where to look and what it is called.
struct FieldPattern {
    // Borrowed, not owned. Group 1 becomes a text of the row, and so does group 2 if the pattern
    // has one.
    const rx::Regex* pattern;
    // Used only in the error raised when a required field is not found.
    const char* name;
};

// Shared row reader of Forms 4, 7C and 9. Returns one vector of captured texts per
// row. Fields from `optional_from` on may be absent from a row: they are looked for
// only up to the next row or the end of the form, and are empty when not found (a
// heat source outside a fire segment prints no flame lines).
std::vector<std::vector<std::string_view>> read_form_rows(LineSpan lines, size_t input_end, const rx::Regex& start,
                                                          const rx::Regex& stop,
                                                          const std::vector<FieldPattern>& fields,
                                                          const std::string& form,
                                                          size_t optional_from = size_t(-1)) {
    // The views point into the text behind `lines`, so that text has to outlive the rows.
    std::vector<std::vector<std::string_view>> rows;
    const size_t end = std::min(input_end, lines.size());
    rx::Match m;
    size_t i = 0;
    while (i < end) {
        if (stop.matches(lines[i])) break;
        if (!start.matches(lines[i])) {
            ++i;
            continue;
        }
        std::vector<std::string_view> row;
        // `at` is the line where the last field was found. Each field is looked for from there
        // onwards, so the field list has to follow the printed order.
        size_t at = i;
        for (size_t f = 0; f < fields.size(); ++f) {
            const rx::Regex& p = *fields[f].pattern;
            const bool optional = f >= optional_from;
            size_t k = at;
            // The previous field's line is tried again first, because two fields can share a line;
            // the lines after it follow one by one up to `end`.
            bool found = p.search(lines[k], m);
            while (!found && ++k < end) {
                if (optional && (start.matches(lines[k]) || stop.matches(lines[k]))) break;
                found = p.match(lines[k], m);
            }
            if (!found) {
                if (!optional)
                    throw Error("Form " + form + ": no " + fields[f].name + " after line " + std::to_string(i + 1));
                // One empty text holds the place of the absent field, so later fields keep their
                // positions. `at` stays where it was, and the next field starts from the same
                // line.
                row.push_back({});
                continue;
            }
            at = k;
            row.push_back(m[1]);
            if (m.count > 2) row.push_back(m[2]);
        }
        rows.push_back(std::move(row));
        // Scanning resumes after the last field found, not after the row's first line, so lines
        // already used cannot start another row.
        i = at + 1;
    }
    return rows;
}

}  // namespace

// Returns one past the time line, so that line still counts as input: found at index 499, the
// result is 500. Without a time line the result is the number of lines. The length and
// first-letter tests spare most lines the regex.
size_t find_input_end(Lines& text) {
    size_t i = 0;
    for (; text.has(i); ++i) {
        const auto l = text[i];
        if (l.size() >= 4 && l[0] == 'T' && pat::time().matches(l)) return i + 1;
    }
    return i;
}

// The first of the top 68 lines that holds one of the markers decides. The comparison is
// case-sensitive, and nullopt means that no marker was found.
std::optional<std::string> units_from_banner(LineSpan lines) {
    const size_t end = std::min<size_t>(68, lines.size());
    for (size_t i = 0; i < end; ++i) {
        const auto l = lines[i];
        if (l.find("SES VER 4.") != std::string_view::npos) return "IP";
        if (l.find("VERSION 6") != std::string_view::npos) return "SI";
        if (l.find("Version 4.10") != std::string_view::npos) return "IP";
        if (l.find("OpenSES") != std::string_view::npos) return "IP";
    }
    return std::nullopt;
}

// Looks only at indexes 69 to 201 and returns the first match whose temperature is a number. The
// unit is the first character of group 2, or 0 when that group is unset.
std::optional<Ambient> find_ambient(LineSpan lines) {
    rx::Match m;
    const size_t end = std::min<size_t>(202, lines.size());
    for (size_t i = 69; i < end; ++i) {
        if (pat::ambient().match(lines[i], m)) {
            Ambient a;
            a.temperature = Records::to_number(m[1]);
            if (std::isnan(a.temperature)) continue;  // "any one character" that is not a point
            a.unit = m.set(2) ? m[2][0] : 0;
            return a;
        }
    }
    return std::nullopt;
}

// Collects titles up to the Form 6 line. For a segment number that occurs twice the later title
// replaces the earlier one, while line_types keeps an entry for each heading.
Form3 read_titles_form3(LineSpan lines, size_t input_end, bool ip) {
    Form3 out;
    rx::Match m;
    const size_t end = std::min(input_end, lines.size());
    size_t i = 0;
    while (i < end) {
        const auto l = lines[i];
        if (pat::f6().matches(l)) break;
        if (!pat::f3a().match(l, m)) {
            ++i;
            continue;
        }
        // Number and title have to be taken here, because matching the type line below overwrites
        // `m`.
        const long long segment = to_ll(m[2]);
        out.titles[segment] = utf8_repaired(trim(m[3]));
        if (m[1] != "LINE SEGMENT") {
            ++i;
            continue;
        }
        if (i + 2 >= lines.size() || !pat::f3a_2().match(lines[i + 2], m))
            throw Error("The line-segment heading on line " + std::to_string(i + 1) +
                        " is not followed by its LINE SEGMENT TYPE line");
        out.line_types.emplace_back(segment, to_ll(m[1]));
        if (ip) {
            i += 3;
            continue;
        }
        // The pressure line is looked for 12 and then 14 lines below the heading, and scanning
        // resumes 3 lines after the last place tried. For a heading at index 100, a pressure at
        // 112 resumes at 115; one at 114, or none at all, resumes at 117.
        size_t last = i + 12;
        for (size_t off : {size_t(12), size_t(14)}) {
            last = i + off;
            if (last >= lines.size()) break;
            if (pat::f3a_pressure().match(lines[last], m)) {
                double p = Records::to_number(m[1]);
                if (std::isnan(p)) throw Error("Unreadable constant pressure on line " + std::to_string(last + 1));
                // A zero pressure is not stored, so a segment without an entry has either a zero
                // or no pressure line.
                if (p != 0) out.pressure[segment] = p;
                break;
            }
        }
        i = last + 3;
    }
    return out;
}

// The first fire option line decides whether the flame fields are looked for at all. Even then
// they are optional, as 5 is the index of the first flame entry in `fields`.
std::optional<Table> read_form4(LineSpan lines, size_t input_end) {
    const size_t end = std::min(input_end, lines.size());
    rx::Match m;
    bool fire = false;  // a report without the fire option line is read as option 0
    for (size_t i = 0; i < end; ++i) {
        if (pat::f1g_fire().search(lines[i], m)) {
            fire = m[1] != "0";
            break;
        }
    }
    std::vector<FieldPattern> fields = {{&pat::f4_location(), "heat source location"},
                                        {&pat::f4_sensible(), "sensible heat rate"},
                                        {&pat::f4_latent(), "latent heat rate"},
                                        {&pat::f4_active(), "time the source becomes active"},
                                        {&pat::f4_inactive(), "time the source becomes inactive"}};
    if (fire) {
        fields.push_back({&pat::f4_flame(), "flame temperature"});
        fields.push_back({&pat::f4_area(), "area for radiation"});
    }
    auto rows = read_form_rows(lines, input_end, pat::f4_location(), pat::f5a(), fields, "4", 5);
    if (rows.empty()) return std::nullopt;
    Records r;
    // The names go by position in the row. The location pattern has to supply two texts, Segment
    // and Sub, so seven fields fill eight names.
    static const char* const names[] = {"Segment",         "Sub",       "sensible_heat_rate", "latent_heat_rate",
                                        "source_active",   "source_inactive", "flame_temperature",
                                        "raditation_area"};
    for (const auto& row : rows) {
        r.new_row();
        for (size_t k = 0; k < row.size() && k < 8; ++k) r.set_text(names[k], row[k]);
    }
    return to_table_in_read_order(r, {"Segment", "Sub"}, {"Segment", "Sub"});  // sources in input order
}

// A single pass in which `current` holds the segment of the latest Form 5A heading; fan and
// head-loss lines below it are booked to that number. Dampers start as OPEN at the heading, and a
// later head-loss line may change that.
Form5 read_form5(LineSpan lines, size_t input_end) {
    Form5 out;
    rx::Match m;
    const size_t end = std::min(input_end, lines.size());  // the time line itself matches nothing here
    long long current = 0;
    Table fans;
    fans.index.emplace_back("Segment", Kind::Int);
    for (const char* n : {"fan_type", "fan_on", "fan_off", "fan_direction"}) fans.columns.emplace_back(n, Kind::Text);
    auto text_of = [](std::string_view s) { return utf8_repaired(s); };
    size_t i = 0;
    while (i < end) {
        const auto l = lines[i];
        if (pat::f5a().match(l, m)) {
            current = to_ll(m[1]);
            out.damper_position[current] = "OPEN";
        } else if (pat::f5c_fan_type().match(l, m)) {
            // These defaults stay when no switch-on line follows, and the fan still gets its row.
            // Otherwise the values stand 2, 4 and 6 lines below: a type at index 200 has its
            // direction at 206, and scanning resumes at 207.
            std::string type = text_of(m[1]), on = "0", off = "0", dir = "1";
            // Without a switch-on line nothing else of the fan is read and scanning goes on at the next line.
            if (i + 2 < lines.size() && pat::f5c_fan_on().match(lines[i + 2], m)) {
                on = text_of(m[1]);
                if (i + 4 >= lines.size() || !pat::f5c_fan_off().match(lines[i + 4], m))
                    throw Error("Fan of shaft " + std::to_string(current) + " has no switch-off time");
                off = text_of(m[1]);
                if (i + 6 >= lines.size() || !pat::f5c_fan_direction().match(lines[i + 6], m))
                    throw Error("Fan of shaft " + std::to_string(current) + " has no direction");
                dir = text_of(m[1]);
                i += 6;
            }
            fans.index[0].push_int(current);
            fans.columns[0].push_text(type);
            fans.columns[1].push_text(on);
            fans.columns[2].push_text(off);
            fans.columns[3].push_text(dir);
        } else if (may_be_head_loss(l) && pat::f5d_head_loss().match(l, m)) {
            double sum = 0;
            for (int g = 1; g <= 4; ++g) sum += Records::to_number(m[g]);
            // Losses of 999, 999, 0 and 0 add up to 1998 and close the damper; a sum of 1997
            // leaves it OPEN. An unreadable loss that comes back as NaN makes the comparison
            // false, so the position stays as it was.
            if (sum >= 1998) out.damper_position[current] = "CLOSED";
        }
        ++i;
    }
    if (fans.rows() > 0) {
        fans.name = meta_key::FORM5_FANS;
        out.fan_data.v = std::move(fans);
    }
    return out;
}

// Joins fans to segments through the line segment type: two segments of type 3 and two fans for
// type 3 give four rows. If fans are printed but no segment has their type, the result is a table
// without rows, not nullopt.
std::optional<Table> read_form7c(LineSpan lines, size_t input_end, const Form3& form3) {
    std::vector<FieldPattern> fields = {{&pat::f7c_A(), "impulse fan type"},
                                        {&pat::f7c_B(), "line segment type"},
                                        {&pat::f7c_3(), "nozzle discharge velocity"},
                                        {&pat::f7c_4(), "switch-on time"},
                                        {&pat::f7c_5(), "switch-off time"}};
    auto rows = read_form_rows(lines, input_end, pat::f7c_A(), pat::f8a(), fields, "7C");
    if (rows.empty()) return std::nullopt;
    Table t;
    t.index.emplace_back("segment_ID", Kind::Int);
    for (const char* n : {"segment_type", "fan_type", "discharge_velocity", "jet_fan_on", "jet_fan_off"})
        t.columns.emplace_back(n, Kind::Double);
    for (const auto& [segment, type] : form3.line_types) {
        for (const auto& row : rows) {
            // Position 1 is the segment type and position 0 the fan type, the reverse of the
            // column order. A NaN type equals nothing and drops out.
            double seg_type = Records::to_number(row[1]);
            if (seg_type != double(type)) continue;
            t.index[0].push_int(segment);
            t.columns[0].push_double(seg_type);
            t.columns[1].push_double(Records::to_number(row[0]));
            t.columns[2].push_double(Records::to_number(row[2]));
            t.columns[3].push_double(Records::to_number(row[3]));
            t.columns[4].push_double(Records::to_number(row[4]));
        }
    }
    t.name = meta_key::JET_FANS;
    return t;
}

// Each segment line is recorded twice, once under its segment and once under its section, and the
// section records are then merged.
Form8f read_form8f(LineSpan lines, size_t input_end) {
    Form8f out;
    rx::Match m;
    const size_t end = std::min(input_end, lines.size());
    Records seg, sec;
    double route = NaN;
    double section = NaN;
    bool have_section = false;
    for (size_t i = 0; i < end; ++i) {
        const auto l = lines[i];
        if (pat::f9a_1().match(l, m)) break;
        if (pat::f8a().match(l, m)) {
            route = Records::to_number(m[1]);
            continue;
        }
        if (!may_be_route_segment(l) || !pat::f8f().match(l, m)) continue;
        // A line without a section number belongs to the section last printed; the sign of a
        // printed number is dropped.
        if (m.set(1)) {
            section = std::fabs(Records::to_number(m[1]));
            have_section = true;
        } else if (!have_section) {
            throw Error("Route segment line " + std::to_string(i + 1) + " has no section number");
        }
        const double backward = Records::to_number(m[3]), forward = Records::to_number(m[4]);
        seg.new_row();
        seg.set("Route_Number", route);
        seg.set_text("Segment", m[2]);
        seg.set("Backward", backward);
        seg.set("Forward", forward);
        sec.new_row();
        sec.set("Route_Number", route);
        sec.set("Section", section);
        sec.set("Backward", backward);
        sec.set("Forward", forward);
    }
    if (seg.empty()) return out;
    // Segment rows keep their order along the route.
    Table ts = to_table_in_read_order(seg, {"Route_Number", "Segment"}, {"Route_Number", "Segment"});
    ts.name = meta_key::FORM8F_SEGMENTS;
    out.segment.v = std::move(ts);
    // Per section: the first row's Backward and the last row's Forward.
    Table tsec = to_dataframe2(sec, {"Route_Number", "Section"}, {"Route_Number", "Section"});
    std::vector<size_t> firsts;
    const size_t n = tsec.rows();
    Column* fwd = tsec.col("Forward");
    // Merges each run of neighbouring rows with equal route and section, so equal keys have to be
    // adjacent. Rows 0 to 100 and 100 to 250 of one section become 0 to 250: the last Forward is
    // copied into the first row, and take() then keeps only the first rows.
    for (size_t r = 0; r < n;) {
        size_t k = r;
        while (k + 1 < n && tsec.index[0].number(k + 1) == tsec.index[0].number(r) &&
               tsec.index[1].number(k + 1) == tsec.index[1].number(r))
            ++k;
        fwd->dbls[r] = fwd->dbls[k];
        firsts.push_back(r);
        r = k + 1;
    }
    tsec.take(firsts);
    tsec.name = meta_key::FORM8F_SECTIONS;
    out.section.v = std::move(tsec);
    return out;
}

// Both fields are required, so a train type without a length before the end of the input throws.
// Without any train the value returned is a default MetaValue.
MetaValue read_form9(LineSpan lines, size_t input_end) {
    std::vector<FieldPattern> fields = {{&pat::f9a_1(), "train type"}, {&pat::f9a_length(), "train length"}};
    auto rows = read_form_rows(lines, input_end, pat::f9a_1(), pat::f12(), fields, "9");
    MetaValue out;
    if (rows.empty()) return out;
    Records r;
    for (const auto& row : rows) {
        r.new_row();
        r.set_text("train_type", row[0]);
        r.set_text("train_length", row[1]);
    }
    Table t = to_dataframe2(r, {"train_type"}, {"train_type"});
    t.name = meta_key::FORM9;
    out.v = std::move(t);
    return out;
}

// The first matching line decides. Only the first captured character counts, and it has to be a
// digit: '3' - '0' gives 3.
std::optional<int> read_supplementary_option(LineSpan lines, size_t input_end) {
    rx::Match m;
    const size_t end = std::min(input_end, lines.size());
    for (size_t i = 0; i < end; ++i)
        if (pat::f1c().match(lines[i], m)) return m[1][0] - '0';
    return std::nullopt;
}

}  // namespace qv::reader
