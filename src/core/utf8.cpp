/*
 * Converts between UTF-8 bytes and code points and tolerates broken input. utf8_sequence_length is
 * the one test of validity: repairing, checking, counting and decoding all walk a string by its
 * result. Where it returns 0, the check fails at once, while the others step over a single byte
 * and go on. Encoding runs the other way, through append_utf8.
 */
#include "core/utf8.hpp"

#include <algorithm>

namespace qv {

// Expects a valid code point, as surrogates and values above 0x10FFFF are not checked for.
// Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

size_t utf8_sequence_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i >= s.size()) return 0;
    const unsigned char c = b(i);
    // The top bits of the lead byte give the length; a continuation byte (10xxxxxx) in this place
    // gives 0.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Must come before the reads below, which would pass the end when a sequence is cut short.
    if (len == 0 || i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    if (len == 2 && c < 0xC2) return 0;  // overlong
    if (len == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (len == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    // F0 followed by less than 0x90 is overlong; F4 followed by 0x90 or more lies above U+10FFFF.
    if (len == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
    return len;
}

namespace {

// Whether the valid sequence of `len` bytes at s[i] is a control character.
bool is_control(std::string_view s, size_t i, size_t len) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (len == 1) return c < 0x20 || c == 0x7F;
    return len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;  // U+0080..U+009F
}

// `s` with every byte that starts no valid sequence (and, when asked, every
// control character) replaced with the replacement mark.
std::string with_marks(std::string_view s, bool controls_too) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t len = utf8_sequence_length(s, i);
        if (len == 0 || (controls_too && is_control(s, i, len))) {
            out.append(kReplacementMark);
        } else {
            out.append(s.substr(i, len));
        }
        // Each invalid byte gets its own mark, so a cut-off E2 82 gives two, while a two-byte
        // control character gives one.
        i += std::max<size_t>(len, 1);
    }
    return out;
}

}  // namespace

std::string utf8_repaired(std::string_view s) { return with_marks(s, false); }

bool is_clean_text(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t len = utf8_sequence_length(s, i);
        if (len == 0 || is_control(s, i, len)) return false;
        i += len;
    }
    return true;
}

std::string cleaned_text(std::string_view s) { return with_marks(s, true); }

size_t utf8_count(std::string_view s) {
    size_t n = 0;
    // Counts an invalid byte as one, which matches the length of utf8_decode's result.
    for (size_t i = 0; i < s.size(); ++n) i += std::max<size_t>(1, utf8_sequence_length(s, i));
    return n;
}

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t len = utf8_sequence_length(s, i);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // An invalid byte is kept as the code point of its own value, so FF becomes U+00FF and
        // encoding it again gives C3 BF.
        if (len <= 1) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        char32_t cp = c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string utf8_encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

}  // namespace qv
