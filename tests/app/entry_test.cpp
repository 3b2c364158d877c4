/*
 * Calls program_main inside the test process with made-up arguments, windows and environment, then
 * checks the exit status, the captured text and which windows were opened. run() adds the program
 * name and by default hands over no windows and no desktop, so a test has to ask for either. In
 * these cases status 2 goes with a command line, record text or desktop that cannot be used, and 1
 * with a request that was read but failed its checks or its work. The Headless tests go past the
 * command line and give a parsed record straight to command_line_problems or run_headless.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/entry.hpp"
#include "app/headless.hpp"
#include "app/literal.hpp"
#include "support/scratch_dir.hpp"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// The test's own environment without any desktop.
Environment without_desktop() {
    Environment env = Environment::current();
    // QT_QPA_PLATFORM counts as a desktop too, so leaving it set would make the no-desktop cases
    // depend on the machine that runs them.
    env.unset("DISPLAY").unset("WAYLAND_DISPLAY").unset("QT_QPA_PLATFORM");
    return env;
}

// Runs the entry as the program started with `args` and `environment`.
int run(std::vector<std::string> args, const WindowFunctions& windows = {},
        const Environment& environment = without_desktop()) {
    // The name goes in before the pointers are collected: inserting moves the strings, and
    // pointers taken earlier would be left dangling.
    args.insert(args.begin(), "quenvale");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return program_main(int(argv.size()), argv.data(), windows, environment);
}

}  // namespace

TEST(Entry, ExpressionsAreRejectedAndNothingRuns) {
    // The process id in the name keeps test processes running side by side from seeing each
    // other's marker.
    const fs::path marker = fs::temp_directory_path() / ("qv_entry_marker_" + std::to_string(::getpid()));
    testing::internal::CaptureStderr();
    const int rc = run({"--settings", "{'a': __import__('os').system('touch " + marker.string() + "')}"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 2);
    // The touch command would have created this file, so its absence shows that the call in the
    // record was never carried out.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(err.find("is not a literal"), std::string::npos) << err;
}

TEST(Entry, NoSettingsShowsTheUsageAndEmptySettingsAreAnError) {
    testing::internal::CaptureStdout();
    // With no window handed in, an empty command line prints the usage to standard output and
    // succeeds; OpensTheWindowsItIsHanded has the case with a window but no desktop, which gives
    // 2.
    EXPECT_EQ(run({}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Run the simulation or open the GUI."), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--settings", ""}), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the settings record is empty"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--bogus"}), 2);
    // Ends the capture and drops the text; gtest allows one capture of a stream at a time, so each
    // must be closed before the next begins.
    testing::internal::GetCapturedStderr();
}

TEST(Entry, FeldaneModesNeedTheirKeys) {
    testing::internal::CaptureStderr();
    // The record parses, but this mode also needs 'iteration_path', so the status is 1 rather than
    // the 2 of a malformed record.
    EXPECT_EQ(run({"--settings", "{'file_type': 'iteration', 'feldane_path': 'x.xlsm'}"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'iteration_path'"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--settings", "{'file_type': 'feldane', 'feldane_path': 'x.xlsm', 'ses_version': 'SI'}"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ses_output_str"), std::string::npos);
}

// --upgrade-store takes one store or more, alone; a store it cannot upgrade
// is named and the exit status is 1, while the others are still upgraded.
TEST(Entry, UpgradeStoreTakesStoresAlone) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        // A piece of the expected standard error, not the whole of it.
        const char* says;
    };
    // The first two rows break the rules of the command line and give 2; the last two are well
    // formed but name a store that cannot be upgraded, which gives 1. The last row also covers the
    // form joined with an equals sign.
    const Case cases[] = {
        {{"--upgrade-store"}, 2, "argument --upgrade-store: expected at least one store"},
        {{"--upgrade-store", "a.h5", "--settings", "{}"}, 2, "--upgrade-store takes result stores alone"},
        {{"--upgrade-store", "missing.h5"}, 1, "cannot upgrade missing.h5: missing.h5 is not a file"},
        {{"--upgrade-store=notes.txt"}, 1, "notes.txt is not a result store (.h5 or .qv)"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.args), c.rc) << c.args[0];
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

// The entry opens the windows it is handed, never for the input-workbook modes
// or with --console, and runs without them when none are handed in.
TEST(Entry, OpensTheWindowsItIsHanded) {
    // Filled by both windows and compared once at the end, so a window opened by a case that
    // should not open one shows up as an extra entry.
    std::vector<std::string> opened;
    WindowFunctions windows;
    windows.start_screen = [&] {
        opened.push_back("start");
        return 0;
    };
    windows.command_line_window = [&](const RecordReading& r) {
        opened.push_back("command line " + r.record.first_file());
        // An unusual number, so that a 7 from run() can only be the window's own result passed on
        // as the exit status.
        return 7;
    };
    // There is no simtime on purpose: the window still gets the record, while the same record
    // under --console fails validation.
    const std::string record = "{'file_type': 'output_file', 'ses_output_str': ['t.OUT'], 'output': ['']}";
    // Without any desktop the start screen cannot open: the usage, a line why, status 2.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({}, windows), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("needs a desktop"), std::string::npos);
    Environment desktop;
    // One variable is enough to count as a desktop, and Qt's offscreen platform needs no display.
    desktop.set("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(run({}, windows, desktop), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--settings", ""}, windows, desktop), 2);  // an empty record is an error, not a request for the window
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(run({"--settings", record}, windows, desktop), 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"--console", "--settings", record}, windows, desktop), 1);  // validation: no simtime
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStderr();
    // Windows and a desktop are both there, yet this mode opens neither window and ends with 1 on
    // its incomplete record.
    EXPECT_EQ(run({"--settings", "{'file_type': 'feldane'}"}, windows, desktop), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, (std::vector<std::string>{"start", "command line t.OUT"}));
}

// A desktop is any of the three variables set to a text; an empty one is none.
TEST(Entry, DesktopFromTheEnvironment) {
    const struct {
        const char* name;
        const char* value;
        bool desktop;
    } cases[] = {
        {"DISPLAY", ":0", true},         {"WAYLAND_DISPLAY", "wayland-0", true},
        {"QT_QPA_PLATFORM", "xcb", true}, {"DISPLAY", "", false},
        {"HOME", "/root", false},
    };
    // A default Environment holds none of the three variables; it does not take over those of the
    // process.
    EXPECT_FALSE(has_desktop(Environment()));
    for (const auto& c : cases) {
        Environment env;
        env.set(c.name, c.value);
        EXPECT_EQ(has_desktop(env), c.desktop) << c.name << "=" << c.value;
    }
}

TEST(Headless, ValidationLines) {
    // Each setting trips one check: Visio without a template, simtime as quoted text instead of a
    // number, an empty file list, 0 workers, and an input file without an executable.
    const RecordReading r = read_run_record(parse_settings_literal(
        "{'file_type': 'input_file', 'ses_output_str': [], 'output': ['Visio', 'qv_file'], 'path_exe': '',"
        " 'visio_template': '', 'simtime': '120', 'workers': 0}"));
    EXPECT_EQ(command_line_problems(r), (std::vector<std::string>{
                                            "No Visio Template File is Specified. \n",
                                            "Simulation Time is not a number. \n",
                                            "Files to process. Check if input or output files are present.\n",
                                            "The 'workers' setting must be a whole number of at least 1.\n",
                                            "Select an SES executable to perform simulations.\n",
                                        }));
    // The record lists 'qv_file', and asking for H5_file still finds it.
    EXPECT_TRUE(r.record.has("H5_file"));

    const RecordReading no_simtime =
        read_run_record(parse_settings_literal("{'file_type': 'output_file', 'ses_output_str': ['a.OUT'], 'output': []}"));
    CollectingSink sink;
    EXPECT_EQ(run_headless(no_simtime, &sink), 1);
    // ASSERT, because the next checks index into the lines.
    ASSERT_EQ(sink.lines.size(), 2u);
    // rfind from position 0 can match at the start alone, so this tests the prefix.
    EXPECT_EQ(sink.lines[0].rfind("Error with Validation", 0), 0u);
    EXPECT_EQ(sink.lines[1], "Error with Validation of Settings");
}

TEST(Headless, OneFileWithNothingToDoCompletes) {
    // The run's status record goes beside the report: a folder of the test's own.
    const test::ScratchDir dir;
    // t.OUT is only named, not written. The empty output names ask for nothing, so the run
    // succeeds without the report; a simtime of -1 passes the validation that a missing one fails.
    const RecordReading s = read_run_record(parse_settings_literal(
        "{'file_type': 'output_file', 'ses_output_str': ['" + dir.file("t.OUT") +
        "'], 'output': ['', ''], 'path_exe': '', 'visio_template': '', 'simtime': -1}"));
    CollectingSink sink;
    EXPECT_EQ(run_headless(s, &sink), 0);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Post processing completed. You can close this window.\n"}));
}

// --view hands every file after it to the viewer, on a desktop only, and
// takes no run settings beside it.
TEST(Entry, ViewOpensTheViewerOverItsFiles) {
    std::vector<std::string> seen;
    WindowFunctions windows;
    windows.viewer = [&](const std::vector<std::string>& files) {
        seen = files;
        return 5;
    };
    Environment desktop;
    desktop.set("QT_QPA_PLATFORM", "offscreen");
    // Everything after --view is a file name, even text that looks like an option, and a name with
    // a space stays whole.
    EXPECT_EQ(run({"--view", "a.h5", "b run.OUT", "--console"}, windows, desktop), 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.h5", "b run.OUT", "--console"}));
    EXPECT_EQ(run({"--view"}, windows, desktop), 5);
    // The call before left three names here, so an empty list shows that the viewer was called
    // again with no files.
    EXPECT_TRUE(seen.empty());
    testing::internal::CaptureStderr();
    // This environment has no desktop either, yet the message is about the arguments: that rule is
    // reported first.
    EXPECT_EQ(run({"--settings", "{}", "--view", "a.h5"}, windows), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("--view takes files alone"), std::string::npos);
    testing::internal::CaptureStderr();
    // Neither a viewer nor a desktop is given, and the missing viewer is what gets reported.
    EXPECT_EQ(run({"--view", "a.h5"}), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not in this build"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"--view", "a.h5"}, windows, Environment()), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("needs a desktop"), std::string::npos);
}
