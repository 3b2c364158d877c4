// The hand line readers and the cheap tests before patterns, against the
// patterns, on every line of every real report. Skipped when the collection is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "reader/line_scanners.hpp"
#include "reader/patterns/input.hpp"
#include "reader/patterns/second.hpp"
#include "reader/patterns/summary.hpp"
#include "reader/prefilters.hpp"
#include "reader/tables.hpp"
#include "reader/text.hpp"

using namespace qv;
using namespace qv::reader;
namespace fs = std::filesystem;

namespace {

// A line the hand reader leaves as Unsure adds to pattern_matches when the pattern matches it, but
// never to decided. The gap between the two counts is therefore the work still left to the
// pattern.
struct Tally {
    size_t pattern_matches = 0;  // lines the pattern matches
    size_t decided = 0;          // of those, lines the hand reader matched itself
};

// The same double, bit for bit (NaN equal to NaN).
bool same_number(double a, double b) {
    // Comparing bytes tells -0.0 from 0.0, which == would call equal. NaNs can differ in their
    // bits, so they need the second test.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Compares one hand reader with its pattern on one line.
void compare(LineScan (*scan)(std::string_view, rx::Match&), const rx::Regex& pattern, std::string_view line,
             const std::string& where, Tally& tally) {
    // Both readers run on every line, each into its own match. NoMatch and Match are claims the
    // pattern must confirm. Unsure claims nothing, so it fails no check here and only lowers the
    // decided share.
    rx::Match hand, general;
    const LineScan verdict = scan(line, hand);
    const bool matches = pattern.match(line, general);
    if (matches) ++tally.pattern_matches;
    if (verdict == LineScan::NoMatch) {
        EXPECT_FALSE(matches) << where << ": " << line;
    } else if (verdict == LineScan::Match) {
        ++tally.decided;
        // A failed ASSERT leaves this function only, so the caller goes on with the next reader
        // and line. Stopping here keeps the group loop from comparing against a pattern that did
        // not match.
        ASSERT_TRUE(matches) << where << ": " << line;
        for (int g = 1; g <= pattern.group_count(); ++g) {
            ASSERT_EQ(hand[g], general[g]) << where << " group " << g << ": " << line;
            // Equal text is not enough, because group_number may get its value by another route
            // than the general conversion of the pattern's text.
            ASSERT_TRUE(same_number(group_number(hand, g), Records::to_number(general[g])))
                << where << " group " << g << ": " << line;
        }
    }
}

}  // namespace

TEST(ReaderFastPathsCorpus, HandReadersAgreeWithTheirPatternsOnEveryLine) {
    const fs::path corpus(QV_CORPUS_DIR);
    if (!fs::exists(corpus)) GTEST_SKIP() << "no report collection";
    const auto& sp = pat::summary_patterns();
    // One tally per reader, so that a reader that decides little cannot hide behind the others.
    Tally detail, wall, temperature, humidity;
    size_t lines_seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const Lines text = read_lines(entry.path().string());
        const std::string name = entry.path().filename().string();
        for (size_t i = 0; i < text.size(); ++i) {
            const std::string where = name + ":" + std::to_string(i + 1);
            compare(scan_detail_line, pat::detail_segment_1(), text[i], where, detail);
            compare(scan_wall_line, pat::wall(), text[i], where, wall);
            compare(scan_temperature_summary_line, sp.temperature, text[i], where, temperature);
            compare(scan_humidity_summary_line, sp.humidity, text[i], where, humidity);
        }
        lines_seen += text.size();
    }
    // A collection folder that exists but holds no lines fails here instead of passing as a
    // skipped run would.
    ASSERT_GT(lines_seen, 0u);
    // The hand readers must carry the bulk of the lines, not leave them all to the patterns.
    EXPECT_GT(detail.pattern_matches, 0u);
    // Multiplying instead of dividing avoids rounding and a zero divisor. With 200 matches, 190
    // decided gives 19000 >= 19000 and passes, while 189 gives 18900 and fails. Zero matches would
    // pass as 0 >= 0, hence the separate check above.
    EXPECT_GE(detail.decided * 100, detail.pattern_matches * 95);
    EXPECT_GT(wall.pattern_matches, 0u);
    EXPECT_GE(wall.decided * 100, wall.pattern_matches * 95);
    for (const Tally* summary : {&temperature, &humidity}) {
        EXPECT_GT(summary->pattern_matches, 0u);
        EXPECT_GE(summary->decided * 100, summary->pattern_matches * 95);
    }
    std::printf("detail lines %zu (hand %zu), wall lines %zu (hand %zu), summary temperature lines %zu (hand %zu), "
                "humidity lines %zu (hand %zu), %zu lines\n",
                detail.pattern_matches, detail.decided, wall.pattern_matches, wall.decided,
                temperature.pattern_matches, temperature.decided, humidity.pattern_matches, humidity.decided,
                lines_seen);
}

TEST(ReaderFastPathsCorpus, CheapTestsPassEveryLineTheirPatternsMatch) {
    const fs::path corpus(QV_CORPUS_DIR);
    if (!fs::exists(corpus)) GTEST_SKIP() << "no report collection";
    const auto& sp = pat::summary_patterns();
    struct Pair {
        const char* name;
        bool (*test)(std::string_view);
        const rx::Regex& pattern;
        size_t matches = 0, spared = 0;
    };
    // Each entry gives the first three members and leaves both counts at zero. The lambdas capture
    // nothing, so they convert to plain function pointers.
    Pair pairs[] = {
        {"pressure pair", may_be_pressure_pair, pat::p_data()},
        {"abbreviated line", may_be_abbreviated, pat::abb_segment_1()},
        {"summary heading", may_be_summary_heading, pat::sum_time()},
        {"train energy heading", [](std::string_view l) { return may_be_wide_heading(l, 'T'); }, sp.train_energy},
        {"heat sink heading", [](std::string_view l) { return may_be_wide_heading(l, 'S'); }, sp.heat_sink},
        {"summary temperature line", may_be_subsegment_line, sp.temperature},
        {"summary humidity line", may_be_subsegment_line, sp.humidity},
        {"head-loss line", may_be_head_loss, pat::f5d_head_loss()},
        {"route segment line", may_be_route_segment, pat::f8f()},
    };
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const Lines text = read_lines(entry.path().string());
        const std::string name = entry.path().filename().string();
        for (size_t i = 0; i < text.size(); ++i) {
            // Taken by reference so the counts stay in the array.
            for (Pair& p : pairs) {
                const bool passes = p.test(text[i]);
                if (!passes) ++p.spared;
                // The pattern runs even on lines the cheap test refused, since only that can
                // expose a wrong refusal. The reverse, a test passing a line its pattern rejects,
                // is allowed.
                if (!p.pattern.matches(text[i])) continue;
                ++p.matches;
                ASSERT_TRUE(passes) << p.name << " at " << name << ":" << i + 1 << ": " << text[i];
            }
        }
    }
    for (const Pair& p : pairs) {
        EXPECT_GT(p.matches, 0u) << p.name;
        // A test that returned true for every line would meet the check above yet save nothing, so
        // each must refuse at least one line.
        EXPECT_GT(p.spared, 0u) << p.name;
    }
}
