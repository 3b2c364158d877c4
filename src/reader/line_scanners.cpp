#include "reader/line_scanners.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "reader/plain_decimal.hpp"
#include "reader/tables.hpp"

namespace qv::reader {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over one line.
struct Cursor {
    std::string_view s;
    size_t i = 0;

    bool at(char c) const { return i < s.size() && s[i] == c; }
    // Skips spaces, eight at a time: the first byte of a word that is not a
    // space ends the run (the lowest set byte of the word's difference from
    // eight spaces, bytes read in little-endian order). Returns how many.
    size_t spaces() {
        const size_t from = i;
        constexpr uint64_t kEightSpaces = 0x2020202020202020ULL;
        uint64_t word;
        while (i + 8 <= s.size()) {
            std::memcpy(&word, s.data() + i, 8);
            const uint64_t other = word ^ kEightSpaces;
            if constexpr (std::endian::native == std::endian::little) {
                if (other) {
                    i += size_t(std::countr_zero(other) / 8);
                    return i - from;
                }
            } else if (other) {
                break;
            }
            i += 8;
        }
        while (i < s.size() && s[i] == ' ') ++i;
        return i - from;
    }
    // Skips digits; returns them.
    std::string_view digits() {
        const size_t from = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        return s.substr(from, i - from);
    }
};

// Whitespace other than the blank, which the patterns' \s also matches.
bool is_other_whitespace(char ch) { return unsigned(ch - '\t') <= unsigned('\r' - '\t'); }  // tab to carriage return

// A field read as a decimal: whether it is printed as an optional minus,
// digits, a point and digits (or none after the point, when allowed), and its
// number when it has at most 15 digits (a longer one is read from the text).
struct Decimal {
    bool ok = false;
    bool exact = false;
    double value = 0;
};

Decimal read_decimal(std::string_view t, bool bare_point = false) {
    const char* p = t.data();
    const char* const e = p + t.size();
    const bool minus = p < e && *p == '-';
    if (minus) ++p;
    const char* const whole = p;
    uint64_t digits = 0;
    while (p < e && is_digit(*p)) digits = digits * 10 + uint64_t(*p++ - '0');
    if (p == whole || p == e || *p != '.') return {};
    const char* const decimals = ++p;
    while (p < e && is_digit(*p)) digits = digits * 10 + uint64_t(*p++ - '0');
    if ((p == decimals && !bare_point) || p != e) return {};
    const size_t fraction = size_t(e - decimals);
    if (size_t(decimals - 1 - whole) + fraction > kMaxPlainDigits) return {true, false, 0};
    const double v = plain_decimal_value(digits, fraction, minus);
    return {true, true, v == 0 ? 0.0 : v};  // "-0.0" is a printed zero
}

// Sets the number of group `g`, a field of digits, when it has at most 15 of them.
void whole_number_value(rx::Match& m, int g, std::string_view t) {
    if (t.size() > kMaxPlainDigits) return;
    uint64_t v = 0;
    for (char ch : t) v = v * 10 + uint64_t(ch - '0');
    m.numbers[g] = double(v);
    m.read_numbers |= uint64_t(1) << g;
}

// A field of digits only.
bool whole_number(std::string_view t) {
    if (t.empty()) return false;
    for (char ch : t)
        if (!is_digit(ch)) return false;
    return true;
}

// The fields after the segment identification, split at spaces, with the run
// of spaces before each. Only a line that ends in one line feed and holds no
// whitespace but spaces before it is in plain form.
struct Fields {
    static constexpr int kMax = 8;
    std::string_view text[kMax];
    size_t gap[kMax] = {};
    int count = 0;
};

// Splits the rest of the line from `c` into at most kMax fields (the rest is
// left unread); false when it is not in plain form up to there.
bool split_fields(Cursor c, Fields& f) {
    if (c.s.empty() || c.s.back() != '\n') return false;
    const size_t end = c.s.size() - 1;
    while (true) {
        const size_t gap = c.spaces();
        if (c.i >= end) return c.i == end;
        if (f.count == Fields::kMax) return true;
        const size_t from = c.i;
        while (c.i < end && c.s[c.i] != ' ') {
            if (is_other_whitespace(c.s[c.i])) return false;
            ++c.i;
        }
        f.gap[f.count] = gap;
        f.text[f.count++] = c.s.substr(from, c.i - from);
    }
}

// Reads "<section> -<segment> -<sub-segment>", the identification that starts
// detailed and wall lines after their leading blanks (up to two blanks before the
// segment, any before the sub-segment); sets groups 1 (segment) and 2
// (sub-segment). False when the line does not have that plain form.
bool segment_identification(Cursor& c, rx::Match& m) {
    if (c.digits().empty() || !c.at(' ')) return false;
    ++c.i;
    if (!c.at('-')) return false;
    ++c.i;
    if (c.spaces() > 2) return false;
    const std::string_view segment = c.digits();
    if (segment.empty() || !c.at(' ')) return false;
    ++c.i;
    if (!c.at('-')) return false;
    ++c.i;
    c.spaces();
    const std::string_view sub = c.digits();
    if (sub.empty()) return false;
    m.groups[1] = segment;
    m.groups[2] = sub;
    whole_number_value(m, 1, segment);
    whole_number_value(m, 2, sub);
    return true;
}

// Empties `m` for a pattern with `groups` groups and sets group 0 to the line.
void reset(rx::Match& m, std::string_view line, int groups) {
    m.count = groups + 1;
    for (int g = 0; g <= groups; ++g) {
        m.groups[g] = {};
        m.is_set[g] = false;
    }
    m.groups[0] = line;
    m.is_set[0] = true;
    m.read_numbers = 0;
}

// Sets group `g` to a field.
void set_group(rx::Match& m, int g, std::string_view text) {
    m.groups[g] = text;
    m.is_set[g] = true;
}

// Sets group `g` to a field read as `d`, with its number where it was read.
void set_decimal_group(rx::Match& m, int g, std::string_view text, const Decimal& d) {
    set_group(m, g, text);
    if (!d.exact) return;
    m.numbers[g] = d.value;
    m.read_numbers |= uint64_t(1) << g;
}

// Sets group `g` to a field printed as an optional minus, digits, a point and
// digits, with its number; false for any other field.
bool signed_decimal_group(rx::Match& m, int g, std::string_view text) {
    const Decimal d = read_decimal(text);
    if (d.ok) set_decimal_group(m, g, text, d);
    return d.ok;
}

// Sets groups 7 and 8 (airflow and velocity) from the fields from `first` on,
// which follow the air temperature and humidity: a decimal pair sets them, no
// field, a whole number (a train number) or a decimal alone leaves them unset.
// False when the fields are of another kind.
bool airflow_pair(const Fields& f, int first, rx::Match& m) {
    const int left = f.count - first;
    if (left <= 0 || whole_number(f.text[first])) return true;
    const Decimal airflow = read_decimal(f.text[first]);
    if (!airflow.ok) return false;
    if (left == 1 || whole_number(f.text[first + 1])) return true;
    const Decimal velocity = read_decimal(f.text[first + 1]);
    if (!velocity.ok) return false;
    set_decimal_group(m, 7, f.text[first], airflow);
    set_decimal_group(m, 8, f.text[first + 1], velocity);
    return true;
}

}  // namespace

