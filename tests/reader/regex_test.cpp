// The line patterns' shortcuts (a line refused on its first characters, the
// interpreter before the JIT code) never change a verdict: each pattern is held
// against the same pattern behind an empty group, which takes no shortcut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "reader/patterns/regex.hpp"

using qv::rx::Match;
using qv::rx::Regex;

namespace {

struct Case {
    std::string pattern;
    bool caseless;
    std::vector<std::string> lines;
};

TEST(LinePatterns, ShortcutsGiveThePatternsOwnVerdicts) {
    const std::vector<Case> cases = {
        // a quantifier after the plain start: "TIM" is all a match must start with
        {"TIME?\\s+(\\d+)", false, {"TIME 12", "TIM 12", "TIMEX 1", "TI", "", "  TIME 3", "xTIME 4"}},
        {"AB{2}C (\\w+)", false, {"ABBC x", "ABC x", "AB", "ABBBC y"}},
        {"LOCATION OF SOURCE.{3}-\\s*(\\d+)", false,
         {"LOCATION OF SOURCE abc- 12", "LOCATION OF SOURC", "  LOCATION OF SOURCE abc-1", "LOCATION OF SOURCEabc-7"}},
        // an alternative anywhere: no shortcut may be taken
        {"AIR(FLOW|SPEED) (\\d+)|HEAT (\\d+)", false, {"AIRFLOW 1", "HEAT 2", "AIRSPEED 3", "HEA 4"}},
        {"ab|cd", false, {"cd", "ab", "xcd"}},
        // caseless: the start is compared by the pattern itself
        {"train (\\d+)", true, {"TRAIN 1", "Train 2", "trai 3"}},
        // white space at the start, counted as its quantifier asks; \s takes
        // tabs, vertical tabs, form feeds and returns as well
        {"\\s{3}FORM (\\d)", false, {"   FORM 1", "  FORM 2", "\t \vFORM 3", "    FORM 4", " \r\fFORM 5"}},
        {"\\s{2,}X(\\d)", false, {"  X1", " X2", "\t\t\tX3", "X4"}},
        {"AIR\\sFLOW\\s+RATE (\\d)", false, {"AIR FLOW RATE 1", "AIR\tFLOW   RATE 2", "AIRFLOW RATE 3", "AIR FLOWRATE 4"}},
        {"\\s*A\\s?B{2,3}C", false, {"ABBC", "  A BBBC", "A  BBC", "ABC"}},
        {"\\s{0,2}(\\d+)", false, {"12", "  3", "   4", "x"}},
        {"\\s{2}?Z", false, {"  Z", " Z", "Z"}},
        {".*END", false, {"THE END", "END", "ENDS"}},
    };
    for (const auto& c : cases) {
        const Regex fast(c.pattern, c.caseless);
        const Regex plain("(?:)" + c.pattern, c.caseless);
        // Enough rounds for the JIT code to take over from the interpreter.
        for (int round = 0; round < 20; ++round) {
            for (const auto& line : c.lines) {
                SCOPED_TRACE(c.pattern + " on '" + line + "', round " + std::to_string(round));
                Match a, b;
                ASSERT_EQ(fast.matches(line), plain.matches(line));
                ASSERT_EQ(fast.match(line, a), plain.match(line, b));
                ASSERT_EQ(a[0], b[0]);
                ASSERT_EQ(a[1], b[1]);
                for (size_t start : {size_t(0), size_t(1), size_t(2), line.size()}) {
                    ASSERT_EQ(fast.search(line, a, start), plain.search(line, b, start));
                    ASSERT_EQ(a[0], b[0]);
                    ASSERT_EQ(fast.match(line, a, start), plain.match(line, b, start));
                }
            }
        }
    }
}

TEST(LinePatterns, BadPatternFailsWhenMade) {
    EXPECT_THROW(Regex("AB(C"), qv::Error);
    EXPECT_THROW(Regex("(?:(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)(r)(s)(t)(u)(v)(w)(x)(y)(z)"
                       "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)(r)(s)(t)(u)(v)(w))"),
                 qv::Error);
}

}  // namespace
