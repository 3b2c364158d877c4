// Summary tables and train supplementary columns read from real SES reports, checked
// against the report's own lines (quoted). Skipped when the report folder is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/parse_file.hpp"

using namespace qv;

namespace {

std::string corpus_file(const char* name) {
    const auto p = std::filesystem::path(QV_CORPUS_DIR) / name;
    return std::filesystem::exists(p) ? p.string() : std::string();
}

// Value of `column` in the row of `t` whose index equals `keys`; NaN when absent.
double at(const Table& t, const char* column, std::vector<double> keys) {
    const Column* c = t.col(column);
    if (!c) {
        ADD_FAILURE() << t.name << " lacks " << column;
        return NAN;
    }
    for (size_t r = 0; r < t.rows(); ++r) {
        bool same = true;
        for (size_t i = 0; i < keys.size(); ++i) same = same && t.index.at(i).number(r) == keys[i];
        if (same) return c->number(r);
    }
    ADD_FAILURE() << t.name << " has no row for " << column;
    return NAN;
}

std::pair<DataMap, Metadata> parse(const char* name) {
    const std::string path = corpus_file(name);
    if (path.empty()) return {};
    CollectingSink sink;
    return parse_file(path, &sink);
}

}  // namespace

TEST(ReaderSummaryCorpus, Normal41SummaryTables) {
    if (corpus_file("ses41/normal-41.PRN").empty()) GTEST_SKIP() << "no report folder";
    const auto [data, meta] = parse("ses41/normal-41.PRN");
    std::vector<std::string> keys;
    for (const auto& t : data.tables) keys.push_back(t.name);
    // Supplementary output option 0: no pressure table.
    EXPECT_EQ(keys, (std::vector<std::string>{"SSA", "SST", "TRA", "SA", "ST", "PER", "TES", "HSA", "ECS"}));
    for (const char* k : {"SA", "ST", "PER", "TES", "HSA", "ECS"}) ASSERT_NE(data.find(k), nullptr) << k;
    const Table &sa = *data.find("SA"), &st = *data.find("ST"), &per = *data.find("PER");
    // AIR FLOW RATE          ( CFM )       1 -  1          447888.      302.1         26405.      277.7    166309.          0.
    EXPECT_DOUBLE_EQ(at(sa, "Max_Airflow", {360, 1}), 447.888);
    EXPECT_DOUBLE_EQ(at(sa, "Min_Airflow_Time", {360, 1}), 277.7);
    //       HEAT SINK                                                                            -4282.3
    EXPECT_DOUBLE_EQ(at(sa, "Heat_Sink", {360, 1}), -4282.3);
    // AIR FLOW DIRECTION     ( PERCENT )   7 -  7                                                             31.0        69.0
    // DRY-BULB TEMPERATURE   ( DEG F )     7 -  7 -  1       101.3      352.9           96.9      311.3       98.4       100.2
    EXPECT_DOUBLE_EQ(at(sa, "Airflow_Direction_Negative", {360, 7}), 69.0);
    EXPECT_DOUBLE_EQ(at(st, "Max_Dry_Bulb", {360, 7, 1}), 101.3);
    EXPECT_NEAR(at(st, "Average_Dry_Bulb_QV", {360, 7, 1}), (98.4 * 31.0 + 100.2 * 69.0) / 100.0, 1e-12);
    //                                      9 -  9 -  4     100.0      100.0      100.0      100.0      100.0      100.0
    EXPECT_DOUBLE_EQ(at(per, "Percentage_Above_T6", {360, 9, 4}), 100.0);
    EXPECT_DOUBLE_EQ(at(per, "T6", {360, 9, 4}), 95.0);
    // Train energy over two pages (sectors 1-4, then 5-7):
    //       PROPULSION ENERGY FROM THIRD RAIL                                                    27.162   KWH
    //       EQUIVALENT THIRD RAIL PROPULSION ENERGY FROM FLYWHEEL                                11.530   KWH
    const Table& tes = *data.find("TES");
    EXPECT_DOUBLE_EQ(at(tes, "From_Third_Rail", {360, 1}), 27.162);
    EXPECT_DOUBLE_EQ(at(tes, "From_Flywheel", {360, 5}), 11.530);
    EXPECT_DOUBLE_EQ(at(tes, "Auxiliary_Energy", {360, 7}), 3.726);
    // Heat sink analysis at the end of the period ending at 450 s:
    //   4 -104 -  1        77.2                83.5                79.4                87.8             0.01327            0.01917
    //  12 - 11 - 1   367283    23917    60500    35750     -13893    1587961   2960350         0         0  -2001851  -3020017   -5021868
    EXPECT_DOUBLE_EQ(at(*data.find("HSA"), "Evening_Wall_Temp", {450, 1, 104, 1}), 83.5);
    EXPECT_EQ(at(*data.find("ECS"), "EC_Requirement_Total", {450, 2, 11, 1}), -5021868);
}