LineScan scan_detail_line(std::string_view line, rx::Match& m) {
    Cursor c{line};
    if (c.spaces() < 9) return LineScan::Unsure;
    reset(m, line, 8);
    if (!segment_identification(c, m)) return LineScan::Unsure;
    m.is_set[1] = m.is_set[2] = true;
    Fields f;
    if (!split_fields(c, f) || f.count == 0) return LineScan::Unsure;
    // Sensible and latent heat, air temperature and humidity after at most 12 blanks.
    if (f.gap[0] >= 1 && f.gap[0] <= 12 && f.count >= 4) {
        for (int k = 0; k < 4; ++k)
            if (!signed_decimal_group(m, 3 + k, f.text[k])) return LineScan::Unsure;
        return airflow_pair(f, 4, m) ? LineScan::Match : LineScan::Unsure;
    }
    // Heat columns left blank: 29 blanks at least before the air temperature.
    if (f.gap[0] >= 29 && f.count >= 2) {
        for (int k = 0; k < 2; ++k)
            if (!signed_decimal_group(m, 5 + k, f.text[k])) return LineScan::Unsure;
        return airflow_pair(f, 2, m) ? LineScan::Match : LineScan::Unsure;
    }
    return LineScan::Unsure;
}

LineScan scan_wall_line(std::string_view line, rx::Match& m) {
    Cursor c{line};
    c.spaces();
    reset(m, line, 5);
    if (!segment_identification(c, m)) return LineScan::Unsure;
    m.is_set[1] = m.is_set[2] = true;
    if (line.empty() || line.back() != '\n') return LineScan::Unsure;
    const size_t end = line.size() - 1;
    // Three decimals, the first after 1 to 13 blanks, the others after 1 to 17,
    // then the line feed; the first field that is not so decides.
    constexpr size_t kMaxGap[3] = {13, 17, 17};
    for (int k = 0; k < 3; ++k) {
        const size_t gap = c.spaces();
        if (c.i == end) return LineScan::NoMatch;
        const size_t from = c.i;
        while (c.i < end && c.s[c.i] != ' ') {
            if (is_other_whitespace(c.s[c.i])) return LineScan::Unsure;
            ++c.i;
        }
        const std::string_view field = line.substr(from, c.i - from);
        if (gap == 0 || gap > kMaxGap[k] || !signed_decimal_group(m, 3 + k, field)) return LineScan::NoMatch;
    }
    return c.i == end ? LineScan::Match : LineScan::NoMatch;
}

