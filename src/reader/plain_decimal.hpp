// The value of a plain decimal as reports print it ("-12.345", "7.", "42"),
// from its digits read as one whole number: with at most 15 digits both that
// number and the power of ten are exact doubles, so one division rounds
// correctly and gives the value from_chars gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::reader {

inline constexpr size_t kMaxPlainDigits = 15;

// `digits` (at most kMaxPlainDigits of them, `fraction` after the point), negated when `minus`.
inline double plain_decimal_value(uint64_t digits, size_t fraction, bool minus) {
    constexpr double kExactPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double v = double(digits) / kExactPow10[fraction];
    return minus ? -v : v;
}

}  // namespace qv::reader
