// What an interrupted or killed run leaves behind: temporary files removed by
// the signal or by the next run, SES runs ended with the program that started
// them, and a write beyond the file-size limit reported instead of ending the
// program without a word.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/temporaries.hpp"
#include "support/process_probe.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

const std::string kProgram = std::string(QV_BINARY_DIR) + "/quenvale";
const std::string kExample = std::string(QV_SOURCE_DIR) + "/examples/demo.OUT";

// The id of a process that has ended (and been reaped).
long ended_process_id() {
    qv::ChildProcess child(qv::tool_command({"true"}));
    const long pid = child.pid();
    child.wait();
    return pid;
}

// The names in `folder` that look like temporary files of ours.
std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (qv::temporary_owner(e.path().filename().string())) found.push_back(e.path().filename().string());
    return found;
}

std::string record(const std::string& file_type, const std::vector<std::string>& files, const std::string& outputs,
                   const std::string& exe = "") {
    std::string list;
    for (const auto& f : files) list += (list.empty() ? "'" : ", '") + f + "'";
    return "{'file_type': '" + file_type + "', 'ses_output_str': [" + list + "], 'output': [" + outputs +
           "], 'path_exe': '" + exe + "', 'visio_template': '', 'simtime': -1}";
}

// Reads the process id a fake SES wrote, waiting up to 30 s for it.
pid_t wait_for_pid_file(const std::string& path) {
    pid_t pid = 0;
    for (int i = 0; i < 3000 && pid <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream(path) >> pid;
    }
    return pid;
}

// A fake SES that writes its process id beside its input, then sleeps (as the same process).
std::string sleeping_ses(const ScratchDir& dir) {
    const std::string ses = dir.file("sleeping_ses.exe");
    std::ofstream(ses) << "#!/bin/sh\necho $$ > \"$1.tmp\"\nmv \"$1.tmp\" \"$1.pid\"\nexec sleep 120\n";
    fs::permissions(ses, fs::perms::owner_all);
    return ses;
}

}  // namespace

// Each of the stop signals removes the temporary files and folders that are
// being written, then ends the program as the signal would.
TEST(Interrupt, StopSignalsRemoveTemporariesBeingWritten) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        const std::string target = dir.file("run.xlsx");
        const std::string folder = dir.file("qv-export-1-abcdef");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            qv::end_children_with_program();
            qv::AtomicFile file(target);
            std::ofstream(file.temp_path()) << "half a workbook";
            fs::create_directories(folder + "/profile/user");
            std::ofstream(folder + "/profile/user/registry.xcu") << "x";
            qv::NotedTemporary noted(folder, true);
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ASSERT_FALSE(temporaries_in(dir.root()).empty());
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_TRUE(temporaries_in(dir.root()).empty());
        EXPECT_FALSE(fs::exists(target));
    }
}

// Sets a file's last write back beyond the age at which a temporary counts as stale.
void make_old(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - qv::STALE_TEMPORARY_AGE - std::chrono::minutes(1));
}

// Old temporary names of ended processes go; recent ones, those of running
// processes and other names stay.
TEST(Interrupt, StaleTemporariesOfEndedProcessesAreRemoved) {
    ScratchDir dir;
    const std::string dead = std::to_string(ended_process_id());
    const std::string self = std::to_string(::getpid());
    for (const std::string& name : std::vector<std::string>{".a.xlsx.tmp-" + dead + "-0", ".b.h5.tmp-" + self + "-3", ".c.xlsx.tmp-1-0",
                                    "d.xlsx.tmp-" + dead + "-0", ".e.tmp-" + dead + "-0x"})
        std::ofstream(dir.file(name)) << "x";
    fs::create_directories(dir.file("qv-export-" + dead + "-Ab3dEf/profile"));
    std::ofstream(dir.file("qv-export-" + dead + "-Ab3dEf/profile/x")) << "x";
    // Written just now, a dead process's temporary may be a live one of another machine.
    EXPECT_EQ(qv::remove_stale_temporaries(dir.root()), 0);
    for (const auto& e : fs::directory_iterator(dir.root())) make_old(e.path());

    EXPECT_EQ(qv::remove_stale_temporaries(dir.root()), 2);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.root())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".b.h5.tmp-" + self + "-3", ".c.xlsx.tmp-1-0", ".e.tmp-" + dead + "-0x",
                                              "d.xlsx.tmp-" + dead + "-0"}));
}

// A run removes what a killed run left beside the file it processes.
TEST(Interrupt, ARunRemovesTemporariesThatAKilledRunLeft) {
    ScratchDir dir;
    const std::string report = dir.file("demo.OUT");
    fs::copy_file(kExample, report);
    const std::string left = dir.file(".demo.xlsx.tmp-" + std::to_string(ended_process_id()) + "-0");
    std::ofstream(left) << std::string(1000, 'x');
    make_old(left);
    qv::SpawnOptions options;
    options.argv = {kProgram, "--settings", record("output_file", {report}, "'Excel'")};
    options.std_out = options.std_err = qv::StdStream::null();
    const qv::ProcessResult r = qv::run_process(options, qv::Seconds(120));
    EXPECT_TRUE(r.succeeded()) << r.describe();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(dir.file("demo.xlsx")));
}

