// Results workbooks of whole reports: the bundled example and real SES reports
// (the latter only when the report collection is present).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reader/parse_file.hpp"
#include "reports/results_workbook.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test gets its own instance and so its own scratch folder, which holds both the workbook and
// the dump made from it.
class ReportWorkbookTest : public ::testing::Test {
protected:
    // Reads a report, writes its workbook into the test folder (not beside the
    // report) and returns the openpyxl dump of the workbook.
    json workbook_of(const std::string& report, const std::string& conversion, qv::DataMap& data,
                     qv::Metadata& meta) {
        // The lines of the reading go to a sink of their own, so the last line checked below comes
        // from create_excel.
        qv::CollectingSink reading;
        auto parsed = qv::parse_file(report, &reading, conversion);
        // The tables and metadata are handed to the caller, who compares the sheets with the very
        // data they were written from.
        data = std::move(parsed.first);
        meta = std::move(parsed.second);
        const std::string stem = fs::path(report).stem().string();
        // This path decides both the folder and the name of the workbook: "demo.OUT" leads to
        // "demo.xlsx". It also supplies the file name shown in cell B1.
        meta.set("file_path", qv::MetaValue{dir_ / (stem + ".OUT")});
        qv::RunRecord settings;
        qv::CollectingSink sink;
        qv::create_excel(settings, data, meta, &sink);
        EXPECT_EQ(sink.lines.back(), "Created Excel file " + stem + ".xlsx");
        const std::string xlsx = dir_ / (stem + ".xlsx");
        const std::string out = dir_ / "dump.json";
        // The time limit turns a hanging script into a failed command, and the quotes keep paths
        // with blanks in one piece.
        const std::string cmd = "timeout 120 /usr/bin/python3 '" + std::string(QV_SOURCE_DIR) +
                                "/tests/reports/xlsx_dump.py' '" + out + "' '" + xlsx + "'";
        // An ASSERT cannot be used in a function that returns a value. If the script leaves no
        // dump, the parse below throws, and the test fails there as well.
        EXPECT_EQ(qv::test::run_shell(cmd), 0) << cmd;
        std::ifstream in(out);
        return json::parse(in)[xlsx];
    }

    qv::test::ScratchDir dir_;
};

// Examples: 0 gives A, 25 gives Z, 26 gives AA and 701 gives ZZ. From 702 on, the first character
// would no longer be a letter.
std::string column_letter(size_t col) {  // zero-based, up to ZZ
    std::string s;
    if (col >= 26) s += char('A' + col / 26 - 1);
    s += char('A' + col % 26);
    return s;
}

// Every table is one sheet, in map order, with its pane, filter and header row.
void expect_sheets_follow_tables(const json& book, const qv::DataMap& data, const std::string& units) {
    // Must hold before the loop indexes the sheets by table number.
    ASSERT_EQ(book["sheets"].size(), data.tables.size());
    for (size_t i = 0; i < data.tables.size(); ++i) {
        const qv::Table& t = data.tables[i];
        const json& s = book["sheets"][i];
        SCOPED_TRACE(t.name);
        const size_t n = t.index.size(), k = t.columns.size();
        EXPECT_EQ(s["name"], t.name);
        EXPECT_EQ(s["cells"]["B4"]["value"], units);
        // The pane is frozen at the first value cell, right of the n index columns and below row
        // 5. With two index levels and four value columns that is C6, and the filter covers A5:F5.
        EXPECT_EQ(s["freeze"], column_letter(n) + "6");
        EXPECT_EQ(s["autofilter"], "A5:" + column_letter(n + k - 1) + "5");
        // Four title rows and the header row come before the data, so a table of 3 rows ends at
        // row 8.
        EXPECT_EQ(s["max_row"], int(t.rows() + 5));
        for (size_t j = 0; j < k; ++j) EXPECT_EQ(s["cells"][column_letter(n + j) + "5"]["value"], t.columns[j].name);
    }
}

}  // namespace

TEST_F(ReportWorkbookTest, BundledExample) {
    const std::string report = std::string(QV_SOURCE_DIR) + "/examples/demo.OUT";
    qv::DataMap data;
    qv::Metadata meta;
    const json book = workbook_of(report, "", data, meta);
    std::vector<std::string> names;
    for (const auto& s : book["sheets"]) names.push_back(s["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"SSA", "SST", "TRA", "SA", "ST", "PER", "TES"}));
    expect_sheets_follow_tables(book, data, "IP");
    const json& ssa = book["sheets"][0];
    EXPECT_EQ(ssa["cells"]["B1"]["value"], "demo.OUT");
    // SSA has two index columns, so C is its first value column, the ID made of time and segment.
    EXPECT_EQ(ssa["cells"]["C6"]["value"], "0.0_1");
    EXPECT_EQ(ssa["cells"]["D6"]["value"], "WEST PORTAL TO 800 FT");
    EXPECT_EQ(ssa["cells"]["E4"]["value"], "kcfm");
    // Sheet 3 is SA. Its time unit reads "second" in IP but "seconds" in SI, as the converted
    // example shows.
    EXPECT_EQ(book["sheets"][3]["cells"]["D4"]["value"], "second");
}

TEST_F(ReportWorkbookTest, BundledExampleConvertedToSi) {
    const std::string report = std::string(QV_SOURCE_DIR) + "/examples/demo.OUT";
    qv::DataMap data;
    qv::Metadata meta;
    const json book = workbook_of(report, "IP_TO_SI", data, meta);
    // Comparing with the converted tables also shows that conversion leaves the sheets, columns
    // and row counts in step; only units and colour are particular to this run.
    expect_sheets_follow_tables(book, data, "SI from IP");
    const json& ssa = book["sheets"][0];
    EXPECT_EQ(ssa["cells"]["E4"]["value"], "m^3/s");
    EXPECT_EQ(ssa["cells"]["A5"]["fill"], "4BACC6");
    EXPECT_EQ(book["sheets"][3]["cells"]["D4"]["value"], "seconds");
}

// Real SES reports, in a group of their own that is skipped without the collection.
class CorpusWorkbookTest : public ReportWorkbookTest {};

TEST_F(CorpusWorkbookTest, RealReports) {
    const fs::path corpus(QV_CORPUS_DIR);
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no report collection";
    // Both reports share one scratch folder: their workbooks differ by stem, while dump.json is
    // written anew for the second.
    for (const char* name : {"ses41/normal-41.PRN", "openses/normal_5_42.OUT"}) {
        SCOPED_TRACE(name);
        qv::DataMap data;
        qv::Metadata meta;
        const json book = workbook_of((corpus / name).string(), "", data, meta);
        expect_sheets_follow_tables(book, data, "IP");
    }
}
