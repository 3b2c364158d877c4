/*
 * Goes once through the lines of a report and turns the prints it knows into records, stamped with
 * the time of the latest time line. Scanner::go sorts a line by its indent, its first character
 * and the shape after its first number, so that few patterns are tried on it. Single-line prints
 * are recorded at once; runs and blocks are read by methods that take a line index and return the
 * one to go on from. A pattern match leaves its groups in the shared m, which has to be read
 * before the next match overwrites it.
 */
#include "reader/scan.hpp"

#include <algorithm>
#include <array>

#include "core/error.hpp"
#include "reader/line_scanners.hpp"
#include "reader/patterns/second.hpp"
#include "reader/prefilters.hpp"
#include "reader/text.hpp"
#include "reader/train_supplementary.hpp"

namespace qv::reader {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whitespace-separated tokens of a line.
void tokens(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !is_blank(line[j])) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
}

// Matches a detailed segment line.
bool detail_match(std::string_view line, rx::Match& m) {
    return decided(scan_detail_line(line, m), pat::detail_segment_1(), line, m);
}

// Matches a wall line.
bool wall_match(std::string_view line, rx::Match& m) {
    return decided(scan_wall_line(line, m), pat::wall(), line, m);
}

// The columns of a fixed list of fields in one record list, looked up once, at
// the first record (when the fields are first met, so the column order is the
// same as looking each up by name at every record).
template <size_t N>
struct FieldIds {
    std::array<size_t, N> id{};
    bool ready = false;

    // The columns of `names` in `r`.
    const std::array<size_t, N>& in(Records& r, const std::array<std::string_view, N>& names) {
        // After the first call both arguments are ignored, so one FieldIds must serve a single
        // record list and a single list of names in a fixed order.
        if (!ready) {
            for (size_t k = 0; k < N; ++k) id[k] = r.field(names[k]);
            ready = true;
        }
        return id;
    }
};

struct Scanner {
    Lines& text;
    const ScanOptions& opt;
    ScanResult& res;
    double time;
    rx::Match m;
    std::vector<std::string_view> toks, temps, hum;
    FieldIds<9> detail_ids;
    FieldIds<7> abb_ids;
    FieldIds<6> wall_ids;

    // Whether line `k` exists (the text is read on to it); only then may `line_at(k)` be read.
    bool has(size_t k) { return text.has(k); }
    std::string_view line_at(size_t k) const { return text[k]; }

    [[noreturn]] void cut_off(const char* what) {
        throw Error(std::string("The report ends inside ") + what + " (line " + std::to_string(text.size()) + ")");
    }

    void time_line() {
        double t = Records::to_number(m[1]);
        // An exact comparison with the time before it, which for the first time line is the one
        // given in the options. Once raised, the flag stays set.
        if (t == time) res.duplicate_pit = true;
        time = t;
    }

    void pressure_line(std::string_view line) {
        Records& r = res.pressure_pit;
        size_t pos = 0;
        const auto& p = pat::p_data();
        // The search starts over at position 0, since the match made in go covers only the first
        // pair. In "   5    -0.22915   6     0.10000" the first match ends at 16, and the next
        // search finds the pair of section 6 from there.
        while (pos < line.size() && p.search(line, m, pos)) {
            r.new_row();
            r.set_text("Section", m[1]);
            r.set_text("Pressure_Change", m[2]);
            r.set("Time", time);
            size_t end = size_t(m[0].data() + m[0].size() - line.data());
            pos = end > pos ? end : pos + 1;
        }
    }

    // One pressure record from a line printed as "SECTION: n value".
    void section_pressure_line() {
        Records& r = res.pressure_pit;
        r.new_row();
        r.set_text("Section", m[1]);
        r.set_text("Pressure_Change", m[2]);
        r.set("Time", time);
    }

    void detail_line() {
        Records& r = res.data_pit;
        r.new_row();
        const auto& col = detail_ids.in(r, {"Segment", "Sub", "Sensible", "Latent", "Air_Temp", "Humidity", "Airflow",
                                            "Air_Velocity", "Time"});
        // The columns stand in the order of the pattern's groups, so group g belongs in column g -
        // 1; the time, which is no group, takes column 8.
        for (int g = 1; g <= 8; ++g) r.set(col[size_t(g - 1)], group_number(m, g));
        r.set(col[8], time);
    }

    // Index of the first line after `from` that begins with at least 37 whitespace characters.
    size_t next_wide_line(size_t from) {
        for (size_t k = from + 1; has(k); ++k)
            if (leading_blanks(line_at(k)) >= 37) return k;
        cut_off("an abbreviated print block");
    }

