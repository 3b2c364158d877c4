// UTF-8 encoding and decoding of code points.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t cp);
// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself.
std::u32string utf8_decode(std::string_view s);
// UTF-8 text of code points.
std::string utf8_encode(std::u32string_view s);

}  // namespace qv
