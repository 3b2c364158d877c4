// Small text helpers shared by every module (prefix and suffix tests are the
// standard library's own starts_with / ends_with).
#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

// True for a blank: space, tab, line feed, carriage return, form feed or vertical tab
// (tab to carriage return are the codes 9 to 13); one test for most other characters.
inline bool is_blank(char c) { return c <= ' ' && (c == ' ' || (c >= '\t' && c <= '\r')); }

// Number of leading blanks.
inline size_t leading_blanks(std::string_view s) {
    size_t k = 0;
    while (k < s.size() && is_blank(s[k])) ++k;
    return k;
}

// `s` without leading and trailing blanks.
inline std::string_view trim(std::string_view s) {
    size_t a = leading_blanks(s), b = s.size();
    while (b > a && is_blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace qv