    // One record per temperature of `temps` (humidities from `hum`), sub-segments numbered from `first_sub`.
    void abb_records(double segment, double airflow, double velocity, size_t first_sub, size_t hum_line) {
        Records& r = res.data_pit;
        const size_t count = temps.size();
        // Checked before a row is added, so a short humidity line leaves no part of its group in
        // the records. Humidity values beyond the number of temperatures are not used.
        if (hum.size() < count)
            throw Error("Humidity line " + std::to_string(hum_line + 1) + " holds " + std::to_string(hum.size()) +
                        " values for " + std::to_string(count) + " temperatures");
        for (size_t j = 0; j < count; ++j) {
            r.new_row();
            const auto& col =
                abb_ids.in(r, {"Segment", "Airflow", "Air_Velocity", "Sub", "Air_Temp", "Humidity", "Time"});
            r.set(col[0], segment);
            r.set(col[1], airflow);
            r.set(col[2], velocity);
            r.set(col[3], double(first_sub + j));
            r.set_text(col[4], temps[j]);
            r.set_text(col[5], hum[j]);
            r.set(col[6], time);
        }
    }

    // Reads an abbreviated block starting at line i; returns the line to examine next.
    size_t abb_block(size_t i) {
        const double airflow = Records::to_number(m[2]);
        const double velocity = Records::to_number(m[3]);
        tokens(line_at(i), toks);
        // The line "  1 -  2  100.0  1.2  25.0" splits into 1, -, 2, 100.0, 1.2 and 25.0; with the
        // lone dash gone, the segment is token 1 and the temperatures start at token 4. In "  1
        // -102" the dash touches the segment and is cut off that token below.
        std::erase(toks, std::string_view("-"));
        std::string_view seg_tok = toks.size() > 1 ? toks[1] : std::string_view{};
        while (!seg_tok.empty() && seg_tok.front() == '-') seg_tok.remove_prefix(1);
        const double segment = Records::to_number(seg_tok);
        if (toks.size() < 5) {
            // Printed without temperatures: airflow and velocity only, no humidity line.
            Records& r = res.data_pit;
            r.new_row();
            r.set("Segment", segment);
            r.set("Airflow", airflow);
            r.set("Air_Velocity", velocity);
            r.set("Sub", 1.0);
            r.set("Time", time);
            return i + 1;
        }
        temps.assign(toks.begin() + 4, toks.end());
        size_t h = next_wide_line(i);
        tokens(line_at(h), hum);
        abb_records(segment, airflow, velocity, 1, h);
        size_t groups = 1;
        size_t last_count = temps.size();
        // A line of eight temperatures may be followed by a further pair of temperature and
        // humidity lines. With 11 sub-segments the first pair gives 1 to 8; the second starts at 8
        // * 1 + 1 = 9 and gives three more, which ends the loop.
        while (last_count == 8) {
            if (!has(h + 1)) cut_off("an abbreviated print block");
            size_t c = h + 1;
            // The block can also end after a full line; this line is then not part of it, and go
            // still has to examine it.
            if (leading_blanks(line_at(c)) < 37) return c;
            tokens(line_at(c), temps);
            h = next_wide_line(c);
            tokens(line_at(h), hum);
            abb_records(segment, airflow, velocity, 8 * groups + 1, h);
            ++groups;
            last_count = temps.size();
        }
        return h;
    }

    void wall_record() {
        Records& r = res.wall_pit;
        r.new_row();
        const auto& col =
            wall_ids.in(r, {"Segment", "Sub", "Wall_Temp", "Convection_to_Wall", "Radiation_to_Wall", "Time"});
        for (int g = 1; g <= 5; ++g) r.set(col[size_t(g - 1)], group_number(m, g));
        r.set(col[5], time);
    }

    void train_record() {
        static const char* const names[] = {"Train_Number",    "Route_Number",   "Train_Type_Number", "Location",
                                            "Speed",           "Accel",          "Air_Drag",          "Air_Drag_Coeff",
                                            "Tractive_Effort", "Motor_Current",  "Line_Current",      "Fly_Wheel",
                                            "Motor_Eff",       "Grid_Temp_Accel", "Grid_Temp_Decel",  "Heat_Gen",
                                            "Heat_Reject"};
        Records& r = res.data_train;
        r.new_row();
        // The names must keep the order of the train pattern's 17 groups. Group 13, the motor
        // efficiency, may be unset and is then passed on as an empty view.
        for (int g = 0; g < 17; ++g) r.set_text(names[g], m[g + 1]);
        r.set("Time", time);
    }

    void fluid_line() {
        Records& r = res.fluid_pit;
        r.new_row();
        r.set_text("Segment", m[1]);
        r.set_text("Sub", m[2]);
        r.set_text("Working_Fluid_Temp", m[3]);
        r.set_text("Heat_Absorbed_by_Pipe", m[4]);
        r.set("Time", time);
    }

    // Reads a run of lines of one kind from line i (which matched); returns the line after the one that ended it.
    template <class Match, class Take>
    size_t run(size_t i, Match&& matches, Take&& take, const char* what) {
        take(i);
        size_t k = i + 1;
        while (true) {
            if (!has(k)) cut_off(what);
            if (!matches(k)) return k + 1;
            take(k);
            ++k;
        }
    }

