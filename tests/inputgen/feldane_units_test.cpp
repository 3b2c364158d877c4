// Number texts, field rendering, text splitting and unit conversion of input values.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "core/numfmt.hpp"
#include "inputgen/feldane_translator.hpp"

namespace qv {
namespace {

Cell num(double v) { return Cell::make_number(v); }
Cell txt(const char* s) { return Cell::make_text(s); }

// At the default width every text here takes up at most nine characters. Whole numbers keep their
// decimal point and negative zero loses its sign. Small numbers change form by size, not by room:
// 0.0001 stays fixed, while 0.00001 turns into "1.0000E-5" although its fixed text would fit.
TEST(FeldaneNumberText, Table) {
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {0, "0."},           {-0.0, "0."},          {3, "3."},
        {-3, "-3."},         {0.3048, "0.3048"},    {2118.88, "2118.88"},
        {-7.123456789, "-7.123457"}, {0.00012345, "0.0001234"}, {123456.789, "123456.79"},
        {-123456.789, "-123456.8"},  {999999.996, "1000000."},  {0.00001, "1.0000E-5"},
        {-0.000012345, "-1.234E-5"}, {1e-10, "1.000E-10"},      {0.0001, "0.0001"},
        {12.5, "12.5"},              {-1e-300, "-1.0E-300"},    {1e300, "1.00E+300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(format_numeric_entry(c.value), c.text);
    }
}

// Large numbers keep the fixed form while it fits the field, with one column left blank; the
// exponent form keeps as many digits as the field allows.
TEST(FeldaneNumberText, LargeNumbersAndFieldWidths) {
    struct Case { double value; size_t width; const char* text; };
    // The choice depends on the rounded text, not on the value: 99999999 gives nine characters and
    // fits a field of 10, while 99999999.7 rounds to "100000000.", ten characters, and goes to the
    // exponent form. A minus sign costs a column too, so -34151760 changes form where 34151760
    // does not.
    const Case cases[] = {
        {999999.4, 10, "999999.4"},      {1000000, 10, "1000000."},      {-1000000, 10, "-1000000."},
        {1000000.5, 10, "1000000.5"},    {1234567, 10, "1234567."},      {1234567.891, 10, "1234567.9"},
        {-1234567.891, 10, "-1234568."}, {34151760, 10, "34151760."},    {99999999, 10, "99999999."},
        {99999999.7, 10, "1.0000E+8"},   {-34151760, 10, "-3.415E+7"},   {123456789, 10, "1.2346E+8"},
        {1e10, 10, "1.000E+10"},         {34151760, 9, "3.415E+7"},      {1000000, 9, "1000000."},
        {10000000, 8, "1.00E+7"},        {123456789, 12, "123456789."},  {-123456789.25, 12, "-123456789."},
        {123456789, 11, "123456789."},   {1234567890, 11, "1.23457E+9"}, {1.5e-5, 12, "1.500000E-5"},
        {0.00012345, 12, "0.00012345"},  {2118.88, 12, "2118.88"},       {1e300, 5, "1E+300"},
        {INFINITY, 10, ""},              {NAN, 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
        const std::string text = format_numeric_entry(c.value, c.width);
        EXPECT_EQ(text, c.text);
        // Infinity and NaN leave no text to read back. In a field of 5 even "1E+300" is longer
        // than the field, so the length check below cannot hold there.
        if (text.empty() || c.width < 8) continue;
        EXPECT_LT(text.size(), c.width);
        auto back = parse_double(text);
        ASSERT_TRUE(back);
        // The exponent form may lose whole digits: 34151760 in 9 columns reads back as 34150000,
        // so the half-unit bound is for fixed texts.
        if (text.find('E') == std::string::npos) {
            EXPECT_NEAR(*back, c.value, 0.5);  // no whole digit lost
        }
    }
    EXPECT_EQ(format_entry(Cell::make_number(34151760)), "34151760. ");
}

TEST(FeldaneNumberText, SameBytesUnderDecimalCommaLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string the pointer refers
    // to.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(format_numeric_entry(2118.88), "2118.88");
    EXPECT_EQ(format_numeric_entry(1234567.891), "1234567.9");
    EXPECT_EQ(format_numeric_entry(123456789), "1.2346E+8");
    EXPECT_EQ(round_to_sig_digits_from_original(32.8084, 10, 2), 32.81);
    // The locale belongs to the whole process, so later tests would inherit it. The checks above
    // are EXPECT, not ASSERT, so a mismatch does not return before this line.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(FeldaneFields, FormatEntry) {
    struct Case { Cell value; std::string text; };
    // Padding goes on the right, up to ten columns. "Grüße" is five characters in seven UTF-8
    // bytes, so a count of bytes would add three blanks instead of five.
    const Case cases[] = {
        {Cell(), "          "},
        {num(1), "1.        "},
        {num(2.5), "2.5       "},
        {txt("ABC"), "ABC       "},
        {txt("exactly 10"), "exactly 10"},
        {txt("longer than ten"), "longer than ten"},  // never cut
        {txt("+3."), "+3.       "},
        {Cell::make_bool(true), "True      "},
        {txt("Grüße"), "Grüße     "},  // counted in characters
    };
    for (const auto& c : cases) EXPECT_EQ(format_entry(c.value), c.text);
}

TEST(FeldaneFields, SplitTextToList) {
    using L = std::vector<std::string>;
    // 25 characters make three pieces of up to ten, and the places left over are empty strings.
    // With two places, as in the next check, the rest "uvwxy" is dropped without an error.
    EXPECT_EQ(split_text_to_list(txt("abcdefghijKLMNOPQRSTuvwxy"), 8),
              (L{"abcdefghij", "KLMNOPQRST", "uvwxy", "", "", "", "", ""}));
    EXPECT_EQ(split_text_to_list(txt("abcdefghijKLMNOPQRSTuvwxy"), 2), (L{"abcdefghij", "KLMNOPQRST"}));
    // A cell that is not text gives ten blanks per place, unlike the empty strings that follow a
    // short text.
    EXPECT_EQ(split_text_to_list(num(42), 3), L(3, std::string(10, ' ')));
    EXPECT_EQ(split_text_to_list(Cell(), 2), L(2, std::string(10, ' ')));
    // The first ten letters take two bytes each in UTF-8, so a cut after ten bytes would end the
    // piece at the fifth letter.
    EXPECT_EQ(split_text_to_list(txt("ÄÖÜäöüßéèêX"), 2), (L{"ÄÖÜäöüßéèê", "X"}));
}

TEST(FeldaneUnits, SignificantDigits) {
    struct Case { double value, original, expected; };
    // The result keeps the digits of the original plus the two passed in. 10 counts as two digits,
    // so 32.8084 is rounded to four, 32.81; 1500 counts as four, so 4921.26 keeps six. Leading
    // zeros do not count: 0.0025 has two digits. 6.02e23 counts as three, which leaves five.
    const Case cases[] = {
        {32.8084, 10, 32.81},         {4.92126, 1.5, 4.921},   {4921.26, 1500, 4921.26},
        {0.0082021, 0.0025, 0.008202}, {3.870960, 12.7, 3.871}, {0, 5, 0},
        {123.456, 0, 123},  // an original of 0 counts as one digit
        {-32.8084, -10, -32.81},      {6.02e23 * 1.23456, 6.02e23, 7.4321e23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(round_to_sig_digits_from_original(c.value, c.original, 2), c.expected);
    }
}

TEST(FeldaneUnits, ConversionTable) {
    const double nan = NAN;
    struct Case { const char* version; const char* key; Cell in; Cell out; };
    // Temperatures follow their own rounding: 21.111 C is 69.9998 F, which seven digits would
    // keep, yet 70 is expected. C_F_Increment scales by 1.8 without the offset of 32. A boolean is
    // emptied under "m_ft" but passes through key "1"; texts, unknown keys and the versions "SI"
    // and "IP" leave the value alone.
    const Case cases[] = {
        {"SI_TO_IP", "m_ft", num(10), num(32.81)},
        {"SI_TO_IP", "m_ft", num(1.5), num(4.921)},
        {"SI_TO_IP", "m_ft", num(1500), num(4921.26)},
        {"SI_TO_IP", "m_ft", num(0.0025), num(0.008202)},
        {"IP_TO_SI", "m_ft", num(12.7), num(3.871)},
        {"SI_TO_IP", "C_F", num(20), num(68.0)},
        {"SI_TO_IP", "C_F", num(0), num(32.0)},
        {"SI_TO_IP", "C_F_Not_Zero", num(0), num(0)},
        {"SI_TO_IP", "C_F", num(-40), num(-40.0)},
        {"SI_TO_IP", "C_F_Not_Zero", num(-40), num(-40.0)},
        {"SI_TO_IP", "C_F", num(21.111), num(70.0)},
        {"IP_TO_SI", "C_F", num(59), num(15.0)},
        {"IP_TO_SI", "C_F_Not_Zero", num(0), num(0)},
        {"IP_TO_SI", "C_F", num(0), num(-17.78)},
        {"IP_TO_SI", "m/s_fpm", num(100), num(0.508)},
        {"SI_TO_IP", "C_F_Increment", num(10), num(18)},
        {"IP_TO_SI", "C_F_Increment", num(18), num(10)},
        {"SI_TO_IP", "W_Btu/hr", num(1000), num(3412.14)},
        {"SI_TO_IP", "Rolling_C1", num(1), num(0.204)},
        {"SI_TO_IP", "Zero", num(5), num(0)},
        {"IP_TO_SI", "Zero", num(5), num(0)},
        {"SI_TO_IP", "no such key", num(1.25), num(1.25)},
        {"SI_TO_IP", "1", num(3.14159265), num(3.14159265)},
        {"IP_TO_SI", "1", num(3.14159265), num(3.14159265)},
        {"SI_TO_IP", "m_ft", txt("abc"), txt("abc")},
        {"SI_TO_IP", "m_ft", Cell::make_bool(true), Cell()},
        {"SI_TO_IP", "1", Cell::make_bool(true), Cell::make_bool(true)},
        {"SI", "m_ft", num(10), num(10)},
        {"IP", "C_F", num(10), num(10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.key);
        auto out = convert_input_units({c.in}, {c.key}, c.version, nan);
        // Checked before out[0] is read, since a conversion may return fewer entries than it was
        // given, as the jet fan row does.
        ASSERT_EQ(out.size(), 1u);
        if (c.out.is_number() && out[0].is_number()) {
            EXPECT_DOUBLE_EQ(out[0].number, c.out.number);
        } else {
            EXPECT_EQ(out[0], c.out);
        }
    }
    // A missing entry stays missing under every key, both ways.
    for (const auto& [key, factor] : si_conversion())
        for (const char* version : {"SI_TO_IP", "IP_TO_SI"}) EXPECT_TRUE(convert_input_units({Cell()}, {key}, version)[0].empty());
    EXPECT_TRUE(convert_input_units({Cell(), Cell(), num(30), Cell(), Cell(), num(1.2)},
                                    form_si_2_ip().at("Form_7C"), "SI_TO_IP")[0].empty());
}

TEST(FeldaneUnits, JetFanLine) {
    const auto& units = form_si_2_ip().at("Form_7C");
    // SI: thrust 1000 N, velocity 30 m/s, density 1.2 kg/m3, H = 5.
    auto ip = convert_input_units({num(1000), num(1), num(30), num(1), num(1), num(1.2), num(5)}, units, "SI_TO_IP");
    ASSERT_EQ(ip.size(), 7u);
    // 1000 / (30 * 1.2) is 27.78 m3/s, and times 2118.88 that is 58857.8 cfm. The velocity 30 has
    // two digits, so four are kept.
    EXPECT_DOUBLE_EQ(ip[0].number, 58860);  // 27.78 m3/s in cfm, to the velocity's digits + 2
    EXPECT_DOUBLE_EQ(ip[2].number, 5906);
    EXPECT_TRUE(ip[5].empty());
    EXPECT_EQ(ip[6], num(0));
    // IP: the density entry is left out, so the entries after it move forward.
    auto si = convert_input_units({num(58860), num(1), num(5906), num(1), num(1), Cell(), num(7)}, units, "IP_TO_SI", 1.2);
    ASSERT_EQ(si.size(), 6u);
    // The way back starts from rounded figures: 58860 / 2118.88 * 30.0025 * 1.2 is 1000.12, not
    // the 1000 of the SI row.
    EXPECT_NEAR(si[0].number, 1000.12, 0.01);
    EXPECT_DOUBLE_EQ(si[2].number, 30.0025);
    EXPECT_EQ(si[5], num(0));
    // The thrust conversion cannot do without a density. Here the sixth entry is missing, in the
    // IP row below the argument is NaN, and both calls must throw.
    EXPECT_THROW(convert_input_units({num(1000), num(1), num(30), num(1), num(1), Cell()}, units, "SI_TO_IP"), std::exception);
    EXPECT_THROW(convert_input_units({num(1000), num(1), num(30)}, units, "IP_TO_SI", NAN), std::exception);
    EXPECT_EQ(convert_input_units({txt("n/a"), num(1), num(30), num(1), num(1), num(1.2)}, units, "SI_TO_IP")[0], txt("n/a"));
}

TEST(FeldaneUnits, AmbientDensity) {
    // 59 F at 29.92 inches of mercury is the standard atmosphere at sea level, about 1.225 kg/m3.
    EXPECT_NEAR(calculate_ambient_density(59, 29.92), 1.2249, 5e-5);
    EXPECT_NEAR(thrust_2_cfm(-1000, 30, 1.2), 58860, 0);  // the airflow has no sign
}

}  // namespace
}  // namespace qv
