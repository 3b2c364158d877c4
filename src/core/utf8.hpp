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
// Whether `s` is valid UTF-8 without control characters (C0, DEL, C1): text
// that any output (XML of a workbook or a drawing, a log line) takes as it is.
bool is_clean_text(std::string_view s);
// `s` with every byte that starts no valid sequence and every control
// character replaced by U+FFFD.
std::string cleaned_text(std::string_view s);
// The mark that stands for what cleaned_text replaced.
inline constexpr std::string_view kReplacementMark = "\xEF\xBF\xBD";
// Number of characters: valid sequences, and every other byte on its own.
size_t utf8_count(std::string_view s);

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t cp);
// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself.
std::u32string utf8_decode(std::string_view s);
// UTF-8 text of code points.
std::string utf8_encode(std::u32string_view s);

}  // namespace qv