    // Looks for the end of the block that starts with heading h. With h at 100 and the next time
    // line at 180, e stops at 179, the parser gets start 100 and length 79, and 180 is returned so
    // that go reads the new time. Without a parser the block is just passed over.
    size_t summary_block(size_t h) {
        size_t e = h;
        while (true) {
            if (!has(e + 2)) break;  // e is at least the number of lines minus 2
            const auto next = line_at(e + 1);
            if (!next.empty() && next[0] == 'T' && pat::time().matches(next)) break;
            ++e;
        }
        if (opt.summary_blocks) opt.summary_blocks->sum_parser(text.range(h, e - h), time);
        return e + 1;
    }

    void go(size_t start) {
        const bool p_active = opt.supplementary == 3 || opt.supplementary == 5;
        const bool sup_active = opt.ip && opt.supplementary >= 2 && opt.supplementary <= 5;
        constexpr size_t kDoneStride = 4096;  // lines between two reports of the scan's progress
        size_t i = start, next_done = start + kDoneStride;
        while (has(i)) {
            if (i >= next_done && opt.done_before) {
                // Called between prints, not inside a block. A block can carry i far past
                // next_done, so the next report is counted from i. As i only grows, no line before
                // it is read again.
                opt.done_before(i);
                next_done = i + kDoneStride;
            }
            std::string_view line = line_at(i);
            if (line == "\n") {
                ++i;
                continue;
            }
            const size_t lead = leading_blanks(line);
            // A line of blanks alone gives '\0', which fits no test below, so the line is passed
            // over.
            const char first = lead < line.size() ? line[lead] : '\0';
            const bool digit = is_digit(first);
            if (lead == 0 && first == 'T') {
                if (pat::time().match(line, m)) time_line();
                ++i;
                continue;
            }
            if (!digit) {
                if (p_active && first == 'S' && line.compare(lead, 8, "SECTION:") == 0 &&
                    pat::p_section().match(line, m)) {
                    section_pressure_line();
                    ++i;
                    continue;
                }
                if (lead == 31 && first == 'S' && opt.summary && pat::sum_time().match(line, m)) {
                    i = summary_block(i);
                    continue;
                }
                ++i;
                continue;
            }
            // Shape after the leading digits: "int, one ws, -" starts segment-like lines.
            size_t d = lead;
            while (d < line.size() && is_digit(line[d])) ++d;
            const size_t digits = d - lead;
            const bool ws_after = d < line.size() && is_blank(line[d]);
            const bool seg_like = ws_after && d + 1 < line.size() && line[d + 1] == '-';
            // The limits repeat those of the pattern, 3 to 5 blanks and up to 3 digits, so no line
            // it would match is lost; change them together.
            if (p_active && lead >= 3 && lead <= 5 && digits <= 3 && ws_after && may_be_pressure_pair(line) &&
                pat::p_data().match(line, m)) {
                pressure_line(line);
                ++i;
                continue;
            }
            // The detailed and abbreviated tests come before the wall test because the wall
            // pattern accepts any indent. They do not compete with each other: one needs at least
            // 9 blanks, the other at most 4.
            if (seg_like && lead >= 9 && detail_match(line, m)) {
                detail_line();
                ++i;
                continue;
            }
            if (seg_like && opt.abbreviated && lead >= 2 && lead <= 4 && digits <= 3 && may_be_abbreviated(line) &&
                pat::abb_segment_1().match(line, m)) {
                i = abb_block(i);
                continue;
            }
            if (seg_like && wall_match(line, m)) {
                i = run(
                    i, [&](size_t k) { return wall_match(line_at(k), m); }, [&](size_t) { wall_record(); },
                    "a run of wall lines");
                continue;
            }
            // Of the lines that stop here, only those with a dash can still be a fluid line, and
            // only outside IP reports. What goes on has a number, a blank and no dash right after
            // it, as train and supplementary lines do.
            if (!ws_after || seg_like) {
                if (seg_like && !opt.ip && lead >= 15 && pat::fluid().match(line, m)) fluid_line();
                ++i;
                continue;
            }
            if (lead <= 2 && pat::train().match(line, m)) {
                i = run(
                    i, [&](size_t k) { return pat::train().match(line_at(k), m); }, [&](size_t) { train_record(); },
                    "a run of train lines");
                continue;
            }
            if (sup_active) {
                Records& sup = res.data_train_sup;
                if (read_train_sup(line, time, sup)) {
                    // read_train_sup is given the time and the record list itself, so the test
                    // does the work and the taking step is empty.
                    i = run(
                        i, [&](size_t k) { return read_train_sup(line_at(k), time, sup); }, [](size_t) {},
                        "a run of train supplementary lines");
                    continue;
                }
            }
            ++i;
        }
    }
};

}  // namespace

ScanResult scan_prints(Lines& text, size_t start, const ScanOptions& opt) {
    // The record columns grow as rows come, without room reserved ahead: on
    // huge pages, room reserved and never used would be resident all the same.
    ScanResult res;
    // Filled by position, so the order of Scanner's fields matters: three references, the time
    // that holds until the first time line, then seven members that start empty. The scanner
    // writes through its reference to res.
    Scanner s{text, opt, res, opt.time, {}, {}, {}, {}, {}, {}, {}};
    s.go(start);
    return res;
}

}  // namespace qv::reader
