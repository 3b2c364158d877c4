/*
 * Decides from blanks, digits and fixed characters whether a line could match a costlier pattern,
 * without running that pattern. Several tests step an index through the line with skip_blanks and
 * skip_digits, which return the index they were given when nothing was skipped; that is how a
 * missing part is noticed. No state is kept, and a test may be looser than its pattern but must
 * not become stricter.
 */
#include "reader/prefilters.hpp"

#include <algorithm>
#include <cstring>

#include "core/text.hpp"

namespace qv::reader {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Index of the first character from `i` that is not a blank.
size_t skip_blanks(std::string_view line, size_t i) {
    while (i < line.size() && is_blank(line[i])) ++i;
    return i;
}

// Index of the first character from `i` that is not a digit.
size_t skip_digits(std::string_view line, size_t i) {
    while (i < line.size() && is_digit(line[i])) ++i;
    return i;
}

}  // namespace

bool may_be_pressure_pair(std::string_view line) {
    const size_t lead = skip_blanks(line, 0);
    const size_t d = skip_digits(line, lead);
    if (d == lead) return false;
    size_t k = skip_blanks(line, d);
    if (k == d || k - d > 5) return false;
    if (k < line.size() && line[k] == '-') ++k;
    k = skip_digits(line, k);
    return k + 3 < line.size() && line[k] == '.' && is_digit(line[k + 1]) && is_digit(line[k + 2]) &&
           is_digit(line[k + 3]);
}

bool may_be_abbreviated(std::string_view line) {
    const size_t lead = skip_blanks(line, 0);
    const size_t d = skip_digits(line, lead);
    if (d == lead || d + 1 >= line.size() || !is_blank(line[d]) || line[d + 1] != '-') return false;
    const size_t seg = skip_blanks(line, d + 2);
    if (seg - (d + 2) > 2) return false;
    const size_t k = skip_digits(line, seg);
    if (k == seg) return false;
    const size_t value = skip_blanks(line, k);
    if (value == k || value - k > 13 || value >= line.size()) return false;
    if (line[value] == '-') return value + 1 < line.size() && is_digit(line[value + 1]);
    return is_digit(line[value]);
}

bool may_be_summary_heading(std::string_view line) { return line.size() > 31 && line[31] == 'S'; }

bool may_be_wide_heading(std::string_view line, char first) {
    const size_t lead = leading_blanks(line);
    return lead >= 50 && lead < line.size() && line[lead] == first;
}

bool may_be_subsegment_line(std::string_view line) {
    // The label takes 33 characters, so the digit stands at index 33 at the earliest, the blank at
    // 34 and the dash at 35. Starting there also keeps line[k - 2] inside the line. A dash that
    // fails the test only moves the search on to the next one.
    for (size_t k = 35; k < line.size(); ++k) {
        const void* dash = std::memchr(line.data() + k, '-', line.size() - k);
        if (!dash) return false;
        k = size_t(static_cast<const char*>(dash) - line.data());
        if (is_blank(line[k - 1]) && is_digit(line[k - 2])) return true;
    }
    return false;
}

bool may_be_head_loss(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // Tested first because the count of points below reads the whole line.
    if (line.empty() || !is_digit(line.back())) return false;
    return std::count(line.begin(), line.end(), '.') >= 6;
}

bool may_be_route_segment(std::string_view line) {
    constexpr size_t kLead = 26;
    return skip_blanks(line, 0) >= kLead && line.find("TO", kLead) != std::string_view::npos;
}

}  // namespace qv::reader
