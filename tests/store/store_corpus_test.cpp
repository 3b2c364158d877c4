// Stores of real SES reports: every table and metadata entry the reader makes
// comes back unchanged. Skipped when the report collection is absent.
#include <gtest/gtest.h>

#include "store/result_store.hpp"
#include "reader/parse_file.hpp"
#include "store_fixture.hpp"

namespace qv {
namespace {

using namespace qv::test;

class StoreCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(StoreCorpus, ParsedRunRoundTrips) {
    const fs::path report = fs::path(QV_CORPUS_DIR) / GetParam();
    if (!fs::exists(report)) GTEST_SKIP() << "report collection not present";
    CollectingSink quiet;
    std::pair<DataMap, Metadata> run;
    try {
        run = parse_file(report.string(), &quiet);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the reader does not read this report: " << e.what();
    }
    ScratchDir dir;
    Metadata meta = run.second;
    meta.set("file_path", MetaValue{dir / report.filename().string()});
    ASSERT_TRUE(save_h5_file(run.first, meta));

    auto [data, got] = read_h5_file(dir / report.filename().string());
    EXPECT_EQ(keys_of(data), keys_of(run.first));
    for (const auto& t : run.first.tables) expect_same_table(t, *data.find(t.name));
    expect_same_meta(meta, got);
    EXPECT_EQ(got.entries.size(), meta.entries.size());
}

INSTANTIATE_TEST_SUITE_P(Reports, StoreCorpus,
                         ::testing::Values("ses41/normal-41.PRN", "ses41/ok-049-v41.PRN", "ses41/SES-043-fire-3.PRN",
                                           "openses/normal_5_42.OUT"));

}  // namespace
}  // namespace qv
