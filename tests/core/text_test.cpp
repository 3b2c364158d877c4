#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/text.hpp"
#include "core/utf8.hpp"

using namespace qv;

// One UTF-8 rule for every reader and writer: shortest forms, no surrogates, up to U+10FFFF.
TEST(Utf8, OneRuleForValidSequences) {
    struct Case {
        std::string bytes;
        size_t length;
    };
    const Case cases[] = {
        {"A", 1},
        {"\xC3\xA9", 2},          // é
        {"\xE2\x82\xAC", 3},      // €
        {"\xF0\x9F\x98\x80", 4},  // U+1F600
        {"\xF0\x90\x80\x80", 4},  // U+10000, the first four-byte code point
        {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last code point
        {"\xC0\x80", 0},          // overlong NUL
        {"\xE0\x80\xAF", 0},      // overlong
        {"\xF0\x80\x80\x80", 0},  // overlong NUL in four bytes
        {"\xF0\x8F\xBF\xBF", 0},  // overlong U+FFFF in four bytes
        {"\xED\xA0\x80", 0},      // surrogate
        {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xE2\x82", 0},          // cut short
        {"\x80", 0},              // a lone continuation byte
        {"\xB0", 0},              // a Latin-1 degree sign
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.length) << c.bytes;

    const std::string mixed = "A\xC3\xA9\xB0" "C\xE2\x82";
    EXPECT_EQ(utf8_repaired(mixed), "A\xC3\xA9\xEF\xBF\xBD" "C\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_count(mixed), 6u);
    EXPECT_EQ(utf8_decode(mixed), (std::u32string{U'A', U'\u00E9', 0xB0, U'C', 0xE2, 0x82}));
    // An overlong four-byte form is four bytes, never the code point it would spell.
    EXPECT_EQ(utf8_decode("\xF0\x8F\xBF\xBF"), (std::u32string{0xF0, 0x8F, 0xBF, 0xBF}));
    EXPECT_EQ(utf8_encode(utf8_decode("\xF0\x9F\x98\x80 \xE2\x82\xAC")), "\xF0\x9F\x98\x80 \xE2\x82\xAC");
}

// Clean text is valid UTF-8 without control characters; cleaning marks each
// offending byte or character with U+FFFD and keeps everything else.
TEST(Utf8, CleanTextHasNoControlCharacters) {
    struct Case {
        std::string bytes, cleaned;
    };
    const std::string mark = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"Station \xC2\xB0 \"A\" \xE2\x82\xAC", "Station \xC2\xB0 \"A\" \xE2\x82\xAC"},
        {"", ""},
        {"\xC2\xA0 no-break space", "\xC2\xA0 no-break space"},
        {"a\xFE" "b", "a" + mark + "b"},                  // a byte no UTF-8 text holds
        {"0.0\x07" "101", "0.0" + mark + "101"},          // bell
        {"tab\there\nline\r", "tab" + mark + "here" + mark + "line" + mark},
        {std::string("nul\0x", 5), "nul" + mark + "x"},
        {"del\x7F", "del" + mark},
        {"c1 \xC2\x85", "c1 " + mark},                    // NEL, a C1 control: one mark
        {"cut \xE2\x82", "cut " + mark + mark},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleaned_text(c.bytes), c.cleaned) << c.bytes;
        EXPECT_EQ(is_clean_text(c.bytes), c.bytes == c.cleaned) << c.bytes;
        EXPECT_TRUE(is_clean_text(c.cleaned)) << c.bytes;
    }
}

// A blank is what the C locale calls white space, and nothing else: every byte, high ones included.
TEST(Text, BlanksAreTheSixWhiteSpaceCharacters) {
    for (int b = 0; b < 256; ++b) EXPECT_EQ(is_blank(char(b)), std::isspace(b) != 0) << b;
}

TEST(Text, TrimTakesEveryBlank) {
    EXPECT_EQ(trim(" \t\r\n x y \f\v"), "x y");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(leading_blanks("  \tx "), 3u);
}
