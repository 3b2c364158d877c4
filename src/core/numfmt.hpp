// Locale-independent number formatting and parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Shortest decimal form that reads back exactly, with at least one digit after
// the point: 60 -> "60.0", 12.5 -> "12.5", 1e-07 -> "1e-07". NaN -> "nan",
// infinities -> "inf" / "-inf".
std::string format_decimal(double v);
// Shortest round-trip form without forcing a point: 60 -> "60", 12.5 -> "12.5".
std::string format_shortest(double v);
// Whole number as text.
std::string format_int(int64_t v);

// Parses a decimal number (optional sign, digits, point, exponent). Leading and
// trailing blanks are allowed; anything else makes it fail.
std::optional<double> parse_double(std::string_view s);
// Parses a whole number with optional sign; blanks around allowed.
std::optional<int64_t> parse_int(std::string_view s);

}  // namespace qv
