// The reader's fast paths against the general code they stand in for: the hand
// line readers and the cheap tests before patterns against the patterns, plain decimals against the general number
// reading, the packed sort and the side-by-side join against the table library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/numfmt.hpp"
#include "core/table.hpp"
#include "reader/line_scanners.hpp"
#include "reader/patterns/input.hpp"
#include "reader/patterns/second.hpp"
#include "reader/patterns/summary.hpp"
#include "reader/prefilters.hpp"
#include "reader/tables.hpp"

using namespace qv;
using namespace qv::reader;

namespace {

// The same double, bit for bit (NaN equal to NaN).
bool same_number(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Checks a hand reader's verdict on `line` against `pattern`; returns the verdict.
LineScan agree(LineScan (*scan)(std::string_view, rx::Match&), const rx::Regex& pattern, const std::string& line) {
    rx::Match hand, general;
    const LineScan verdict = scan(line, hand);
    const bool matches = pattern.match(line, general);
    if (verdict == LineScan::NoMatch) {
        EXPECT_FALSE(matches) << line;
    }
    if (verdict == LineScan::Match) {
        EXPECT_TRUE(matches) << line;
        for (int g = 1; g <= pattern.group_count(); ++g) {
            EXPECT_EQ(hand[g], general[g]) << "group " << g << ": " << line;
            EXPECT_TRUE(same_number(group_number(hand, g), Records::to_number(general[g]))) << "group " << g << ": " << line;
        }
    }
    return verdict;
}

}  // namespace

TEST(ReaderFastPaths, DetailLinesReadAsThePatternReadsThem) {
    struct Case {
        std::string line;
        LineScan expected;
    };
    const Case cases[] = {
        // Full line, line without airflow, heat columns left blank, five and seven fields.
        {"         101 -101 -  1           0.0           0.0           77.00     0.01127         0.0       0.0      \n",
         LineScan::Match},
        {"         101 -101 -  2           0.0           0.0           77.00     0.01127\n", LineScan::Match},
        {"         101 -101 -  3                                         77.00     0.01127      12.5     -3.25\n",
         LineScan::Match},
        {"         101 -101 -  3                                         77.00\n", LineScan::Unsure},
        {"         101 -101 -  4           0.0           0.0           77.00     0.01127   5.0\n", LineScan::Match},
        // Train numbers after the values.
        {"          101 -101 -  1         153.3           0.0           77.73     0.01127     85175.8     201.4    1     \n",
         LineScan::Match},
        {"          101 -101 -  2         153.3           0.0           77.45     0.01127                          1  \n",
         LineScan::Match},
        {"          101 -101 -  2         153.3           0.0           77.45     0.01127   8.5     10\n", LineScan::Match},
        {"          101 -101 -  2                                       77.45     0.01127        10\n", LineScan::Match},
        {"         101 -101 -100 -1.5 -2.5 77.00 0.01127 1.0 2.0 3.0\n", LineScan::Match},
        {"          104 - 54 -  1           0.0           0.0           77.00     0.01127\n", LineScan::Match},
        {"          104 -  54 -  1           0.0           0.0           77.00     0.01127\n", LineScan::Match},
        {"          104 -   54 -  1           0.0           0.0           77.00     0.01127\n", LineScan::Unsure},
        // Printed negative zeros; numbers of 15 digits and of more, and a segment of 16 digits (read from the text).
        {"         101 -101 -  1          -0.0          -0.00          -0.        0.01127\n", LineScan::Unsure},
        {"         101 -101 -  1          -0.0          -0.00          -0.000     -0.0\n", LineScan::Match},
        {"         101 -101 -  1   12345678901.2345   -1234567890.12345   0.000000000000001   0.0000000000000001\n",
         LineScan::Match},
        {"         101 -1234567890123456 -  1           0.0           0.0           77.00     0.01127\n",
         LineScan::Match},
        // Not the plain form: the pattern decides.
        {"         101 -101 -  1\t0.0 0.0 77.00 0.01 0.0 0.0\n", LineScan::Unsure},
        {"         101 -101 -  1           0.0           0.0           77.00     0.01127", LineScan::Unsure},
        {"         101 -101 -  1           0.0           0.0           77.00     0.01127   FORM\n", LineScan::Unsure},
        {"         101 -101 -  1           0.0           0.0           77.00     0.01127   5.0 FORM\n", LineScan::Unsure},
        {"         101 -101 -  1           0.0           0.0           77.00     0.01127   5.0x 1.0\n", LineScan::Unsure},
        {"         101 -101  1 -  1           0.0           0.0           77.00     0.01127\n", LineScan::Unsure},
        {"         101 -101 -  1                  77.00     0.01127\n", LineScan::Unsure},
        {"         101 -101 -  1           0.0           0.0\n", LineScan::Unsure},
        {"         101 -101 -  1           1E5           0.0           77.00     0.01127\n", LineScan::Unsure},
        {"        101 -101 -  1           0.0           0.0           77.00     0.01127\n", LineScan::Unsure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agree(scan_detail_line, pat::detail_segment_1(), c.line), c.expected) << c.line;
}

TEST(ReaderFastPaths, WallLinesReadAsThePatternReadsThem) {
    struct Case {
        std::string line;
        LineScan expected;
    };
    const Case cases[] = {
        {"       101 -101 -  1            63.5             11619.5         6223.8\n", LineScan::Match},
        {"101 -101 -100 -63.5 -1.0 0.0\n", LineScan::Match},
        // Too many or too few fields, trailing blanks, gaps over the limits, a field not a decimal.
        {"       101 -101 -  1            63.5             11619.5         6223.8     1.0\n", LineScan::NoMatch},
        {"       101 -101 -  1            63.5             11619.5\n", LineScan::NoMatch},
        {"       101 -101 -  1            63.5             11619.5         6223.8   \n", LineScan::NoMatch},
        {"       101 -101 -  1              63.5             11619.5         6223.8\n", LineScan::NoMatch},
        {"       101 -101 -  1            63.5                   11619.5         6223.8\n", LineScan::NoMatch},
        {"       101 -101 -  1            63.5             11619.5         6223\n", LineScan::NoMatch},
        {"       101 -101 -  1            63.5  1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0\n", LineScan::NoMatch},
        // Not the plain form.
        {"       101 -101 -  1            63.5             11619.5         6223.8", LineScan::Unsure},
        {"       101 -101 -  1\t63.5             11619.5         6223.8\n", LineScan::Unsure},
        {"       101  101 -  1            63.5             11619.5         6223.8\n", LineScan::Unsure},
    };
    for (const auto& c : cases) EXPECT_EQ(agree(scan_wall_line, pat::wall(), c.line), c.expected) << c.line;
}

TEST(ReaderFastPaths, SummarySubSegmentLinesReadAsThePatternsReadThem) {
    const auto& p = pat::summary_patterns();
    const std::string label = "DRY-BULB TEMPERATURE   ( DEG F )   ";
    const std::string blank(35, ' ');
    struct Case {
        std::string line;
        LineScan temperature, humidity;
    };
    const Case cases[] = {
        {label + "104 - 54 -  1        83.2      970.8           77.8      959.2       79.6        78.6\n",
         LineScan::Match, LineScan::NoMatch},
        {blank + "104 - 54 -  2      0.0134      989.2         0.0122      933.0           0.0131\n", LineScan::NoMatch,
         LineScan::Match},
        // Dashes touching the numbers, points without decimals, minus signs, no line feed.
        {blank + "1 -124 -100    -3.    12.       -0.5 1. 2. 3.", LineScan::Match, LineScan::NoMatch},
        // Short label (32 characters before the section's last digit, then 33), gaps below their least.
        {std::string(30, ' ') + "104 - 54 -  1        83.2      970.8           77.8      959.2       79.6        78.6\n",
         LineScan::NoMatch, LineScan::NoMatch},
        {std::string(31, ' ') + "104 - 54 -  1        83.2      970.8           77.8      959.2       79.6        78.6\n",
         LineScan::Match, LineScan::NoMatch},
        {label + "104 - 54 -  1   83.2      970.8           77.8      959.2       79.6        78.6\n", LineScan::NoMatch,
         LineScan::NoMatch},
        {label + "104 - 54 -  1        83.2      970.8      77.8      959.2       79.6        78.6\n", LineScan::NoMatch,
         LineScan::NoMatch},
        // Two blanks before a dash, no blank before it, a field not a decimal, trailing blanks.
        {label + "104  - 54 -  1        83.2      970.8           77.8      959.2       79.6        78.6\n",
         LineScan::NoMatch, LineScan::NoMatch},
        {label + "104 - 54-  1        83.2      970.8           77.8      959.2       79.6        78.6\n", LineScan::NoMatch,
         LineScan::NoMatch},
        {label + "104 - 54 -  1        83.2      970.8           77.8      959.2       79.6        78\n", LineScan::NoMatch,
         LineScan::NoMatch},
        {label + "104 - 54 -  1      0.0134      989.2         0.0122      933.0           0.0131  \n",
         LineScan::NoMatch, LineScan::NoMatch},
        // A label that itself reads like an identification.
        {"1 - 2 - 3 - 4 - 5 - 6 - 7 - 8 - 9 - 10 - 11 - 12 -  1      0.0134      989.2         0.0122      933.0"
         "           0.0131\n",
         LineScan::NoMatch, LineScan::Match},
        // Other whitespace where the patterns read blanks (a line whose numbers do not fit is decided before).
        {label + "104 -\t54 -  1        83.2      970.8           77.8      959.2       79.6        78.6\n",
         LineScan::Unsure, LineScan::NoMatch},
        {label + "104\t- 54 -  1      0.0134      989.2         0.0122      933.0           0.0131\n", LineScan::NoMatch,
         LineScan::Unsure},
        {label + "104 - 54 -  1        83.2      970.8           77.8      959.2       79.6\f       78.6\n",
         LineScan::Unsure, LineScan::Unsure},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agree(scan_temperature_summary_line, p.temperature, c.line), c.temperature) << c.line;
        EXPECT_EQ(agree(scan_humidity_summary_line, p.humidity, c.line), c.humidity) << c.line;
    }
}

TEST(ReaderFastPaths, PlainDecimalsReadAsTheGeneralReading) {
    const char* const texts[] = {"0.0",       "-0.000",    "77.00",    " 0.01127\n",   "34695.",  "-.5",
                                 "5",         "-12.345",   "123456789012345", "1234567890123456", "0.1",
                                 "9.999999999999999", "1e5", "+1.5",     "-",           ".",      "",
                                 " ",         "1.2.3",     "\t1.5",    "0.30000000000000004", "-0",
                                 "1 2",       "3-4",       " -7.25 \n\n", "--1",     "12345678901234567890123"};
    for (const char* t : texts) {
        const auto general = parse_double(t);
        const double fast = Records::to_number(t);
        if (!general) {
            EXPECT_TRUE(std::isnan(fast)) << t;
        } else {
            EXPECT_EQ(fast, *general == 0 ? 0.0 : *general) << t;
            EXPECT_FALSE(std::signbit(fast) && fast == 0) << t;
        }
    }
}

namespace {

// Records of {time, segment, sub, value} rows: the value as Air_Temp, or for
// wall records as Wall_Temp beside an Air_Temp of value + 100 (a column name
// the segment records have too).
template <size_t N>
Records keyed_records(const double (&rows)[N][4], bool wall) {
    Records r;
    for (const auto& row : rows) {
        r.new_row();
        r.set("Time", row[0]);
        r.set("Segment", row[1]);
        r.set("Sub", row[2]);
        if (wall) r.set("Wall_Temp", row[3]);
        r.set("Air_Temp", wall ? row[3] + 100 : row[3]);
    }
    return r;
}

}  // namespace

TEST(ReaderFastPaths, PackedSortAndSideBySideJoinAgreeWithTheTableLibrary) {
    // Unsorted keys with repeats, a missing segment and a negative time.
    const double rows[][4] = {{20, 2, 1, 1.0}, {10, 5, 2, 2.0}, {20, 1, 1, 3.0}, {10, 5, 2, 4.0},
                              {-5, 3, 1, 5.0}, {20, NaN, 1, 6.0}, {20, 2, 1, 7.0}};
    const Records seg = keyed_records(rows, false);
    const double wall_rows[][4] = {{20, 2, 1, 10.0}, {20, 2, 1, 11.0}, {30, 1, 1, 12.0}, {-6, 1, 1, 13.0},
                                   {20, NaN, 1, 14.0}};
    Records wall = keyed_records(wall_rows, true);
    // Sorted as the library sorts: rows in any order, and rows in time order (sorted time by time).
    const double timed[][4] = {{10, 5, 2, 1.0}, {10, 2, 1, 2.0}, {10, 5, 2, 3.0}, {20, 3, 1, 4.0},
                               {20, 1, 1, 5.0}, {30, 1, 1, 6.0}, {30, NaN, 1, 7.0}, {30, 0, 1, 8.0}};
    const Records in_time_order = keyed_records(timed, false);
    for (const Records* records : {&seg, &in_time_order}) {
        const Table sorted = to_dataframe2(*records);
        Table by_library = to_table_in_read_order(*records, {"Segment", "Sub"}, {"Time", "Segment", "Sub"});
        sort_by_index(by_library);
        ASSERT_EQ(sorted.rows(), by_library.rows());
        for (size_t r = 0; r < sorted.rows(); ++r) {
            for (size_t l = 0; l < 3; ++l)
                EXPECT_TRUE(sorted.index[l].number(r) == by_library.index[l].number(r) ||
                            (sorted.index[l].missing(r) && by_library.index[l].missing(r)));
            EXPECT_EQ(sorted.col("Air_Temp")->number(r), by_library.col("Air_Temp")->number(r)) << r;
        }
    }
    Table t = to_dataframe2(seg);

    // The segment table with the wall records joined on, as the reader builds it, against the library's
    // join: wall rows repeating a key or alone (a new table), and wall rows each on a segment row of its
    // own (the columns added to the segment table as it is).
    const double one_each_rows[][4] = {{-5, 3, 1, 15.0}, {10, 5, 2, 16.0}, {20, 1, 1, 17.0}, {20, NaN, 1, 18.0}};
    Records one_each = keyed_records(one_each_rows, true);
    for (Records* walls : {&wall, &one_each}) {
        const Table w = to_dataframe2(*walls);
        const Table expected = join(t, w, JoinHow::Outer);
        Records pit = seg;
        Records none;
        const std::map<long long, std::string> titles;
        Metadata meta;
        SsTables ss = create_ss_dfs(pit, none, none, none, *walls, none, false, titles, "IP", meta);
        const Table& sst = ss.sst;
        ASSERT_EQ(sst.rows(), expected.rows());
        for (const char* name : {"Air_Temp", "Wall_Temp"}) {
            const Column* got = sst.col(name);
            const Column* want = expected.col(name);
            ASSERT_TRUE(got && want) << name;
            for (size_t r = 0; r < sst.rows(); ++r) {
                const double a = got->number(r), b = want->number(r);
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << name << " row " << r;
            }
        }
        for (size_t l = 0; l < 3; ++l)
            for (size_t r = 0; r < sst.rows(); ++r) {
                const double a = sst.index[l].number(r), b = expected.index[l].number(r);
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << "level " << l << " row " << r;
            }
    }
}

// The ID column, written straight into its texts, reads as the ID of one time
// and whole numbers; a missing level reads "nan", a level past the range of
// exact whole numbers its shortest form, and a table of many levels the same.
TEST(ReaderFastPaths, IdColumnReadsAsTheIdTexts) {
    Table t;
    t.index.emplace_back("Time", Kind::Double);
    t.index.emplace_back("Segment", Kind::Int);
    t.index.emplace_back("Sub", Kind::Double);
    const double times[] = {60.0, 60.0, 90.5, 90.5, -2.25};
    const long long segments[] = {1, -124, 7, 0, 3};
    const double subs[] = {100.0, 2.0, NaN, 1e17, 5.0};
    for (int r = 0; r < 5; ++r) {
        t.index[0].push_double(times[r]);
        if (r == 4) t.index[1].push_missing();
        else t.index[1].push_int(segments[r]);
        t.index[2].push_double(subs[r]);
    }
    const Column id = id_column(t);
    ASSERT_EQ(id.size(), 5u);
    EXPECT_EQ(id.text_at(0), make_id(60.0, 1, 100));
    EXPECT_EQ(id.text_at(1), make_id(60.0, -124, 2));
    EXPECT_EQ(id.text_at(2), "90.5_7_nan");
    EXPECT_EQ(id.text_at(3), "90.5_0_" + format_shortest(1e17));
    EXPECT_EQ(id.text_at(4), "-2.25_nan_5");

    Table wide;
    wide.index.emplace_back("Time", Kind::Double);
    wide.index[0].push_double(1234567.125);
    for (long long l = 1; l <= 8; ++l) {
        wide.index.emplace_back("L" + std::to_string(l), Kind::Int);
        wide.index.back().push_int(l == 8 ? -9007199254740992LL : l);
    }
    EXPECT_EQ(id_column(wide).text_at(0), "1234567.125_1_2_3_4_5_6_7_-9007199254740992");
}

TEST(ReaderFastPaths, CheapTestsPassTheLinesTheirPatternsMatch) {
    struct Case {
        bool (*test)(std::string_view);
        const rx::Regex& pattern;
        std::string line;
        bool matches;  // whether the pattern matches the line
    };
    const Case cases[] = {
        {may_be_pressure_pair, pat::p_data(), "    1    -0.21562    2     0.00000\n", true},
        {may_be_pressure_pair, pat::p_data(), "     12 .123\n", true},
        {may_be_pressure_pair, pat::p_data(), "    1    -0.21\n", false},
        // At the blank bounds: five blanks before the value at most.
        {may_be_pressure_pair, pat::p_data(), "    1     -0.21562\n", true},
        {may_be_pressure_pair, pat::p_data(), "    1      -0.21562\n", false},
        {may_be_pressure_pair, pat::p_data(), "    1          -0.21562\n", false},
        {may_be_pressure_pair, pat::p_data(), "    101 -101 -  1       34695.\n", false},
        {may_be_abbreviated, pat::abb_segment_1(),
         "  101 -101            0.0      0.0      77.0      77.0      77.0      77.0      77.0\n", true},
        {may_be_abbreviated, pat::abb_segment_1(), "  101 -  7     -12.5   3.5\n", true},
        // At the blank bounds: two blanks after the dash at most, 13 before the airflow at most (14 below).
        {may_be_abbreviated, pat::abb_segment_1(), "  101 -   7     -12.5   3.5\n", false},
        {may_be_abbreviated, pat::abb_segment_1(), "  101 -101             0.0      0.0\n", true},
        {may_be_abbreviated, pat::abb_segment_1(), "    101 -101 -  1       34695.        0.00        0.00\n", false},
        {may_be_abbreviated, pat::abb_segment_1(), "  101 -101              0.0      0.0\n", false},
        {may_be_subsegment_line, pat::summary_patterns().temperature,
         "     DRY-BULB TEMPERATURE (DEG F)     101 -101 -  1      82.19    180.00       77.00      0.00      80.32"
         "      0.00\n",
         true},
        {may_be_subsegment_line, pat::summary_patterns().temperature,
         "     ------------------------------------------------------\n", false},
        {may_be_head_loss, pat::f5d_head_loss(),
         "                 1.00                          55.00              12.50      1.00      2.00      3.00\n", true},
        {may_be_head_loss, pat::f5d_head_loss(),
         "                 1.00                          55.00              12.50      1.00      2.00      3.0 \n", false},
        {[](std::string_view l) { return may_be_wide_heading(l, 'T'); }, pat::summary_patterns().train_energy,
         std::string(50, ' ') + "TRAIN ENERGY SUMMARY\n", true},
        {[](std::string_view l) { return may_be_wide_heading(l, 'T'); }, pat::summary_patterns().train_energy,
         "  TRAIN ENERGY SUMMARY\n", false},
        // Route segments: with their section after 26 blanks, alone after 46, and 25 blanks (too few).
        {may_be_route_segment, pat::f8f(),
         std::string(26, ' ') + "1      101        0.00   TO      250.00   \n", true},
        {may_be_route_segment, pat::f8f(), std::string(46, ' ') + "-102      250.00   TO      700.00   \n", true},
        {may_be_route_segment, pat::f8f(), std::string(25, ' ') + "1      101        0.00   TO      250.00   \n",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pattern.matches(c.line), c.matches) << c.line;
        // Every line a pattern matches passes its test; these lines that it does not match are spared.
        EXPECT_EQ(c.test(c.line), c.matches) << c.line;
    }
}