// Under a file-size limit the write fails with the system's reason and exit
// status 1, and no temporary file stays.
TEST(Interrupt, AFileSizeLimitGivesAClearFailure) {
    ScratchDir dir;
    const std::string report = dir.file("demo.OUT");
    fs::copy_file(kExample, report);
    const std::string out = dir.file("out.txt");
    qv::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", "ulimit -f 16 && exec \"$0\" --settings \"$1\"", kProgram,
                    record("output_file", {report}, "'H5_file', 'Excel'")};
    options.std_out = qv::StdStream::to_file(out);
    options.std_err = qv::StdStream::to_file(out);
    const qv::ProcessResult r = qv::run_process(options, qv::Seconds(120));
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    EXPECT_EQ(r.end, qv::ProcessEnd::Exited) << r.describe() << "\n" << text.str();
    EXPECT_EQ(r.code, 1) << text.str();
    EXPECT_NE(text.str().find("File too large"), std::string::npos) << text.str();
    EXPECT_TRUE(temporaries_in(dir.root()).empty());
}

// A stop of the whole job (a cancelled cluster task) reaches SES a moment
// before the program: the program ends as stopped, without reporting a failed
// SES run. A SES run ended by that signal alone is still a failure.
TEST(Interrupt, ASesRunEndedByTheJobsStopIsNoFailure) {
    for (const bool program_stopped : {true, false}) {
        SCOPED_TRACE(program_stopped);
        ScratchDir dir;
        const std::string ses = dir.file("stopped_ses.exe");
        std::ofstream(ses) << "#!/bin/sh\n"
                           << (program_stopped ? "parent=$PPID\n(sleep 0.2; kill -TERM $parent) &\n" : "")
                           << "kill -TERM $$\n";
        fs::permissions(ses, fs::perms::owner_all);
        const std::string input = dir.file("t.inp");
        std::ofstream(input) << "input";
        qv::SpawnOptions options;
        options.argv = {kProgram, "--console", "--settings", record("input_file", {input}, "'Excel'", ses)};
        options.std_out = options.std_err = qv::StdStream::to_file(dir.file("out.txt"));
        qv::ChildProcess program(options);
        ASSERT_TRUE(program.started());
        const auto end = program.wait_for(qv::Seconds(60));
        ASSERT_TRUE(end.has_value());
        const std::string out = qv::read_file(dir.file("out.txt"));
        if (program_stopped) {
            EXPECT_EQ(end->end, qv::ProcessEnd::Signalled);
            EXPECT_EQ(end->code, SIGTERM);
            EXPECT_EQ(out.find("SES Simulation failed"), std::string::npos) << out;
        } else {
            EXPECT_EQ(end->end, qv::ProcessEnd::Exited);
            EXPECT_EQ(end->code, 1);
            EXPECT_NE(out.find("SES Simulation failed.Returned -15"), std::string::npos) << out;
        }
    }
}

// A program killed outright takes its SES runs with it: one file, and a pool
// of workers whose controller is killed.
TEST(Interrupt, SesRunsEndWhenTheProgramIsKilled) {
    for (const int files : {1, 2}) {
        SCOPED_TRACE(files);
        ScratchDir dir;
        const std::string ses = sleeping_ses(dir);
        std::vector<std::string> inputs;
        for (int i = 0; i < files; ++i) {
            inputs.push_back(dir.file("t" + std::to_string(i) + ".inp"));
            std::ofstream(inputs.back()) << "input";
        }
        std::string rec = record("input_file", inputs, "'Excel'", ses);
        if (files > 1) rec.insert(rec.size() - 1, ", 'workers': 2");
        qv::SpawnOptions options;
        options.argv = {kProgram, "--settings", rec};
        options.std_out = options.std_err = qv::StdStream::null();
        qv::ChildProcess program(options);
        ASSERT_TRUE(program.started());
        std::vector<pid_t> runs;
        for (const auto& input : inputs) runs.push_back(wait_for_pid_file(input + ".pid"));
        for (const pid_t pid : runs) ASSERT_GT(pid, 1) << "the fake SES never started";

        ::kill(pid_t(program.pid()), SIGKILL);  // the program only, not its group
        program.wait();
        for (const pid_t pid : runs) {
            EXPECT_TRUE(qv::test::process_ends_soon(pid)) << "SES run " << pid << " outlived the program";
            if (!qv::test::process_gone(pid)) ::kill(pid, SIGKILL);
        }
    }
}
