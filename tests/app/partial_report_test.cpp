// A report that ends before SES's normal end is read as far as it goes, says
// so in a WARNING line, and every output made from it carries the partial
// mark: its store, results and chart workbooks, its diagram, and the average
// and comparison made from its store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/keys.hpp"
#include "core/metadata.hpp"
#include "core/process.hpp"
#include "diagram/package.hpp"
#include "store/result_store.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

const std::string kProgram = std::string(QV_BINARY_DIR) + "/quenvale";
const std::string kExample = std::string(QV_SOURCE_DIR) + "/examples/demo.OUT";
const std::string kTemplate = std::string(QV_SOURCE_DIR) + "/examples/demo-template.vsdx";
const std::string kMark = "Partial: SES stopped at t = 120 s";

// The program's exit status and console output for `record`.
std::pair<int, std::string> run(const ScratchDir& dir, const std::string& record) {
    const std::string out = dir.file("console.txt");
    qv::SpawnOptions options;
    options.argv = {kProgram, "--settings", record};
    options.std_out = qv::StdStream::to_file(out);
    options.std_err = qv::StdStream::to_file(out);
    const qv::ProcessResult r = qv::run_process(options, qv::Seconds(180));
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    return {r.end == qv::ProcessEnd::Exited ? r.code : -1, text.str()};
}

std::string record(const std::string& type, const std::vector<std::string>& files, const std::string& outputs) {
    std::string list;
    for (const auto& f : files) list += (list.empty() ? "'" : ", '") + f + "'";
    return "{'file_type': '" + type + "', 'ses_output_str': [" + list + "], 'output': [" + outputs +
           "], 'path_exe': '', 'visio_template': '" + kTemplate + "', 'simtime': -1}";
}

// Row 1 of the first sheet of `workbook`, read by openpyxl.
std::string first_row(const std::string& workbook) {
    const std::string out = workbook + ".row1";
    const std::string cmd = "timeout 60 /usr/bin/python3 -c \"import openpyxl,sys; ws = openpyxl.load_workbook(sys.argv[1])"
                            ".worksheets[0]; open(sys.argv[2], 'w').write(' | '.join(str(c.value) for c in ws[1]))\" '" +
                            workbook + "' '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    return text.str();
}

}  // namespace

TEST(PartialReport, EveryOutputOfACutReportCarriesTheMark) {
    ScratchDir dir;
    const std::string whole = dir.file("demo.OUT"), cut = dir.file("cut.OUT");
    fs::copy_file(kExample, whole);
    {
        // The first 924 lines: the prints up to 120 s, none of the end.
        std::ifstream in(kExample, std::ios::binary);
        std::ofstream to(cut, std::ios::binary);
        std::string line;
        for (int i = 0; i < 924 && std::getline(in, line); ++i) to << line << '\n';
    }

    auto [status, console] = run(dir, record("output_file", {cut}, "'H5_file', 'Excel', 'Charts', 'Visio'"));
    EXPECT_EQ(status, 0) << console;
    EXPECT_NE(console.find("WARNING: the report ends at line 924 before SES's normal end"), std::string::npos) << console;
    EXPECT_NE(console.find("the last time printed is 120 s"), std::string::npos) << console;
    std::tie(status, console) = run(dir, record("output_file", {whole}, "'H5_file', 'Excel'"));
    EXPECT_EQ(status, 0) << console;
    EXPECT_EQ(console.find("WARNING"), std::string::npos) << console;

    EXPECT_EQ(qv::partial_note(qv::read_h5_file(cut).second), kMark);
    EXPECT_EQ(qv::partial_note(qv::read_h5_file(whole).second), "");
    EXPECT_NE(first_row(dir.file("cut.xlsx")).find(kMark), std::string::npos);
    EXPECT_EQ(first_row(dir.file("demo.xlsx")).find("Partial"), std::string::npos);
    EXPECT_NE(qv::read_member(dir.file("cut-Charts.xlsx"), "xl/charts/chart1.xml").find(kMark), std::string::npos);
    bool diagram = false;
    for (const auto& e : fs::directory_iterator(dir.root()))
        if (e.path().extension() == ".vsdx" && e.path().stem().string().rfind("cut", 0) == 0)
            diagram = qv::read_member(e.path().string(), "visio/pages/page1.xml").find(kMark) != std::string::npos;
    EXPECT_TRUE(diagram) << "no diagram of cut.OUT shows the mark";

    // The analyses made from the partial store say so (the whole run first:
    // an average takes the tables of its first run).
    std::tie(status, console) = run(dir, record("H5_file", {whole, cut}, "'Average', 'Compare'"));
    EXPECT_EQ(status, 0) << console;
    int analyses = 0;
    for (const auto& e : fs::directory_iterator(dir.root())) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".xlsx" || name == "cut.xlsx" || name == "demo.xlsx" || name == "cut-Charts.xlsx")
            continue;
        ++analyses;
        EXPECT_NE(first_row(e.path().string()).find(kMark), std::string::npos) << name;
    }
    EXPECT_EQ(analyses, 4) << "mean, maximum, minimum and comparison workbooks";
}
