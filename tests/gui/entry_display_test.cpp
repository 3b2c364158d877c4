// The program's entry with and without a desktop: the start screen's absence,
// and a record that runs headless without a display or with --console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace {

// Starts the built program as a child process and judges it only by its exit status and its two
// output streams. run_program sends the streams to files in a scratch directory, waits up to 30
// seconds, then returns status and texts together in a Ran. The tests compare these with the usage
// message or the headless run's messages.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs the program under a time limit, without any display unless `platform` names one.
Ran run_program(const std::vector<std::string>& program_args, const std::string& platform = {}) {
    qv::test::ScratchDir dir;
    const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::vector<std::string> args{std::string(QV_BINARY_DIR) + "/quenvale"};
    args.insert(args.end(), program_args.begin(), program_args.end());
    qv::SpawnOptions options = qv::test::child_options(args);
    // Set only in the child's options, so the test process keeps its own environment.
    if (!platform.empty()) options.environment->set("QT_QPA_PLATFORM", platform);
    options.std_out = qv::StdStream::to_file(out);
    options.std_err = qv::StdStream::to_file(err);
    const qv::ProcessResult result = qv::run_process(options, qv::Seconds(30));
    Ran ran;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // timeout the output is still collected for the report.
    EXPECT_EQ(result.end, qv::ProcessEnd::Exited) << result.describe();
    ran.status = qv::test::exit_status(result);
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
    // The empty file list makes validation fail, so the program ends quickly with status 1 and
    // needs no report or SES.
    const std::string record = "{'ses_output_str': [], 'visio_template': '', 'simtime': -1, 'output': ['Excel'], "
                               "'file_type': 'output_file', 'path_exe': ''}";
    for (const std::string platform : {"", "offscreen"}) {
        SCOPED_TRACE(platform);
        std::vector<std::string> args{"--settings", record};
        // The first pass has no display, which alone must lead to the headless run. The second
        // names a usable platform, so there --console has to force it.
        if (!platform.empty()) args.push_back("--console");
        const Ran ran = run_program(args, platform);
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.out.find("Run msg: Error with settings:\nFiles to process. Check if input or output files are present.\n"),
                  std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("Run msg: Error with Validation of Settings"), std::string::npos) << ran.out;
    }
}

}  // namespace
