// UTF-8 encoding and decoding of code points, by one rule: a valid sequence is
// the shortest form of a code point up to U+10FFFF that is not a surrogate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t utf8_sequence_length(std::string_view s, size_t i);
// `s` with every byte that starts no valid sequence replaced by U+FFFD.
std::string utf8_repaired(std::string_view s);
// Number of characters: valid sequences, and every other byte on its own.
size_t utf8_count(std::string_view s);

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t cp);
// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself.
std::u32string utf8_decode(std::string_view s);
// UTF-8 text of code points.
std::string utf8_encode(std::u32string_view s);

}  // namespace qv
