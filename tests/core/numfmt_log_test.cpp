/*
 * Checks that number texts keep one form whatever the C locale says, and that a log line has its
 * fixed layout. Texts from format_decimal go back through parse_double, so the two must agree. The
 * locale test changes state of the whole process and restores it at its end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <regex>

#include "core/log.hpp"
#include "core/numfmt.hpp"

using namespace qv;

TEST(NumberFormat, ShortestWithPointAndParsing) {
    const std::vector<std::pair<double, std::string>> cases = {
        {60, "60.0"}, {12.5, "12.5"}, {-0.25, "-0.25"}, {0.1, "0.1"}, {1e-7, "1e-07"}, {123456789012.0, "123456789012.0"},
    };
    for (const auto& [v, s] : cases) {
        EXPECT_EQ(format_decimal(v), s);
        EXPECT_EQ(parse_double(s).value(), v) << s;
    }
    // Only format_decimal adds ".0" to a whole number.
    EXPECT_EQ(format_shortest(60), "60");
    EXPECT_FALSE(parse_double("1.2.3"));
    EXPECT_FALSE(parse_double(""));
    EXPECT_FALSE(parse_double("****"));
    // Negative zero compares equal to 0.0, so the sign of the result is not checked here.
    EXPECT_EQ(parse_double("  -0.  ").value(), 0.0);
    EXPECT_EQ(parse_int(" -42 ").value(), -42);
    EXPECT_FALSE(parse_int("4.2"));
}

// Number texts take one optional sign, "+" or "-".
TEST(NumberFormat, ParsingTakesAnOptionalSign) {
    const std::vector<std::pair<std::string, double>> signed_texts = {
        {"+1.5", 1.5}, {" +60 ", 60}, {"+.5", 0.5}, {"+1e3", 1000}, {"-2.5", -2.5}, {"+0", 0},
    };
    for (const auto& [s, v] : signed_texts) EXPECT_EQ(parse_double(s), std::optional<double>(v)) << s;
    EXPECT_EQ(parse_int(" +42 "), std::optional<int64_t>(42));
    for (const char* s : {"+", "++1", "+ 1", "1+", "+-1"}) {
        EXPECT_FALSE(parse_double(s)) << s;
        EXPECT_FALSE(parse_int(s)) << s;
    }
}

TEST(NumberFormat, SameBytesUnderADecimalCommaLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string behind the returned
    // pointer.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(format_decimal(1234.5), "1234.5");
    EXPECT_EQ(parse_double("1234.5").value(), 1234.5);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Log, LineFormat) {
    const std::string line = log::format_line(log::Level::Warning, "Reading legacy file");
    EXPECT_TRUE(std::regex_match(line, std::regex(R"( \d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} -  WARNING -  Reading legacy file)")))
        << line;
}
