// The program's entry with and without a desktop: the start screen's absence,
// and a record that runs headless without a display or with --console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/paths.hpp"
#include "support/scratch_dir.hpp"

extern char** environ;

namespace {

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs the program under a time limit, without any display unless `platform` names one.
Ran run_program(const std::vector<std::string>& program_args, const std::string& platform = {}) {
    qv::test::ScratchDir dir;
    const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=")) continue;
        env_text.push_back(v);
    }
    if (!platform.empty()) env_text.push_back("QT_QPA_PLATFORM=" + platform);
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{"/usr/bin/timeout", "-s", "KILL", "30", std::string(QV_BINARY_DIR) + "/quenvale"};
    args.insert(args.end(), program_args.begin(), program_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Ran ran;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return ran;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    EXPECT_TRUE(WIFEXITED(status));
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = qv::read_file(out);
    ran.err = qv::read_file(err);
    return ran;
}

TEST(EntryDisplay, NoDisplayPrintsTheUsageAndExitsWithTwo) {
    const Ran ran = run_program({});
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.err.starts_with("usage: quenvale")) << ran.err;
    EXPECT_NE(ran.err.find("The start screen needs a desktop"), std::string::npos) << ran.err;
}

TEST(EntryDisplay, SettingsWithoutADisplayOrWithConsoleRunHeadless) {
    const std::string record = "{'ses_output_str': [], 'visio_template': '', 'simtime': -1, 'output': ['Excel'], "
                               "'file_type': 'output_file', 'path_exe': ''}";
    for (const std::string platform : {"", "offscreen"}) {
        SCOPED_TRACE(platform);
        std::vector<std::string> args{"--settings", record};
        if (!platform.empty()) args.push_back("--console");
        const Ran ran = run_program(args, platform);
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.out.find("Run msg: Error with settings:\nFiles to process. Check if input or output files are present.\n"),
                  std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("Run msg: Error with Validation of Settings"), std::string::npos) << ran.out;
    }
}

}  // namespace
