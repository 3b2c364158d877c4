// Comparison of one model run by two SES versions, from real reports. Skipped
// when the collection of reports is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reader/parse_file.hpp"
#include "reports/comparison.hpp"
#include "store/result_store.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qv {

// Parses both reports into stores in a scratch directory, compares the stores, then has a Python
// script pull the first block of the SSA sheet out of the workbook as JSON. The checks run on that
// JSON, so they cover what was written to disk, not the comparison's in-memory tables.
TEST(ComparisonCorpus, TwoSesVersionsOfOneModelDifferSlightly) {
    const fs::path corpus(QV_CORPUS_DIR);
    const std::vector<std::string> reports{"openses/normal.OUT", "ses41/normal-41.PRN"};
    for (const auto& r : reports)
        if (!fs::exists(corpus / r)) GTEST_SKIP() << "no report " << r;

    test::ScratchDir dir;
    std::vector<std::string> stores;
    for (const auto& r : reports) {
        CollectingSink sink;
        auto [data, meta] = parse_file((corpus / r).string(), &sink);
        const std::string stem = fs::path(r).stem().string();
        // The store is written beside file_path under its stem, so this keeps it in the scratch
        // directory: normal-41.PRN ends up as normal-41.h5.
        meta.set("file_path", MetaValue{dir / (stem + ".OUT")});
        ASSERT_TRUE(save_h5_file(data, meta));
        stores.emplace_back(dir / (stem + ".h5"));
    }
    RunRecord s;
    s.file_type = FileType::Store;
    // Order matters: the first store is the base that errors are relative to, and it leads the
    // workbook's name.
    s.files = stores;
    s.outputs = {"Compare"};
    CollectingSink sink;
    const Outcome o = compare_outputs(s, &sink);
    ASSERT_TRUE(o.is_done()) << (sink.lines.empty() ? o.reason : sink.lines.front());
    const std::string book = dir / "normal_to_normal-41.xlsx";
    EXPECT_EQ(sink.lines.back(), "Created " + book);

    // Every relative error of SSA through openpyxl: small, but not all zero.
    const std::string out = dir / "errors.json";
    // Row 15 holds the headers, and the first empty header cell ends the error block. With Time,
    // Segment and two value columns n is 4, so r[2:n] takes just the two values. Empty cells, such
    // as 0 / 0, are dropped.
    const std::string script =
        "import json,sys,openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['SSA']\n"
        "rows = ws.iter_rows(min_row=15, values_only=True)\n"
        "head = next(rows)\n"
        "n = head.index(None)\n"
        "vals = [v for r in rows for v in r[2:n] if v is not None]\n"
        "json.dump({'header': list(head[:n]), 'errors': vals}, open(sys.argv[2], 'w'))\n";
    const std::string py = dir / "errors.py";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // Python starts.
    std::ofstream(py) << script;
    const std::string cmd = "timeout 120 /usr/bin/python3 '" + py + "' '" + book + "' '" + out + "'";
    ASSERT_EQ(qv::test::run_shell(cmd), 0) << cmd;
    std::ifstream in(out);
    const json j = json::parse(in);
    EXPECT_EQ(j["header"][0], "Time");
    EXPECT_EQ(j["header"][1], "Segment");
    size_t nonzero = 0, count = 0;
    for (const json& v : j["errors"]) {
        ASSERT_TRUE(v.is_number()) << v;  // no "inf": no base value of 0 with a changed result
        const double e = v.get<double>();
        // Errors are absolute values, so an upper bound is enough.
        EXPECT_LT(e, 0.05);
        nonzero += e != 0;
        ++count;
    }
    // Without this, an empty block would pass the loop unchecked.
    EXPECT_GT(count, 100u);
    EXPECT_GT(nonzero, 0u);
    EXPECT_LT(nonzero, count);
}

}  // namespace qv
