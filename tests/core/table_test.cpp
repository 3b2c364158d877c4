/*
 * Checks the tables that are built from records: typed columns beside index levels such as Time
 * and Segment, which serve as the row key. Most tests build small inputs through
 * table_from_records, apply one operation and compare a column as plain decimals, where a missing
 * value reads as NaN. Sorting, joining, summing, grouping and aligned arithmetic are each pinned
 * down by the order of the resulting rows as well as by their values. Missing values are treated
 * differently by each operation: sorted last, summed as zero, left out of means and statistics.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/table.hpp"

using namespace qv;

namespace {

// Builds a table indexed by (Time, Segment) with one double column "v".
Table seg_table(const std::vector<std::tuple<double, int64_t, double>>& rows, const std::string& col = "v") {
    // The rows keep the order given here; nothing sorts them. Tests rely on that to hand over
    // unsorted keys.
    std::vector<Record> recs;
    for (auto [t, s, v] : rows)
        recs.push_back({Field::number("Time", t), Field::integer("Segment", s), Field::number(col, v)});
    return table_from_records("T", recs, {"Time", "Segment"});
}

// The column must exist, as the pointer is not checked. Whole-number columns come out as doubles
// too, and missing values as NaN, so compare those with isnan and not with ==.
std::vector<double> col_values(const Table& t, const std::string& name) {
    std::vector<double> out;
    const Column* c = t.col(name);
    for (size_t r = 0; r < t.rows(); ++r) out.push_back(c->number(r));
    return out;
}

}  // namespace

TEST(TableBuild, UnionOfFieldsInFirstMetOrderWithMissing) {
    std::vector<Record> recs = {
        {Field::integer("Segment", 1), Field::number("a", 1.5)},
        {Field::integer("Segment", 2), Field::text("name", "x"), Field::number("a", 2.5)},
        {Field::integer("Segment", 3), Field::number("b", 7)},
    };
    // Segment becomes a level and so is not among the columns. The others stand in the order they
    // were first met: a in the first record, name in the second, b in the third. A record without
    // a field leaves a gap in that row.
    Table t = table_from_records("X", recs, {"Segment"});
    EXPECT_EQ(t.level_names(), (std::vector<std::string>{"Segment"}));
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"a", "name", "b"}));
    ASSERT_EQ(t.rows(), 3u);
    EXPECT_TRUE(t.col("a")->missing(2));
    EXPECT_TRUE(t.col("name")->missing(0));
    EXPECT_EQ(t.col("name")->text_at(1), "x");
    EXPECT_TRUE(std::isnan(t.col("b")->dbl_at(0)));
    EXPECT_EQ(t.level("Segment")->kind, Kind::Int);
}

TEST(TableBuild, DecimalsOutsideTheWholeNumberRangeBecomeMissing) {
    Column c("n", Kind::Int);
    // 3.9 is cut to 3, not rounded to 4. 1e19 is above the largest 64-bit integer (about 9.2e18);
    // converting it, -1e300, NaN or infinity directly would be undefined behaviour in C++, so
    // these four are stored as missing.
    for (double v : {3.9, -2.0, 1e19, -1e300, NaN, double(INFINITY)}) c.push_double(v);
    EXPECT_EQ(c.int_at(0), 3);
    EXPECT_EQ(c.int_at(1), -2);
    for (size_t i = 2; i < 6; ++i) EXPECT_TRUE(c.missing(i)) << i;
}

TEST(TableSort, StableByLevelsWithMissingLast) {
    std::vector<Record> recs = {
        {Field::number("Time", 2), Field::integer("Segment", 1), Field::number("v", 1)},
        {Field::number("Time", 1), Field::missing("Segment", Kind::Int), Field::number("v", 2)},
        {Field::number("Time", 1), Field::integer("Segment", 5), Field::number("v", 3)},
        {Field::number("Time", 1), Field::integer("Segment", 5), Field::number("v", 4)},
        {Field::number("Time", 1), Field::integer("Segment", -2), Field::number("v", 5)},
    };
    Table t = table_from_records("X", recs, {"Time", "Segment"});
    sort_by_index(t);
    // The v values number the input rows. Time 1 comes first: Segment -2 (5), the two rows of
    // Segment 5 in their input order (3, 4), then the missing Segment (2). Time 2 follows (1).
    EXPECT_EQ(col_values(t, "v"), (std::vector<double>{5, 3, 4, 2, 1}));
}

TEST(TableRowsAt, SelectsOneTimeAndDropsTheLevel) {
    Table t = seg_table({{0, 1, 1}, {60, 1, 2}, {60, 2, 3}, {120, 1, 4}});
    Table at = rows_at(t, 60);
    EXPECT_EQ(at.level_names(), (std::vector<std::string>{"Segment"}));
    EXPECT_EQ(col_values(at, "v"), (std::vector<double>{2, 3}));
    // Each time is listed once, though 60 stands on two rows.
    EXPECT_EQ(level_values(t, "Time"), (std::vector<double>{0, 60, 120}));
}

TEST(TableJoin, OuterAndInnerOnEqualLevels) {
    Table a = seg_table({{0, 1, 10}, {0, 2, 20}}, "a");
    Table b = seg_table({{0, 2, 200}, {0, 3, 300}}, "b");
    // Segment 1 is only on the left, 2 on both sides and 3 only on the right. The outer join keeps
    // all three and leaves the absent side missing; the inner join below keeps just Segment 2.
    Table outer = join(a, b, JoinHow::Outer);
    ASSERT_EQ(outer.rows(), 3u);
    auto av = col_values(outer, "a"), bv = col_values(outer, "b");
    EXPECT_EQ(av[0], 10);
    EXPECT_TRUE(std::isnan(bv[0]));
    EXPECT_EQ(bv[1], 200);
    EXPECT_TRUE(std::isnan(av[2]));
    // This row has no left partner, so its key must be taken from the right table.
    EXPECT_EQ(outer.level("Segment")->int_at(2), 3);
    Table inner = join(a, b, JoinHow::Inner);
    ASSERT_EQ(inner.rows(), 1u);
    EXPECT_EQ(col_values(inner, "b"), (std::vector<double>{200}));
}

TEST(TableJoin, ManyToOneOnAPrefixLevelAndClashingNames) {
    Table a = seg_table({{0, 1, 1}, {60, 1, 2}, {60, 2, 3}});
    // The right table has Time alone as its level, so rows are matched on that. Its one row at 60
    // serves both left rows of that time, and the left row at time 0 is dropped.
    std::vector<Record> recs = {{Field::number("Time", 60), Field::number("v", 9)}};
    Table b = table_from_records("B", recs, {"Time"});
    Table j = join(a, b, JoinHow::Inner);
    EXPECT_EQ(j.column_names(), (std::vector<std::string>{"v", "v_right"}));
    EXPECT_EQ(col_values(j, "v_right"), (std::vector<double>{9, 9}));
}

// A key met on several rows: the left rows in their order, each followed by all its matches in
// the right table's order (a route passing a segment twice, a segment of several sub-segments).
TEST(TableJoin, SeveralMatchesKeepTheLeftThenTheRightOrder) {
    Table a = seg_table({{0, 1, 100}, {0, 2, 200}, {60, 1, 300}});
    std::vector<Record> recs;
    // Segment 1 is deliberately out of order, with mid 30, 10, 20, so sorting the matches by value
    // would show. Each key has a partner on the other side, which is why both kinds of join give
    // the same rows.
    for (auto [seg, mid] : std::vector<std::pair<int64_t, double>>{{1, 30}, {2, 5}, {1, 10}, {1, 20}})
        recs.push_back({Field::integer("Segment", seg), Field::number("mid", mid)});
    Table b = table_from_records("B", recs, {"Segment"});
    for (JoinHow how : {JoinHow::Inner, JoinHow::Outer}) {
        Table j = join(a, b, how);
        EXPECT_EQ(col_values(j, "v"), (std::vector<double>{100, 100, 100, 200, 300, 300, 300}));
        EXPECT_EQ(col_values(j, "mid"), (std::vector<double>{30, 10, 20, 5, 30, 10, 20}));
    }
}

TEST(TableSumMerge, EqualKeysSummedMissingAsZero) {
    std::vector<Record> recs = {
        {Field::number("Time", 60), Field::integer("Segment", 2), Field::number("a", 1), Field::integer("n", 3)},
        {Field::number("Time", 60), Field::integer("Segment", 1), Field::number("b", 5)},
        {Field::number("Time", 60), Field::integer("Segment", 2), Field::number("b", 2), Field::integer("n", 4)},
    };
    // The two rows of Segment 2 become one: a is 1 + missing = 1, b is missing + 2 = 2 and n is 3
    // + 4 = 7, still a whole number. The result is ordered by key, so Segment 1 comes first, and
    // its a, never given, is 0.
    Table t = sum_equal_keys(table_from_records("SA", recs, {"Time", "Segment"}));
    ASSERT_EQ(t.rows(), 2u);
    EXPECT_EQ(t.level("Segment")->int_at(0), 1);
    EXPECT_EQ(col_values(t, "a"), (std::vector<double>{0, 1}));
    EXPECT_EQ(col_values(t, "b"), (std::vector<double>{5, 2}));
    EXPECT_EQ(t.col("n")->kind, Kind::Int);
    EXPECT_EQ(t.col("n")->int_at(1), 7);
}

TEST(TableGroup, StackThenMeanMaxMinSkipMissing) {
    Table a = seg_table({{0, 1, 1}, {0, 2, NaN}});
    Table b = seg_table({{0, 1, 3}, {0, 2, NaN}, {0, 3, 5}});
    // Stacking keeps repeated keys, 2 + 3 = 5 rows; grouping then merges them. Segment 1 averages
    // 1 and 3 to 2, Segment 3 has a single value, and Segment 2 has only NaN and stays NaN instead
    // of becoming 0.
    Table s = stack({&a, &b});
    EXPECT_EQ(s.rows(), 5u);
    Table mean = group_aggregate(s, Agg::Mean);
    auto m = col_values(mean, "v");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], 2);
    EXPECT_TRUE(std::isnan(m[1]));
    EXPECT_EQ(m[2], 5);
    EXPECT_EQ(col_values(group_aggregate(s, Agg::Max), "v")[0], 3);
    EXPECT_EQ(col_values(group_aggregate(s, Agg::Min), "v")[0], 1);
}

TEST(TableStats, DescribeUsesSampleStdAndLinearQuantiles) {
    Table t = seg_table({{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, NaN}});
    Table d = describe(t);
    auto v = col_values(d, "v");
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0], 4);                          // count
    EXPECT_DOUBLE_EQ(v[1], 2.5);                 // mean
    // The squared deviations from 2.5 add up to 5, divided by n - 1 = 3: the root of 5/3 is
    // 1.29099. Dividing by 4 would give 1.118.
    EXPECT_NEAR(v[2], 1.2909944487358056, 1e-12);  // std
    EXPECT_EQ(v[3], 1);
    // The quartile lies at position 0.25 * (4 - 1) = 0.75 between the sorted values 1 and 2, hence
    // 1.75. The upper one lies at 2.25, between 3 and 4, hence 3.25.
    EXPECT_DOUBLE_EQ(v[4], 1.75);
    EXPECT_DOUBLE_EQ(v[5], 2.5);
    EXPECT_DOUBLE_EQ(v[6], 3.25);
    EXPECT_EQ(v[7], 4);
    EXPECT_EQ(d.index[0].text_at(2), "std");
}

TEST(TableArith, AlignedOnCommonRowsAndColumns) {
    Table a = seg_table({{0, 1, 10}, {0, 2, 20}, {0, 3, 30}});
    Table b = seg_table({{0, 3, 3}, {0, 1, 0}});
    auto diff = aligned(a, b, Arith::Subtract);
    // Rows are paired by key, not by position: b lists Segment 3 first and has no Segment 2. That
    // leaves 10 - 0 and 30 - 3.
    EXPECT_EQ(col_values(diff, "v"), (std::vector<double>{10, 27}));
    auto ratio = col_values(aligned(a, b, Arith::Divide), "v");
    // 10 / 0 stays infinite and is not turned into a missing value.
    EXPECT_TRUE(std::isinf(ratio[0]));
    EXPECT_EQ(ratio[1], 10);
}