namespace {

// Reads a line backwards, from its end to its start.
struct BackCursor {
    std::string_view s;
    size_t j;  // the characters before j are still to read
    bool other_whitespace = false;

    // Skips spaces back; returns how many.
    size_t spaces() {
        const size_t from = j;
        while (j > 0 && s[j - 1] == ' ') --j;
        if (j > 0 && is_other_whitespace(s[j - 1])) other_whitespace = true;
        return from - j;
    }
    // Takes the characters back to the previous space or the start.
    std::string_view field() {
        const size_t to = j;
        while (j > 0 && s[j - 1] != ' ') {
            if (is_other_whitespace(s[j - 1])) other_whitespace = true;
            --j;
        }
        return s.substr(j, to - j);
    }
    // Takes digits back.
    std::string_view digits() {
        const size_t to = j;
        while (j > 0 && is_digit(s[j - 1])) --j;
        return s.substr(j, to - j);
    }
    bool take(char c) {
        if (j == 0 || s[j - 1] != c) {
            if (j > 0 && is_other_whitespace(s[j - 1])) other_whitespace = true;
            return false;
        }
        --j;
        return true;
    }
};

// Reads a summary line of one sub-segment: more than 32 characters of label,
// "<section> -<segment> -<sub-segment>", then `count` decimals after at least
// `min_gap[k]` blanks each, and the end. Read from the end, each part has one
// place only, so the first part that does not fit decides.
LineScan scan_subsegment_summary(std::string_view line, rx::Match& m, int count, const size_t* min_gap) {
    std::string_view s = line;
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    BackCursor c{s, s.size()};
    reset(m, line, 2 + count);
    auto verdict = [&](bool fits) {
        if (c.other_whitespace) return LineScan::Unsure;
        return fits ? LineScan::Match : LineScan::NoMatch;
    };
    for (int k = count - 1; k >= 0; --k) {
        const std::string_view number = c.field();
        if (!read_decimal(number, true).ok || c.spaces() < min_gap[k]) return verdict(false);
        set_group(m, 3 + k, number);
    }
    const std::string_view sub = c.digits();
    c.spaces();
    if (sub.empty() || !c.take('-') || !c.take(' ')) return verdict(false);
    const std::string_view segment = c.digits();
    c.spaces();
    if (segment.empty() || !c.take('-') || !c.take(' ') || c.j < 34 || !is_digit(s[c.j - 1]))
        return verdict(false);
    set_group(m, 1, segment);
    set_group(m, 2, sub);
    return verdict(true);
}

}  // namespace

LineScan scan_temperature_summary_line(std::string_view line, rx::Match& m) {
    static constexpr size_t kMinGap[6] = {4, 1, 7, 1, 1, 1};
    return scan_subsegment_summary(line, m, 6, kMinGap);
}

LineScan scan_humidity_summary_line(std::string_view line, rx::Match& m) {
    static constexpr size_t kMinGap[5] = {4, 1, 1, 1, 1};
    return scan_subsegment_summary(line, m, 5, kMinGap);
}

double group_number(const rx::Match& m, int g) {
    if (g < m.count && (m.read_numbers >> g & 1)) return m.numbers[size_t(g)];
    return Records::to_number(m[g]);
}

}  // namespace qv::reader
