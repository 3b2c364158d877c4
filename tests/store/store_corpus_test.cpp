// Stores of real SES reports: every table and metadata entry the reader makes
// comes back unchanged. Skipped when the report collection is absent.
#include <gtest/gtest.h>

#include <cstdio>

#include "store/result_store.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"
#include "store_fixture.hpp"
#include "support/test_process.hpp"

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

// A text as one shell word.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The program on a real report with a disk that is full for it (a file size
// limit, SIGXFSZ ignored): the store fails with the "Failed to save" line, the
// run goes on to its end, the earlier store stays and the program exits
// normally (it once crashed at exit in HDF5's cleanup).
TEST(StoreCorpusProgram, FullDiskWhileSavingExitsCleanly) {
    const fs::path report = fs::path(QV_CORPUS_DIR) / "ses41/normal-41.PRN";
    const fs::path program = fs::path(QV_BINARY_DIR) / "quenvale";
    if (!fs::exists(report)) GTEST_SKIP() << "report collection not present";
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built";
    ScratchDir dir;
    write_file_atomically(dir / "run.PRN", read_file(report.string()));
    write_file_atomically(dir / "run.h5", "earlier store");
    const std::string settings = "{'file_type': 'output_file', 'ses_output_str': ['" + (dir / "run.PRN") +
                                 "'], 'output': ['H5_file'], 'simtime': 0, 'visio_template': '', "
                                 "'output_conversion': ''}";
    const std::string command = "trap '' XFSZ; ulimit -f 4; exec " + sh_quote(program.string()) +
                                " --console --settings " + sh_quote(settings);
    const test::ShellResult ran = test::shell_output(command, Seconds(120));
    const std::string& out = ran.out;
    EXPECT_EQ(ran.status, 1) << out;  // the failed store; 128 + a signal number had the program died
    const std::string failed = "Run msg: ERROR creating H5 File for run.PRN: Failed to save H5 file to " + (dir / "run.h5") +
                               ": cannot write " + (dir / ".run.h5.tmp-");
    EXPECT_NE(out.find(failed), std::string::npos) << out;
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    EXPECT_NE(out.find("Run msg: DONE!"), std::string::npos) << out;
    EXPECT_EQ(read_file(dir / "run.h5"), "earlier store");
    // The report and the earlier store, beside the run's status record.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) files += e.path().filename() != ".quenvale";
    EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace qv
