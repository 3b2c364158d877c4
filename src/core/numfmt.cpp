/*
 * Formats and parses numbers with std::to_chars and std::from_chars, which ignore the locale. Both
 * parsers share parse_whole, which gives an empty optional instead of throwing.
 */
#include "core/numfmt.hpp"

#include <charconv>
#include <cmath>

namespace qv {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string format_shortest(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a precision argument, to_chars picks the shortest text that reads back as the same
    // value.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string format_decimal(double v) {
    std::string s = format_shortest(v);
    // Without this, "nan" and "inf" would get ".0" added, having neither a point nor an exponent.
    if (std::isnan(v) || std::isinf(v)) return s;
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string format_int(int64_t v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

namespace {

// Parses the whole text (blanks around allowed, an optional leading '+') as a T.
template <class T>
std::optional<T> parse_whole(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') {
        s.remove_prefix(1);
        // from_chars accepts a minus but no plus, so with the plus removed "+-5" would otherwise
        // read as -5.
        if (!s.empty() && s.front() == '-') return std::nullopt;  // one sign at most
    }
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must reach the end of the text: "12.5" as int64_t stops at the point and fails,
    // as does a value out of range.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> parse_double(std::string_view s) { return parse_whole<double>(s); }

std::optional<int64_t> parse_int(std::string_view s) { return parse_whole<int64_t>(s); }

}  // namespace qv
