// Average over three real reports of one model (the OpenSES sample in three
// builds). Skipped when the collection of reports is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reports/average_data.hpp"
#include "reports/average_outputs.hpp"
#include "support/corpus_stores.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qv {

using test::save_report_stores;

// Averages the stores through average_outputs, then builds the same statistics in memory with
// average_runs and holds the written files against them.
TEST(AverageCorpus, ThreeRunsOfOneModelGiveReadableOutputs) {
    const fs::path corpus(QV_CORPUS_DIR);
    const std::vector<std::string> reports{"openses/normal.OUT", "openses/normal-Windows.OUT",
                                           "openses/normal-41GF.OUT"};
    // One absent report skips the whole test, since the file names and counts below assume three
    // runs.
    for (const auto& r : reports)
        if (!fs::exists(corpus / r)) GTEST_SKIP() << "no report " << r;

    test::ScratchDir dir;
    std::vector<std::string> stores;
    // A fatal failure inside the helper only returns from the helper, so this wrapper stops the
    // test too. Index 0 gives run01, the stem in the output names below.
    ASSERT_NO_FATAL_FAILURE(save_report_stores(
        corpus, reports, dir, [](size_t i) { return "run0" + std::to_string(i + 1); }, stores));
    RunRecord s;
    s.file_type = FileType::Store;
    s.files = stores;
    // H5_file adds stores to the workbooks; the last check reads one of them.
    s.outputs = {"Average", "H5_file"};
    CollectingSink sink;
    ASSERT_TRUE(average_outputs(s, &sink).is_done());

    // Max and Min bracket the Mean everywhere.
    const AverageRuns runs = average_runs(s.files);
    // With no tables the loops below would pass without comparing anything.
    ASSERT_FALSE(runs.mean.empty());
    for (size_t k = 0; k < runs.mean.tables.size(); ++k) {
        const Table &mean = runs.mean.tables[k], &max = runs.max.tables[k], &min = runs.min.tables[k];
        for (size_t j = 0; j < mean.columns.size(); ++j) {
            const Column& m = mean.columns[j];
            if (m.kind == Kind::Text) continue;
            for (size_t r = 0; r < m.size(); ++r) {
                // A row without a mean has nothing to bracket.
                if (m.missing(r)) continue;
                // The slack is relative, for rounding in the mean: a mean of 1000 may miss its
                // bound by 1e-6, a mean of 0 by nothing.
                ASSERT_LE(min.columns[j].number(r), m.number(r) + 1e-9 * std::fabs(m.number(r))) << mean.name << m.name;
                ASSERT_GE(max.columns[j].number(r), m.number(r) - 1e-9 * std::fabs(m.number(r))) << mean.name << m.name;
            }
        }
    }

    // Each workbook opens in openpyxl with one sheet per averaged table.
    const std::string out = dir / "dump.json";
    std::string cmd = "timeout 300 /usr/bin/python3 '" + std::string(QV_SOURCE_DIR) + "/tests/reports/xlsx_dump.py' '" +
                      out + "'";
    // Three runs give the first stem and 2 others; the quotes keep the spaces in one shell
    // argument.
    for (const char* st : {"Mean", "Max", "Min"}) cmd += " '" + dir / (std::string(st) + " of run01 and 2 others.xlsx") + "'";
    ASSERT_EQ(qv::test::run_shell(cmd), 0) << cmd;
    std::ifstream in(out);
    const json books = json::parse(in);
    ASSERT_EQ(books.size(), 3u);
    for (const auto& [path, book] : books.items()) {
        ASSERT_EQ(book["sheets"].size(), runs.mean.tables.size()) << path;
        // Sheets follow table order; the size assertion above keeps k in range.
        for (size_t k = 0; k < runs.mean.tables.size(); ++k) EXPECT_EQ(book["sheets"][k]["name"], runs.mean.tables[k].name);
    }

    // The Mean store reads back as built.
    auto [data, meta] = read_h5_file(dir / "Mean of run01 and 2 others.h5");
    ASSERT_EQ(data.tables.size(), runs.mean.tables.size());
    // Only row counts are compared here, not values.
    for (size_t k = 0; k < data.tables.size(); ++k) EXPECT_EQ(data.tables[k].rows(), runs.mean.tables[k].rows());
}

}  // namespace qv
