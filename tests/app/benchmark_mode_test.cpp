// Benchmark mode over a folder tree written by the test: order, labels, profiles,
// the wall-time workbook (read back with openpyxl) and the printed table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/benchmark_mode.hpp"
#include "app/record_reading.hpp"
#include "app/literal.hpp"
#include "core/paths.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

// The complete report from which the tree's good and cut-short files are made.
const std::string kExample = std::string(QV_SOURCE_DIR) + "/examples/demo.OUT";

// Goes through the settings parser instead of filling a record by hand. The second path lies
// outside the test's folder and must add no report to the results. The first path is placed
// between single quotes in the literal, so it must not contain one.
qv::RunRecord record_for(const std::string& first_file) {
    return qv::read_run_record(qv::parse_settings_literal("{'file_type': 'output_file', 'ses_output_str': ['" +
                                                          first_file +
                                                          "', '/elsewhere/ignored.OUT'], 'output': ['test_output_files'], "
                                                          "'path_exe': '', 'visio_template': '', 'simtime': -1}"))
        .record;
}

// The workbook's cells as "row,col=value" lines, read by openpyxl.
std::string workbook_cells(const std::string& path) {
    const std::string out = path + ".cells";
    // The first line printed is the number of sheets. Each filled cell follows with its Python
    // type, so a time stored as text would show as str instead of float. The paths stand in single
    // quotes for the shell and must not contain any themselves.
    const std::string command =
        "timeout 60 /usr/bin/python3 -c \"import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print(len(wb.worksheets))\n"
        "for row in wb.active.iter_rows():\n"
        "    for c in row:\n"
        "        if c.value is not None: print(f'{c.row},{c.column}={type(c.value).__name__}:{c.value}')\n"
        "\" '" + path + "' > '" + out + "'";
    // A failure comes back as text, so the caller's comparison fails and shows the reason.
    if (qv::test::run_shell(command) != 0) return "openpyxl failed";
    return qv::read_file(out);
}

// The tree a/b/x.OUT, y.prn, c/z.Prn, bad.out (cut short), notes.txt and an empty folder.
struct ReportTree {
    ScratchDir dir;
    ReportTree() {
        fs::create_directories(dir.path / "a" / "b");
        fs::create_directories(dir.path / "c");
        fs::create_directories(dir.path / "empty");
        fs::copy_file(kExample, dir / "a/b/x.OUT");
        fs::copy_file(kExample, dir / "y.prn");
        fs::copy_file(kExample, dir / "c/z.Prn");
        // The first 3000 characters are too little for a successful reading. The temporary stream
        // closes at the end of the statement, so the file is on disk before a test uses it.
        std::ofstream(dir / "bad.out") << qv::read_file(kExample).substr(0, 3000);
        std::ofstream(dir / "notes.txt") << "not a report\n";
    }
};

TEST(BenchmarkMode, FindsReportsOfEitherCaseAtAnyDepthInPathOrder) {
    ReportTree tree;
    std::vector<std::string> found;
    for (const auto& p : qv::get_output_files(tree.dir.path)) found.push_back(p.lexically_relative(tree.dir.path));
    EXPECT_EQ(found, (std::vector<std::string>{"a/b/x.OUT", "bad.out", "c/z.Prn", "y.prn"}));
}