// Supplementary option 5: the train supplementary columns joined into TRA.
TEST(ReaderSummaryCorpus, TrainSupplementaryColumns) {
    if (corpus_file("openses/normal_5_42.OUT").empty()) GTEST_SKIP() << "no report folder";
    const auto [data, meta] = parse("openses/normal_5_42.OUT");
    const Table* tra = data.find("TRA");
    ASSERT_NE(tra, nullptr);
    // TIME    180.00 SECONDS
    //   5   1 1   2      349000.       1435220.            0.              0.   238.895     0.000    13.747     0.980     0.434   0.0502
    // TOTAL LENGTH OF TRAIN                                                                  560.0   FT
    EXPECT_DOUBLE_EQ(at(*tra, "Auxilaries", {180, 5}), 349.0);
    EXPECT_DOUBLE_EQ(at(*tra, "Propulsion_3rd_Rail", {180, 5}), 1435.22);
    EXPECT_DOUBLE_EQ(at(*tra, "Mode", {180, 5}), 2.0);
    EXPECT_DOUBLE_EQ(at(*tra, "Train_Length_QV", {180, 5}), 560.0);
    EXPECT_NEAR(at(*tra, "Calculated_Energy_QV", {180, 5}), 0.980 * 560.0 - 238.895 - 13.747, 1e-9);
    // A line with negative zeros:
    //  23   1 1   0      339000.             0.           -0.              0.     0.000    -0.000     0.000     0.514     0.408   0.0391
    size_t with_negative_zero = 0;
    const Column* mode = tra->col("Mode");
    const Column* regen = tra->col("Regenerated_3rd_Rail");
    ASSERT_TRUE(mode && regen);
    for (size_t r = 0; r < tra->rows(); ++r)
        if (tra->index[1].number(r) == 23 && mode->number(r) == 0 && regen->number(r) == 0) ++with_negative_zero;
    EXPECT_GT(with_negative_zero, 0u);
    // Every train line has its supplementary line.
    for (size_t r = 0; r < tra->rows(); ++r) EXPECT_FALSE(std::isnan(mode->number(r))) << r;
}

// Rows of each summary table, counted independently from the reports' lines (summary
// headings per period, segment and sub-segment lines, percentage rows, energy sectors,
// zone rows); 0 means the table is absent.
TEST(ReaderSummaryCorpus, SummaryTableShapes) {
    struct Case {
        const char* file;
        size_t sa, st, per, tes, hsa, ecs;
    } cases[] = {
        {"ses41/normal-41.PRN", 72, 136, 40, 28, 72, 30},
        {"openses/normal.OUT", 72, 136, 40, 28, 72, 30},
        {"ses41/SES-000-impl-impl-0.PRN", 162, 550, 38, 2, 0, 0},
        {"generated/SES-032-ECZs-5-2.OUT", 400, 1325, 0, 40, 795, 0},
    };
    for (const auto& c : cases) {
        if (corpus_file(c.file).empty()) GTEST_SKIP() << "no report folder";
        const auto [data, meta] = parse(c.file);
        const std::pair<const char*, size_t> expected[] = {{"SA", c.sa},   {"ST", c.st},   {"PER", c.per},
                                                           {"TES", c.tes}, {"HSA", c.hsa}, {"ECS", c.ecs}};
        for (const auto& [key, rows] : expected) {
            const Table* t = data.find(key);
            EXPECT_EQ(t ? t->rows() : 0u, rows) << c.file << " " << key;
        }
    }
}

// Small negative heats on supplementary lines are read, not dropped with their run.
TEST(ReaderSummaryCorpus, TrainSupplementaryNegativeHeat) {
    if (corpus_file("ses41/SES-043-fire-3.PRN").empty()) GTEST_SKIP() << "no report folder";
    const auto [data, meta] = parse("ses41/SES-043-fire-3.PRN");
    const Table* tra = data.find("TRA");
    ASSERT_NE(tra, nullptr);
    // TIME     40.00 SECONDS
    //   1   1 1   0      190800.             0.            0.              0.     0.000     0.000     0.000    -0.001     0.298   0.0000
    EXPECT_DOUBLE_EQ(at(*tra, "Propul_Sens", {40, 1}), -0.001);
    EXPECT_DOUBLE_EQ(at(*tra, "Auxilaries", {40, 1}), 190.8);
    for (size_t r = 0; r < tra->rows(); ++r) EXPECT_FALSE(std::isnan(tra->col("Mode")->number(r))) << r;
}
