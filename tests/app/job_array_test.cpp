// A record run as a job array: tasks one file at a time, the finishing job, and
// the submission through a stand-in sbatch (the real cluster has a test of its own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

const std::string kProgram = std::string(QV_BINARY_DIR) + "/quenvale";

// Runs a shell command under a time limit; its exit status.
int run(const std::string& command) {
    const int status = std::system(("timeout -s KILL 120 " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three copies of the bundled example in `dir` and a record over them, stored as record.qvs.
std::string three_runs(const ScratchDir& dir, const std::string& outputs) {
    const std::string example = std::string(QV_SOURCE_DIR) + "/examples/demo.OUT";
    std::string files;
    for (const char* name : {"run_B.OUT", "Run_a.OUT", "run_c.OUT"}) {
        fs::copy_file(example, dir / name);
        // The same file time in every folder: the workbooks show it.
        fs::last_write_time(dir / name, fs::last_write_time(example));
        files += (files.empty() ? "'" : ", '") + dir / name + "'";
    }
    const std::string record = "{'file_type': 'output_file', 'ses_output_str': [" + files + "], 'output': [" +
                               outputs + "], 'path_exe': '', 'visio_template': '', 'simtime': -1, "
                               "'segments_2_lookup': [1, 2]}";
    std::ofstream(dir / "record.qvs") << record << "\n";
    return dir / "record.qvs";
}

// Cell-by-cell equality of the workbooks of the same name in two folders (openpyxl),
// with each folder's own path and the stores' file times taken out of the texts.
const char* const kCompareScript = R"(import sys, os, re, openpyxl
a, b = sys.argv[1], sys.argv[2]
stamp = re.compile(r'\d{4}-\d\d-\d\d, \d\d:\d\d:\d\d')
names = sorted(n for n in os.listdir(a) if n.endswith('.xlsx'))
assert names == sorted(n for n in os.listdir(b) if n.endswith('.xlsx')), (names, os.listdir(b))
def cells(path, folder):
    wb = openpyxl.load_workbook(path)
    return {ws.title: [[stamp.sub('<time>', str(c.value).replace(folder, '<dir>')) if c.value is not None else None
                        for c in row]
                       for row in ws.iter_rows()] for ws in wb.worksheets}
for n in names:
    assert cells(os.path.join(a, n), a) == cells(os.path.join(b, n), b), n
print(len(names), 'workbooks equal')
)";

bool have_openpyxl() { return run("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0; }

TEST(JobArray, TasksInAnyOrderThenFinishGiveTheWorkbooksOfOneRun) {
    if (!have_openpyxl()) GTEST_SKIP() << "python3 with openpyxl is not available";
    const std::string outputs = "'Excel', 'Average', 'Summary'";
    ScratchDir tasks, whole;
    const std::string task_record = three_runs(tasks, outputs);
    for (const char* n : {"2", "0", "1", "1"})  // out of order, and one twice
        ASSERT_EQ(run(kProgram + " --settings-file " + task_record + " --task " + n + " > /dev/null 2>&1"), 0) << n;
    EXPECT_FALSE(fs::exists(tasks / "Summary.xlsx"));  // the summary is the finishing job's, as in a pool run
    ASSERT_EQ(run(kProgram + " --settings-file " + task_record + " --finish > " + tasks / "finish.txt" + " 2>&1"), 0)
        << qv::read_file(tasks / "finish.txt");

    const std::string whole_record = three_runs(whole, outputs);
    ASSERT_EQ(run(kProgram + " --console --settings \"$(cat " + whole_record + ")\" > /dev/null 2>&1"), 0);

    const std::string script = tasks / "compare.py";
    std::ofstream(script) << kCompareScript;
    EXPECT_EQ(run("/usr/bin/python3 " + script + " " + tasks.root() + " " + whole.root()), 0);
    EXPECT_TRUE(fs::exists(tasks / "Mean of Run_a and 2 others.xlsx"));  // the sorted stores: Run_a first
    EXPECT_TRUE(fs::exists(tasks / "Summary.xlsx"));
}

TEST(JobArray, TaskNumbersThatNameNoFileAreRefused) {
    ScratchDir dir;
    const std::string record = three_runs(dir, "'Excel'");
    for (const char* n : {"3", "-1", "x", "1.0", "''", "99999999999999999999"})
        EXPECT_EQ(run(kProgram + " --settings-file " + record + " --task " + n + " > /dev/null 2>&1"), 2) << n;
    EXPECT_FALSE(fs::exists(dir / "run_B.xlsx"));
}

TEST(JobArray, FinishNamesTheStoresThatAreMissing) {
    ScratchDir dir;
    const std::string record = three_runs(dir, "'Average'");
    for (const char* n : {"0", "2"})
        ASSERT_EQ(run(kProgram + " --settings-file " + record + " --task " + n + " > /dev/null 2>&1"), 0);
    const std::string log = dir / "finish.txt";
    EXPECT_EQ(run(kProgram + " --settings-file " + record + " --finish > " + log + " 2>&1"), 1);
    const std::string text = qv::read_file(log);
    EXPECT_NE(text.find("Missing result store for " + dir / "Run_a.OUT"), std::string::npos) << text;
    EXPECT_EQ(text.find("Missing result store for " + dir / "run_B.OUT"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(dir / "Mean of run_B and 1 others.xlsx")) << text;  // the stores that are there
}

// An analysis that fails in the finishing job fails the job, with its line.
TEST(JobArray, FinishFailsWithAFailedAnalysis) {
    ScratchDir dir;
    const std::string record = three_runs(dir, "'Compare'");
    for (const char* n : {"0", "1", "2"})
        ASSERT_EQ(run(kProgram + " --settings-file " + record + " --task " + n + " > /dev/null 2>&1"), 0);
    const std::string log = dir / "finish.txt";
    EXPECT_EQ(run(kProgram + " --settings-file " + record + " --finish > " + log + " 2>&1"), 1);
    const std::string text = qv::read_file(log);
    EXPECT_NE(text.find("CRITICAL: Error with comparing - Comparing needs exactly 2 result stores, got 3"),
              std::string::npos)
        << text;
}

// A stand-in sbatch: records each argument on a line of its own, answers with a job id
// (or refuses, when the folder holds a file named "refuse").
void write_fake_sbatch(const ScratchDir& bin) {
    const std::string path = bin / "sbatch";
    std::ofstream(path) << "#!/bin/sh\n"
                           "d=$(dirname \"$0\")\n"
                           "if [ -e \"$d/refuse\" ]; then echo 'sbatch: error: invalid partition specified' >&2; "
                           "exit 1; fi\n"
                           "n=$(ls \"$d\" | grep -c '^call')\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/call$n\"\n"
                           "echo $((4100 + n))\n";
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(JobArray, SubmitHandsSbatchSeparateArgumentsAndStoresTheRecordAsGiven) {
    ScratchDir dir, bin;
    write_fake_sbatch(bin);
    const std::string record = three_runs(dir, "'Excel', 'Summary'");
    const std::string out = bin / "out.txt";
    ASSERT_EQ(run("env PATH=" + bin.root() + ":/usr/bin:/bin " + kProgram + " --settings-file " + record +
                  " --submit slurm --max-parallel=2 --sbatch-arg '--comment=two words' "
                  "--sbatch-arg=--partition=main > " + out + " 2>&1"),
              0)
        << qv::read_file(out);
    const std::string printed = qv::read_file(out);
    EXPECT_NE(printed.find("Submitted job array 4100 (3 tasks) and finishing job 4101."), std::string::npos)
        << printed;

    const auto array_call = lines_of(bin / "call0");
    const auto finish_call = lines_of(bin / "call1");
    ASSERT_GE(array_call.size(), 4u);
    EXPECT_EQ(array_call[0], "--parsable");
    EXPECT_NE(std::find(array_call.begin(), array_call.end(), "--array=0-2%2"), array_call.end());
    EXPECT_NE(std::find(array_call.begin(), array_call.end(), "--comment=two words"), array_call.end());
    EXPECT_NE(std::find(array_call.begin(), array_call.end(), "--partition=main"), array_call.end());
    EXPECT_NE(std::find(finish_call.begin(), finish_call.end(), "--dependency=afterany:4100"), finish_call.end());

    // The job folder beside the first file holds the record byte for byte and both scripts.
    const fs::path task_script = array_call.back();
    const fs::path folder = task_script.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(dir.root()));
    EXPECT_EQ(qv::read_file((folder / "record.qvs").string()), qv::read_file(record));
    EXPECT_TRUE(fs::is_directory(folder / "logs"));
    const std::string task_text = qv::read_file(task_script.string());
    EXPECT_NE(task_text.find("--settings-file record.qvs --task \"$SLURM_ARRAY_TASK_ID\""), std::string::npos);
    EXPECT_NE(qv::read_file(finish_call.back()).find("--settings-file record.qvs --finish"), std::string::npos);
}

TEST(JobArray, SubmitReportsAMissingOrRefusingSbatch) {
    ScratchDir dir, bin;
    const std::string record = three_runs(dir, "'Excel'");
    const std::string out = bin / "out.txt";
    EXPECT_EQ(run("env PATH=" + bin.root() + " " + kProgram + " --settings-file " + record + " --submit slurm > " +
                  out + " 2>&1"),
              2);
    EXPECT_NE(qv::read_file(out).find("could not submit to Slurm: sbatch could not be started"), std::string::npos)
        << qv::read_file(out);

    write_fake_sbatch(bin);
    std::ofstream(bin / "refuse") << "";
    EXPECT_EQ(run("env PATH=" + bin.root() + ":/usr/bin:/bin " + kProgram + " --settings-file " + record +
                  " --submit slurm > " + out + " 2>&1"),
              2);
    EXPECT_NE(qv::read_file(out).find("invalid partition specified"), std::string::npos) << qv::read_file(out);
}

TEST(JobArray, CommandLinesThatDoNotFit) {
    ScratchDir dir;
    const std::string record = three_runs(dir, "'Excel'");
    for (const std::string args : {"--task 0 --finish", "--submit pbs", "--task", "--max-parallel 2 --finish",
                                   "--submit slurm --max-parallel 0", "--settings '{}' --task 0", "--finish=1",
                                   "--task=0 --submit=slurm"})
        EXPECT_EQ(run(kProgram + " --settings-file " + record + " " + args + " > /dev/null 2>&1"), 2) << args;
    EXPECT_EQ(run(kProgram + " --task 0 > /dev/null 2>&1"), 2);
}

}  // namespace
