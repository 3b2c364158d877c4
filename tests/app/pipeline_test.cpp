/*
 * Exercises the SES runner and the single-file pipeline with small shell scripts in place of the
 * real executable, each in a scratch folder. A script leaves what it saw in ran_in.txt or
 * group.txt, and the tests read that back along with the lines sent to the sink or to stderr.
 * Statuses 0 and 100 count as success. run_SES reports a failed run to its sink and throws when
 * the process cannot be started; run_SES_monitor logs both to stderr and returns false. single_sim
 * puts the simulation before the reading and records an outcome for each stage.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/pipeline.hpp"
#include "app/ses_runner.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "support/scratch_dir.hpp"

using namespace qv;

namespace {

using TempDir = qv::test::ScratchDir;

// Writes a fake SES executable that records its folder and arguments, then exits with `status`.
std::string fake_ses(const fs::path& dir, const std::string& name, int status) {
    fs::create_directories(dir);
    const fs::path exe = dir / name;
    // The stream is a temporary, so the script is closed by the end of this statement; Linux
    // refuses to execute a file that is still open for writing. The first redirection truncates
    // ran_in.txt, which leaves exactly three lines: folder, argument count, first argument.
    std::ofstream(exe) << "#!/bin/sh\n"
                       << "pwd > ran_in.txt\n"
                       << "echo $# >> ran_in.txt\n"
                       << "echo \"$1\" >> ran_in.txt\n"
                       << "exit " << status << "\n";
    // A file made by ofstream has no execute permission, so without this the script could not be
    // started.
    fs::permissions(exe, fs::perms::owner_all);
    return exe.string();
}

// A file that cannot be opened gives an empty list, so callers assert the size before they index
// into it.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// With an empty outputs list single_sim only simulates; naming an output makes it read the report
// as well.
RunRecord input_settings(const std::string& exe, const std::string& input, std::vector<std::string> outputs) {
    RunRecord s;
    s.files = {input};
    s.file_type = FileType::Input;
    s.outputs = std::move(outputs);
    s.ses_exe = exe;
    return s;
}

}  // namespace

TEST(RunSES, ExitStatusesAndWorkingFolder) {
    struct Case {
        int status;
        bool ok;
    };
    for (const Case& c : {Case{0, true}, Case{100, true}, Case{1, false}}) {
        TempDir d;
        // The executable and the input lie in different folders, so the recorded folder shows that
        // the child runs beside its input and not beside the executable.
        const std::string exe = fake_ses(d.path / "bin", "ses41.EXE", c.status);
        fs::create_directories(d.path / "runs");
        const std::string input = (d.path / "runs" / "t1.inp").string();
        std::ofstream(input) << "input";
        CollectingSink sink;
        EXPECT_EQ(run_SES(exe, input, &sink), c.ok) << c.status;
        const auto ran = lines_of(d.path / "runs" / "ran_in.txt");
        ASSERT_EQ(ran.size(), 3u);
        EXPECT_EQ(fs::path(ran[0]), d.path / "runs");
        EXPECT_EQ(ran[1], "1");  // the input file is the only item after the executable
        EXPECT_EQ(ran[2], input);
        if (c.ok) {
            EXPECT_TRUE(sink.lines.empty());
        } else {
            ASSERT_EQ(sink.lines.size(), 1u);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(sink.lines[0].rfind("SES Simulation failed.Returned 1\n", 0), 0u) << sink.lines[0];
            EXPECT_NE(sink.lines[0].find("exit status 1"), std::string::npos);
        }
    }
}

TEST(RunSES, MissingExecutable) {
    TempDir d;
    CollectingSink sink;
    EXPECT_FALSE(run_SES((d.path / "no_ses.exe").string(), (d.path / "t.inp").string(), &sink));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].rfind("Process failed because the executable could not be found.\n", 0), 0u);
}

TEST(RunSES, ChildEndedBySignalAndChildThatCannotStart) {
    TempDir d;
    // Field 5 of /proc/<pid>/stat is the process group id. Cutting at blanks finds it because the
    // command name in field 2, ses.exe, contains none.
    const std::string exe = (d.path / "ses.exe").string();
    // SES in a process group of its own (its id is its group's), then ended by a signal.
    std::ofstream(exe) << "#!/bin/sh\n"
                       << "echo $$ > group.txt\n"
                       << "cut -d' ' -f5 /proc/$$/stat >> group.txt\n"
                       << "kill -KILL $$\n";
    fs::permissions(exe, fs::perms::owner_all);
    const std::string input = (d.path / "t.inp").string();
    CollectingSink sink;
    EXPECT_FALSE(run_SES(exe, input, &sink));
    // Death by a signal is reported as the negated signal number, so SIGKILL, which is 9, gives
    // -9.
    EXPECT_EQ(sink.lines, std::vector<std::string>{"SES Simulation failed.Returned -9\nCommand '" + exe + " " + input +
                                                   "' died with signal 9."});
    const auto group = lines_of(d.path / "group.txt");
    ASSERT_EQ(group.size(), 2u);
    // Equal process and group ids mean that the child leads its own group, so a signal to that
    // group reaches SES and its children but not the caller.
    EXPECT_EQ(group[0], group[1]);

    // An input folder that does not exist is no missing executable: the start fails.
    const std::string lost = (d.path / "gone" / "t.inp").string();
    // The sink still holds the line from the killed run, which would make the emptiness check
    // below fail.
    sink.lines.clear();
    EXPECT_THROW(run_SES(exe, lost, &sink), Error);
    EXPECT_TRUE(sink.lines.empty());
    testing::internal::CaptureStderr();
    // The same failed start that makes run_SES throw becomes a log line and a false result here.
    EXPECT_FALSE(run_SES_monitor(exe, lost));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR -  SES Simulation could not be started: Cannot start " + exe + ": working folder "),
              std::string::npos)
        << log;
}

TEST(RunSES, OutputFileNameFollowsTheExecutable) {
    // The ses41 executable gives .PRN; the other name and an empty one give .OUT. Only the last
    // extension is replaced, so t1.v2.ses becomes t1.v2.OUT, and an empty input stays empty.
    EXPECT_EQ(output_from_input("C:/runs/t1.inp", "C:/SES/ses41.EXE"), "C:/runs/t1.PRN");
    EXPECT_EQ(output_from_input("C:/runs/t1.inp", "C:/SES/SESV6_32.exe"), "C:/runs/t1.OUT");
    EXPECT_EQ(output_from_input("runs/t1.v2.ses", ""), "runs/t1.v2.OUT");
    EXPECT_EQ(output_from_input("", "ses41.exe"), "");
}

TEST(SingleSim, SimulationThenTheReportSesWroteOrNothingToDo) {
    TempDir d;
    // Status 100 lets the run pass, and the name ses41.exe makes t1.PRN the report that the second
    // half of the test looks for.
    const std::string exe = fake_ses(d.path, "ses41.exe", 100);
    const std::string input = (d.path / "t1.inp").string();
    std::ofstream(input) << "input";
    const RunRecord s = input_settings(exe, input, {});
    CollectingSink sink;
    const FileOutcome outcome = single_sim(s, &sink);
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.of(Stage::Simulate).is_done());
    // A skipped reading does not spoil the outcome: ok() holds although only the simulation was
    // done.
    EXPECT_TRUE(outcome.of(Stage::Read).is_skipped());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Running SES Simulation for t1.inp"}));

    // With an output the reading takes the report SES writes beside the input (none here).
    const FileOutcome read = single_sim(input_settings(exe, input, {"Excel"}), &sink);
    EXPECT_TRUE(read.of(Stage::Read).is_failed());
    // The error is optional, so its presence is asserted before it is dereferenced for the file
    // name.
    ASSERT_TRUE(read.error);
    EXPECT_NE(read.error->find("t1.PRN"), std::string::npos) << *read.error;
}

TEST(SingleSim, FailedSimulationStopsThePostProcessing) {
    TempDir d;
    const std::string exe = fake_ses(d.path, "ses.exe", 1);
    const std::string input = (d.path / "t1.inp").string();
    // The input file is never created, as the script ignores its content and only needs the folder
    // to exist.
    const RunRecord s = input_settings(exe, input, {"Excel"});
    CollectingSink sink;
    const FileOutcome outcome = single_sim(s, &sink);
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.of(Stage::Simulate).is_failed());
    // The stop notice comes last, so a failed simulation must leave exactly two lines before it.
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[2], "Post-processing is stopped for " + input + ".\n");
}

TEST(RunSES, MonitorVariantLogsInsteadOfReporting) {
    TempDir d;
    const std::string exe = fake_ses(d.path, "ses.exe", 3);
    const std::string input = (d.path / "t.inp").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_SES_monitor(exe, input));
    EXPECT_FALSE(run_SES_monitor((d.path / "missing.exe").string(), input));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR -  SES Simulation failed.Returned 3"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR -  Process failed because the executable could not be found."), std::string::npos);
    // Status 100 is a success for the monitor variant too; this call comes after the capture has
    // ended, so its log is not examined.
    EXPECT_TRUE(run_SES_monitor(fake_ses(d.path, "ok.exe", 100), input));
}
