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
#include "support/test_process.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

const std::string kProgram = std::string(QV_BINARY_DIR) + "/quenvale";

// Runs a shell command under a time limit; its exit status.
int run(const std::string& command) {
    return qv::test::run_shell(command, qv::Seconds(120));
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
    EXPECT_NE(text.find("Run msg: Run_a.OUT never started"), std::string::npos) << text;
    EXPECT_EQ(text.find("run_B.OUT never"), std::string::npos) << text;
    EXPECT_NE(text.find("The analyses use the 2 of 3 files that left their store."), std::string::npos) << text;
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

// Stand-in Slurm commands: sbatch records each argument on a line of its own and
// the folder it ran in, and answers with a job id (or refuses, when the folder
// holds a file named "refuse"); scontrol reports the MaxArraySize held in the file
// "max" (1001 without it); squeue prints the file "queue".
void write_fake_sbatch(const ScratchDir& bin) {
    const std::string path = bin / "sbatch";
    std::ofstream(path) << "#!/bin/sh\n"
                           "d=$(dirname \"$0\")\n"
                           "if [ -e \"$d/refuse\" ]; then echo 'sbatch: error: invalid partition specified' >&2; "
                           "exit 1; fi\n"
                           "n=$(ls \"$d\" | grep -c '^call')\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/call$n\"\n"
                           "pwd > \"$d/folder$n\"\n"
                           "echo $((4100 + n))\n";
    std::ofstream(bin / "scontrol") << "#!/bin/sh\n"
                                       "d=$(dirname \"$0\")\n"
                                       "[ \"$1\" = show ] && [ \"$2\" = config ] || exit 1\n"
                                       "echo \"MaxArraySize            = $(cat \"$d/max\" 2>/dev/null || echo 1001)\"\n";
    std::ofstream(bin / "squeue") << "#!/bin/sh\ncat \"$(dirname \"$0\")/queue\" 2>/dev/null\n";
    for (const char* name : {"sbatch", "scontrol", "squeue"}) ::chmod((bin / name).c_str(), 0755);
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The job folders in `dir`.
std::vector<fs::path> job_folders(const ScratchDir& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().filename().string().rfind("quenvale-job-", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(JobArray, SubmitHandsSbatchSeparateArgumentsAndWritesTheJobFolder) {
    ScratchDir dir, bin;
    write_fake_sbatch(bin);
    const std::string record = three_runs(dir, "'Excel', 'Summary'");
    const std::string out = bin / "out.txt";
    const std::string slurm = "env PATH=" + bin.root() + ":/usr/bin:/bin " + kProgram;
    ASSERT_EQ(run(slurm + " --settings-file " + record +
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
    for (const char* a : {"--array=0-2%2", "--comment=two words", "--partition=main", "--open-mode=append",
                          "--output=logs/task-%A_%a.log"})
        EXPECT_NE(std::find(array_call.begin(), array_call.end(), a), array_call.end()) << a;
    EXPECT_EQ(std::vector<std::string>(array_call.end() - 2, array_call.end()), (std::vector<std::string>{"task.sh", "0"}));
    EXPECT_NE(std::find(finish_call.begin(), finish_call.end(), "--dependency=afterany:4100"), finish_call.end());
    EXPECT_EQ(std::find(finish_call.begin(), finish_call.end(), "--array=0-2%2"), finish_call.end());

    // sbatch ran in the job folder beside the first file (no "--chdir"): the jobs start there.
    const auto folders = job_folders(dir);
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    EXPECT_EQ(lines_of(bin / "folder0"), std::vector<std::string>{folder.string()});
    EXPECT_TRUE(std::none_of(array_call.begin(), array_call.end(), [](const std::string& a) { return a.rfind("--chdir", 0) == 0; }));
    EXPECT_EQ(folder.parent_path(), fs::path(dir.root()));
    const std::string stored = qv::read_file((folder / "record.qvs").string());
    EXPECT_NE(stored.find("'" + dir / "run_B.OUT" + "'"), std::string::npos) << stored;  // absolute paths
    EXPECT_EQ(lines_of((folder / "tasks.tsv").string()),
              (std::vector<std::string>{"task\tfile", "0\t" + dir / "run_B.OUT", "1\t" + dir / "Run_a.OUT",
                                        "2\t" + dir / "run_c.OUT"}));
    const auto submitted = lines_of((folder / "submit.txt").string());
    ASSERT_EQ(submitted.size(), 3u);
    EXPECT_EQ(submitted[1].rfind("array\t4100\t0\t0,1,2\t'", 0), 0u) << submitted[1];
    EXPECT_EQ(submitted[2].rfind("finish\t4101\t", 0), 0u) << submitted[2];
    EXPECT_TRUE(fs::is_directory(folder / "logs"));
    const std::string task_text = qv::read_file((folder / "task.sh").string());
    EXPECT_NE(task_text.find("--settings-file record.qvs --task \"$((SLURM_ARRAY_TASK_ID + ${1:-0}))\" --job-folder ."),
              std::string::npos);
    EXPECT_NE(qv::read_file((folder / "finish.sh").string()).find("--settings-file record.qvs --finish --job-folder ."),
              std::string::npos);
}

// Everything is checked before anything is submitted; a study larger than the
// cluster's arrays is split; a dry run only writes the folder; a study still
// queued is not submitted twice.
TEST(JobArray, SubmitChecksSplitsAndRefuses) {
    ScratchDir dir, bin;
    write_fake_sbatch(bin);
    const std::string record = three_runs(dir, "'Excel'");
    const std::string slurm = "env PATH=" + bin.root() + ":/usr/bin:/bin " + kProgram;
    const std::string out = bin / "out.txt";

    std::ofstream(dir / "missing.qvs") << "{'file_type': 'output_file', 'ses_output_str': ['" + dir / "gone.OUT" +
                                              "', '" + dir / "run_B.OUT" + "', 'rel/also-gone.OUT'], 'output': ['Excel'], "
                                              "'simtime': -1}";
    EXPECT_EQ(run(slurm + " --settings-file " + dir / "missing.qvs" + " --submit slurm > " + out + " 2>&1"), 1);
    const std::string refused = qv::read_file(out);
    EXPECT_NE(refused.find("no such file: " + dir / "gone.OUT"), std::string::npos) << refused;
    EXPECT_NE(refused.find("also-gone.OUT"), std::string::npos) << refused;
    EXPECT_EQ(run(slurm + " --settings-file " + record + " --submit slurm --sbatch-arg=--array=1 > " + out + " 2>&1"), 2);
    EXPECT_NE(qv::read_file(out).find("--rerun-failed"), std::string::npos);
    EXPECT_TRUE(job_folders(dir).empty());
    EXPECT_FALSE(fs::exists(bin / "call0"));

    ASSERT_EQ(run(slurm + " --settings-file " + record + " --submit slurm --dry-run > " + out + " 2>&1"), 0);
    EXPECT_NE(qv::read_file(out).find("Dry run: nothing was submitted"), std::string::npos);
    EXPECT_NE(qv::read_file(out).find("'--array=0-2'"), std::string::npos) << qv::read_file(out);
    EXPECT_FALSE(fs::exists(bin / "call0"));
    for (const auto& f : job_folders(dir)) fs::remove_all(f);

    std::ofstream(bin / "max") << "2";
    ASSERT_EQ(run(slurm + " --settings-file " + record + " --submit slurm > " + out + " 2>&1"), 0) << qv::read_file(out);
    EXPECT_NE(qv::read_file(out).find("Submitted job arrays 4100, 4101 (3 tasks) and finishing job 4102."),
              std::string::npos)
        << qv::read_file(out);
    const auto first = lines_of(bin / "call0"), second = lines_of(bin / "call1"), finish = lines_of(bin / "call2");
    EXPECT_NE(std::find(first.begin(), first.end(), "--array=0-1"), first.end());
    EXPECT_NE(std::find(second.begin(), second.end(), "--array=0"), second.end());
    EXPECT_EQ(second.back(), "2");  // the second array's index 0 is task 2
    EXPECT_NE(std::find(finish.begin(), finish.end(), "--dependency=afterany:4100:4101"), finish.end());

    // The cluster still holds that study: a second submission is refused, unless forced.
    std::ofstream(bin / "queue") << "4100_1 RUNNING\n";
    EXPECT_EQ(run(slurm + " --settings-file " + record + " --submit slurm > " + out + " 2>&1"), 2);
    EXPECT_NE(qv::read_file(out).find("(job 4100), which is still queued or running"), std::string::npos)
        << qv::read_file(out);
    EXPECT_EQ(run(slurm + " --settings-file " + record + " --submit slurm --force > " + out + " 2>&1"), 0);
}

// Tasks keep their status records in the job folder; the table names each
// task's state, and a rerun submits only the tasks that did not go through.
TEST(JobArray, StatusAndRerunOfTheFailedTasks) {
    ScratchDir dir, bin;
    write_fake_sbatch(bin);
    const std::string record = three_runs(dir, "'Excel', 'Average'");
    const std::string slurm = "env PATH=" + bin.root() + ":/usr/bin:/bin " + kProgram;
    const std::string out = bin / "out.txt";
    ASSERT_EQ(run(slurm + " --settings-file " + record + " --submit slurm > " + out + " 2>&1"), 0);
    const fs::path folder = job_folders(dir).at(0);
    // The cluster runs task 0; task 1 fails (its report is gone); task 2 never starts.
    fs::remove(dir / "Run_a.OUT");
    // A job as the cluster starts it: in the job folder, with the array's variables.
    const auto job = [&](const std::string& variables, const std::string& script, const std::string& output) {
        return run("sh -c \"cd '" + folder.string() + "' && env " + variables + " sh " + script + "\" > " + output +
                   " 2>&1");
    };
    EXPECT_EQ(job("SLURM_ARRAY_JOB_ID=4100 SLURM_ARRAY_TASK_ID=0", "task.sh 0", "/dev/null"), 0);
    EXPECT_EQ(job("SLURM_ARRAY_JOB_ID=4100 SLURM_ARRAY_TASK_ID=1", "task.sh 0", "/dev/null"), 1);
    EXPECT_TRUE(fs::exists(folder / "status" / "task-0.json"));

    EXPECT_EQ(job("SLURM_JOB_ID=4101", "finish.sh", out), 1);
    const std::string finished = qv::read_file(out);
    EXPECT_NE(finished.find("Task 1 (Run_a.OUT) failed at reading: "), std::string::npos) << finished;
    EXPECT_NE(finished.find("; log: " + (folder / "logs" / "task-4100_1.log").string()), std::string::npos) << finished;
    EXPECT_NE(finished.find("Task 2 (run_c.OUT) never started; log: " + (folder / "logs" / "task-4100_2.log").string()),
              std::string::npos)
        << finished;

    ASSERT_EQ(run(slurm + " --status '" + folder.string() + "' > " + out + " 2>&1"), 0);
    const auto table = lines_of(out);
    ASSERT_GE(table.size(), 4u);
    EXPECT_EQ(table[1].rfind("0     COMPLETED", 0), 0u) << table[1];
    EXPECT_EQ(table[2].rfind("1     FAILED", 0), 0u) << table[2];
    EXPECT_NE(table[2].find("reading: "), std::string::npos) << table[2];
    EXPECT_EQ(table[3].rfind("2     NOT STARTED", 0), 0u) << table[3];
    EXPECT_NE(qv::read_file(out).find("3 tasks: 1 COMPLETED, 1 FAILED, 1 NOT STARTED"), std::string::npos);

    // The report is back: the rerun takes tasks 1 and 2 only, with a finishing job of its own.
    fs::copy_file(dir / "run_B.OUT", dir / "Run_a.OUT");
    ASSERT_EQ(run(slurm + " --rerun-failed '" + folder.string() + "' > " + out + " 2>&1"), 0) << qv::read_file(out);
    EXPECT_NE(qv::read_file(out).find("Submitted job array 4102 (2 tasks: 1, 2) and finishing job 4103."),
              std::string::npos)
        << qv::read_file(out);
    const auto rerun = lines_of(bin / "call2");
    EXPECT_NE(std::find(rerun.begin(), rerun.end(), "--array=1-2"), rerun.end());
    for (const char* n : {"1", "2"})
        EXPECT_EQ(job(std::string("SLURM_ARRAY_JOB_ID=4102 SLURM_ARRAY_TASK_ID=") + n, "task.sh 0", "/dev/null"), 0) << n;
    EXPECT_EQ(job("SLURM_JOB_ID=4103", "finish.sh", out), 0) << qv::read_file(out);
    EXPECT_TRUE(fs::exists(dir / "Mean of Run_a and 2 others.xlsx"));
}

// A store that changed after its task wrote it, or a store left by an earlier
// run with no record of this study, is not analysed.
TEST(JobArray, FinishRefusesStoresItsRecordsDoNotVouchFor) {
    ScratchDir dir;
    const std::string record = three_runs(dir, "'Average'");
    for (const char* n : {"0", "1", "2"})
        ASSERT_EQ(run(kProgram + " --settings-file " + record + " --task " + n + " > /dev/null 2>&1"), 0);
    std::ofstream(dir / "run_c.h5", std::ios::app) << "changed";
    fs::remove(dir / ".quenvale/Run_a.OUT.json");  // as if an earlier run had left the store
    const std::string log = dir / "finish.txt";
    EXPECT_EQ(run(kProgram + " --settings-file " + record + " --finish > " + log + " 2>&1"), 1);
    const std::string text = qv::read_file(log);
    EXPECT_NE(text.find("run_c.OUT: its store " + dir / "run_c.h5" + " changed after it was written; it is not used"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Run_a.OUT never started"), std::string::npos) << text;
    EXPECT_NE(text.find("The analyses use the 1 of 3 files that left their store."), std::string::npos) << text;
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