TEST(BenchmarkMode, TimesEveryReportWritesProfilesWorkbookAndTable) {
    if (qv::test::run_shell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1", qv::Seconds(60)) != 0)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    ReportTree tree;
    qv::RunRecord settings = record_for(tree.dir / "y.prn");
    qv::CollectingSink sink;
    // Captured around the run alone, so the checks on the printed table see nothing else.
    testing::internal::CaptureStdout();
    const qv::Outcome outcome = qv::profile_test_output_files(settings, &sink);
    const std::string printed = testing::internal::GetCapturedStdout();

    // The report cut short fails its reading: a status line, and the benchmark goes on.
    EXPECT_TRUE(outcome.is_failed());
    // The failed report is bad.out; it counts among the four and still gets a profile and a timed
    // workbook row.
    EXPECT_EQ(outcome.reason, "1 of 4 reports had a failed stage");
    std::string lines;
    for (const auto& l : sink.lines) lines += l + "\n";
    EXPECT_NE(lines.find("[bad.out]"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Finished importing data from z.Prn."), std::string::npos) << lines;

    // Profiles repeat the report's folders under 5G, with .prof in place of the report's
    // extension.
    for (const char* profile : {"5G/a/b/x.prof", "5G/bad.prof", "5G/c/z.prof", "5G/y.prof"})
        EXPECT_TRUE(fs::is_regular_file(tree.dir / profile)) << profile;
    // Only folders that hold reports get a counterpart.
    EXPECT_FALSE(fs::exists(tree.dir / "5G/empty"));
    // A CPU profile of the profiler's own format (header words 0, 3, 0), which pprof reads.
    std::ifstream profile(tree.dir / "5G/a/b/x.prof", std::ios::binary);
    // Filled with ones, so a failed read cannot pass for the two zero words.
    std::uintptr_t header[3] = {1, 1, 1};
    profile.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_EQ(header[0], 0u);
    EXPECT_EQ(header[1], 3u);
    EXPECT_EQ(header[2], 0u);
    // The tool is optional: without it only the header check above applies.
    if (qv::test::run_shell("command -v google-pprof >/dev/null 2>&1") == 0) {
        const std::string pprof = "timeout 60 google-pprof --text " + std::string(QV_BINARY_DIR) + "/quenvale '" +
                                  tree.dir / "5G/a/b/x.prof" + "' >/dev/null 2>&1";
        EXPECT_EQ(qv::test::run_shell(pprof), 0);
    }

    const std::string cells = workbook_cells(tree.dir / "5G.xlsx");
    // The text before the first "2,1" is the sheet count and row 1. Cell 1,1 does not appear
    // because empty cells are not printed.
    EXPECT_EQ(cells.substr(0, cells.find("2,1")),
              "1\n1,2=str:5G\n");  // one sheet; an empty cell over the labels, the version over the times
    for (const char* label : {"2,1=str:a/b/x.OUT\n", "3,1=str:bad.out\n", "4,1=str:c/z.Prn\n", "5,1=str:y.prn\n"})
        EXPECT_NE(cells.find(label), std::string::npos) << cells;
    // Times change from run to run, so only the type of the cell is checked.
    for (const char* time : {"2,2=float:", "3,2=float:", "4,2=float:", "5,2=float:"})
        EXPECT_NE(cells.find(time), std::string::npos) << cells;

    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(printed.rfind("\nSummary of wall times:\n", 0), 0u) << printed;
    EXPECT_LT(printed.find("a/b/x.OUT"), printed.find("c/z.Prn"));
    EXPECT_NE(printed.find("5G"), std::string::npos);
}

TEST(BenchmarkMode, AFolderWithoutReportsGivesAHeaderOnlyWorkbook) {
    if (qv::test::run_shell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1", qv::Seconds(60)) != 0)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    ScratchDir dir;
    qv::RunRecord settings = record_for(dir / "nothing.OUT");
    testing::internal::CaptureStdout();
    // Finding no reports counts as success, and the run accepts a null sink.
    EXPECT_TRUE(qv::profile_test_output_files(settings, nullptr).is_done());
    // The heading and the label line are printed even when no rows follow.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nSummary of wall times:\n  " + std::string(8, ' ') + "5G\n");
    EXPECT_EQ(workbook_cells(dir / "5G.xlsx"), "1\n1,2=str:5G\n");
}

// Unlike a report that fails its reading, a profile folder that cannot be created stops the whole
// run at the first report.
TEST(BenchmarkMode, AProfileFolderThatCannotBeMadeEndsItWithoutWorkbook) {
    ReportTree tree;
    // A plain file with this name keeps a folder of the same name from being created.
    std::ofstream(tree.dir / "5G") << "a file where the profile folder would go\n";
    qv::RunRecord settings = record_for(tree.dir / "y.prn");
    qv::CollectingSink sink;
    const qv::Outcome outcome = qv::profile_test_output_files(settings, &sink);
    EXPECT_TRUE(outcome.is_failed());
    ASSERT_FALSE(sink.lines.empty());
    // The last status line names the first report in path order; the cause after the colon is not
    // compared.
    EXPECT_EQ(sink.lines.back().rfind("Benchmark stopped at " + tree.dir / "a/b/x.OUT" + ": ", 0), 0u)
        << sink.lines.back();
    EXPECT_FALSE(fs::exists(tree.dir / "5G.xlsx"));
    EXPECT_FALSE(fs::exists(tree.dir / "a/b/x.xlsx"));  // nothing ran for it
}

}  // namespace
