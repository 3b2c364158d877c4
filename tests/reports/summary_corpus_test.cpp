// Summary workbook over the stores of real SES reports. Skipped when the
// collection of reports is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reports/summary_workbook.hpp"
#include "support/corpus_stores.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qv {

using test::save_report_stores;

// Parses real reports into stores, builds one summary workbook from them, then has a separate
// Python script dump that workbook to JSON, so the checks read the saved file and not the writer's
// own data.
TEST(SummaryCorpus, FiveReportsGiveOneFilesInfoRowPerStore) {
    const fs::path corpus(QV_CORPUS_DIR);
    const std::vector<std::string> reports{"ses41/normal-41.PRN", "ses41/inferno-41.PRN", "ses41/ok-049-v41.PRN",
                                           "openses/normal.OUT", "openses/test-file-linux.OUT"};
    for (const auto& r : reports)
        if (!fs::exists(corpus / r)) GTEST_SKIP() << "no report " << r;

    // Stores of the parsed reports in a scratch folder (run numbers keep the
    // two "normal" stems apart).
    test::ScratchDir dir;
    std::vector<std::string> stores;
    const auto stem = [&](size_t i) { return "run" + std::to_string(i) + "-" + fs::path(reports[i]).stem().string(); };
    // A fatal assertion inside a helper returns only from that helper; this wrapper stops the test
    // too, before a partly filled list is used.
    ASSERT_NO_FATAL_FAILURE(save_report_stores(corpus, reports, dir, stem, stores));

    RunRecord s;
    s.file_type = FileType::Store;
    s.files = stores;
    s.segments = std::vector<int64_t>{1, 2, 101};
    s.lookup_fire_data = true;
    CollectingSink sink;
    ASSERT_TRUE(create_excel_summary(s, &sink).is_done());
    const std::string summary = dir / "Summary.xlsx";
    EXPECT_EQ(sink.lines.back(), "Summary saved to " + summary);
    for (const auto& line : sink.lines) EXPECT_EQ(line.find("Error"), std::string::npos) << line;

    const std::string out = dir / "dump.json";
    // If the script hangs, timeout ends it after 120 seconds with a nonzero status, which fails
    // the assertion below. The quotes keep paths with spaces whole.
    const std::string cmd = "timeout 120 /usr/bin/python3 '" + std::string(QV_SOURCE_DIR) +
                            "/tests/reports/summary_dump.py' '" + out + "' '" + summary + "'";
    ASSERT_EQ(qv::test::run_shell(cmd), 0) << cmd;
    std::ifstream in(out);
    const json book = json::parse(in)[summary];
    const json& last = book["sheets"].back();
    EXPECT_EQ(last["name"], "Files_info");
    // One header row plus one per store, so five reports give six rows. This must be fatal because
    // the loop indexes these rows.
    ASSERT_EQ(last["rows"].size(), reports.size() + 1);
    for (size_t i = 0; i < reports.size(); ++i) {
        // Row i + 1 skips the header, so rows must follow the order of the stores.
        EXPECT_EQ(last["rows"][i + 1][0], fs::path(stores[i]).stem().string());
        EXPECT_EQ(last["rows"][i + 1][3], "IP");
    }
    EXPECT_EQ(book["sheets"][0]["name"], "Segments");
}

}  // namespace qv
