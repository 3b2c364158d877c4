// The command-line status window: its layout, validation, the one-file run with
// the same lines as the headless run, several files in the monitor, and closing
// it with the workers of its monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <signal.h>

#include <QPointer>

#include "app/headless.hpp"
#include "core/keys.hpp"
#include "gui/command_line_screen.hpp"
#include "support/process_probe.hpp"
#include "window_options.hpp"

namespace {

using namespace qv;
using namespace qv::gui;
using qv::test::FakeDialogs;
using qv::test::PoolFixture;
using qv::test::process_events_until;
using qv::test::command_line_options;

// Drives the window from outside: a fixture record is turned into settings, read back with
// read_run_record and given to a command_line_screen, whose status text, dialog boxes and output
// files are then checked. FakeDialogs answers and records the boxes, so no test waits for a user.
// Runs go on in the background, so the tests pump events until a condition holds before they look
// at results. The closing tests also follow real process ids, to show that No leaves the processes
// alive and Yes ends them.
TEST(CommandLineScreen, LayoutAndValidationCases) {
    PoolFixture f;
    FakeDialogs dialogs;
    const std::string report = f.report("a.OUT");
    {
        command_line_screen w(RecordReading{}, command_line_options(dialogs, false));
        // The comparison is exact, so the space at the end belongs to the expected title.
        EXPECT_EQ(w.windowTitle(), "Quenvale 5G Command Line Monitor ");
        EXPECT_EQ(w.minimumSize(), QSize(550, 385));
    }
    // One change to a record that is otherwise valid, with the outcome expected from it. The box
    // fields are compared only when valid is false; a valid case must show no box at all.
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        bool valid;
        std::string box_title, box_text;
    };
    const std::vector<Case> cases{
        {"qv_file asks for the store", [](Settings& s) { s.set("output", Value(ValueList{Value("qv_file")})); }, true,
         "", ""},
        {"simtime written in quotes", [](Settings& s) { s.set("simtime", Value("120")); }, false, "Error with settings",
         "Simulation Time is not a number. \n"},
        {"no simtime key", [](Settings& s) { s.erase("simtime"); }, false, "", "Error with Validation"},
        {"empty file list", [](Settings& s) { s.set("ses_output_str", Value(ValueList{})); }, false,
         "Error with settings", "Files to process. Check if input or output files are present.\n"},
        {"input files without executable",
         [](Settings& s) {
             // Both keys are set so that the case does not depend on the executable path the
             // fixture put in the record.
             s.set("file_type", Value("input_file"));
             s.set("path_exe", Value(""));
         },
         false, "Error with settings", "Select an SES executable to perform simulations.\n"},
        {"Visio without template and a text time",
         [](Settings& s) {
             // Two errors in one record must share one box, a line for each, with the template
             // line before the time line.
             s.set("output", Value(ValueList{Value("Visio")}));
             s.set("simtime", Value("end"));
         },
         false, "Error with settings", "No Visio Template File is Specified. \nSimulation Time is not a number. \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh literal, so an erased or replaced key cannot leak into the
        // next one. The change is made before read_run_record, because validation works on the
        // reading and not on the literal.
        Settings literal = record_literal(f.record("output_file", {report}, {"Excel"}));
        c.change(literal);
        const RecordReading record = read_run_record(literal);
        // Cleared before the window is built, so the count of one below also proves that
        // construction showed no box of its own.
        dialogs.boxes.clear();
        command_line_screen w(record, command_line_options(dialogs, false));
        EXPECT_EQ(w.validation(record), c.valid);
        if (c.valid) {
            EXPECT_TRUE(dialogs.boxes.empty());
        } else {
            // ASSERT stops the test here on a wrong count; going on would index boxes[0] in a
            // vector that may be empty.
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].kind, "information");
            EXPECT_EQ(dialogs.boxes[0].title, c.box_title);
            EXPECT_EQ(dialogs.boxes[0].text, c.box_text);
        }
    }
    Settings qv_file = record_literal(f.record("output_file", {report}, {}));
    qv_file.set("output", Value(ValueList{Value("qv_file")}));
    // The first case above only shows that qv_file passes validation. This one looks at the record
    // held by the window, where the requested output must be found under H5_file.
    const RecordReading with_store = read_run_record(qv_file);
    command_line_screen w(with_store, command_line_options(dialogs, false));
    ASSERT_TRUE(w.validation(with_store));
    EXPECT_TRUE(w.record().has("H5_file"));

    // A failed validation runs nothing and says so.
    Settings no_time = record_literal(f.record("output_file", {report}, {"Excel"}));
    no_time.erase("simtime");
    command_line_screen failed(read_run_record(no_time), command_line_options(dialogs));
    // Read straight after construction with no events processed, so the constructor itself must
    // have validated the record and given up.
    EXPECT_EQ(failed.status_text(), "Error with Validation of Settings\n");
    EXPECT_FALSE(failed.is_running());
}

TEST(CommandLineScreen, OneFileGivesTheSameLinesAsTheHeadlessRun) {
    PoolFixture f;
    FakeDialogs dialogs;
    // Both runs use this one reading, so a difference in their lines can only come from how they
    // are run.
    const RecordReading record = read_run_record(record_literal(f.record("output_file", {f.report("tunnel.OUT")}, {"Excel"})));
    CollectingSink headless;
    EXPECT_EQ(run_headless(record, &headless), 0);
    // The headless run has already written this workbook. Without removing it, the check for the
    // file at the end would pass even if the window wrote nothing.
    std::filesystem::remove(f.dir.file("tunnel.xlsx"));

    command_line_screen w(record, command_line_options(dialogs));
    EXPECT_TRUE(w.is_running());  // the pipeline runs off the window's thread
    ASSERT_TRUE(process_events_until([&] { return !w.is_running(); }));
    // The window is expected to add one newline to each message, so a message that already ends in
    // a newline leaves a blank line after it.
    QString expected;
    for (const auto& line : headless.lines) expected += QString::fromStdString(line) + "\n";
    EXPECT_EQ(w.status_text(), expected);
    EXPECT_TRUE(w.status_text().endsWith("DONE!\nPost processing completed. You can close this window.\n\n"))
        << w.status_text().toStdString();
    EXPECT_TRUE(std::filesystem::exists(f.dir.file("tunnel.xlsx")));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(CommandLineScreen, SeveralFilesGoToTheMonitorWithoutVisioOpen) {
    PoolFixture f;
    FakeDialogs dialogs;
    // visio_open is requested along with Excel to show that only the former is dropped on the way
    // to the pool.
    const RunRecord record =
        f.record("output_file", {f.report("a.OUT"), f.report("b.OUT"), f.report("c.OUT")}, {"Excel", "visio_open"});
    command_line_screen w(read_run_record(record_literal(record)), command_line_options(dialogs));
    EXPECT_EQ(w.status_text(), "Processing multiple files, openning monitor window.\nProcessing 3 files in the monitor.\n");
    // A QPointer turns null when the monitor is destroyed, which gives the wait below its end
    // condition. A plain pointer would be left dangling.
    QPointer<Monitor_GUI> monitor = w.monitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->windowModality(), Qt::NonModal);  // the window can always be closed
    EXPECT_FALSE(monitor->pool().file_record().has("visio_open"));
    EXPECT_TRUE(monitor->pool().file_record().has("Excel"));
    EXPECT_EQ(monitor->record().files.size(), 3u);
    ASSERT_TRUE(process_events_until([&] { return monitor.isNull(); }));
    // The two opening lines stay and the closing line is appended, already there by the time the
    // monitor has gone.
    EXPECT_EQ(w.status_text(), "Processing multiple files, openning monitor window.\nProcessing 3 files in the monitor.\n"
                               "Post processing completed.\n\n");
    // One box for the whole run, not one for each of the three files.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Post-processing complete.");
    for (const char* name : {"a.xlsx", "b.xlsx", "c.xlsx"}) EXPECT_TRUE(std::filesystem::exists(f.dir.file(name)));
}

// Closing the window during a run asks the monitor's question (the workers
// wait meanwhile): No keeps everything going; Yes ends the workers, the
// monitor and the program.
TEST(CommandLineScreen, ClosingTheWindowAsksThenEndsTheProgramWithEveryWorker) {
    // The fake SES runs for 60 seconds, so no stage finishes by itself while the test is asking
    // and the processes can only disappear because they were ended.
    PoolFixture f("60");
    FakeDialogs dialogs;
    const std::string a = f.input("a.inp"), b = f.input("b.inp"), c = f.input("c.inp");
    // Held by pointer so that the test can destroy the window at a chosen moment and check the
    // processes afterwards.
    auto w = std::make_unique<command_line_screen>(read_run_record(record_literal(f.record("input_file", {a, b, c}, {"Excel"}))),
                                                   command_line_options(dialogs));
    QPointer<Monitor_GUI> monitor = w->monitor();
    ASSERT_TRUE(monitor);
    // Two workers take a and b while c stays queued. Closing before both SES runs have a process
    // id would leave nothing to prove about ending them.
    ASSERT_TRUE(process_events_until([&] { return PoolFixture::ses_pid(a) > 0 && PoolFixture::ses_pid(b) > 0; }));
    const std::vector<long> workers = monitor->pool().worker_pids();
    ASSERT_EQ(workers.size(), 2u);
    bool ended = false;
    QObject::connect(w.get(), &command_line_screen::closed, [&] { ended = true; });
    // Starts at -1 to tell a question that was never asked from one asked while running (0) or
    // paused (1).
    int paused_while_asked = -1;
    // The hook runs inside close(), before the answer is given, which is the only moment the pause
    // can be seen: after No it is already back to 0.
    dialogs.on_question = [&] { paused_while_asked = monitor->manager().pause_value(); };

    dialogs.answer = Dialogs::Answer::No;
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(ended);
    EXPECT_EQ(paused_while_asked, 1);
    EXPECT_EQ(monitor->manager().pause_value(), 0);  // resumed
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Stop processing immediately?");
    // Signal 0 delivers nothing; kill returns 0 as long as the process exists.
    for (long pid : workers) EXPECT_EQ(::kill(pid_t(pid), 0), 0) << pid;

    dialogs.answer = Dialogs::Answer::Yes;
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(ended);  // the program's event loop ends here
    EXPECT_TRUE(w->status_text().endsWith("Post processing stopped: the run was ended before it was complete.\n\n"))
        << w->status_text().toStdString();
    w.reset();
    // The ids were saved before the window was destroyed, since the monitor can no longer be asked
    // for them.
    for (long pid : workers) EXPECT_TRUE(qv::test::process_ends_soon(pid_t(pid))) << pid;
    for (long group : {PoolFixture::ses_pid(a), PoolFixture::ses_pid(b)})
        EXPECT_TRUE(qv::test::process_ends_soon(pid_t(group))) << group;
    EXPECT_EQ(dialogs.boxes.size(), 2u);  // the two questions; no final box
}

// One file runs on the window's own thread: closing asks the same question, and
// Yes lets the program end at once, the SES run it waits on ended too.
TEST(CommandLineScreen, ClosingDuringAOneFileRunAsksFirst) {
    PoolFixture f("60");
    FakeDialogs dialogs;
    const std::string a = f.input("a.inp");
    auto w = std::make_unique<command_line_screen>(read_run_record(record_literal(f.record("input_file", {a}, {"Excel"}))),
                                                   command_line_options(dialogs));
    ASSERT_TRUE(w->is_running());
    // Waits until SES has really started, so that the close meets a run that is blocked on a child
    // process.
    ASSERT_TRUE(process_events_until([&] { return PoolFixture::ses_pid(a) > 0; }));
    bool ended = false;
    QObject::connect(w.get(), &command_line_screen::closed, [&] { ended = true; });
    dialogs.answer = Dialogs::Answer::No;
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(ended);
    // No must leave the run untouched; the flag turns true only after Yes.
    EXPECT_FALSE(w->work_abandoned());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Stop processing immediately?");
    EXPECT_EQ(::kill(pid_t(PoolFixture::ses_pid(a)), 0), 0);

    dialogs.answer = Dialogs::Answer::Yes;
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(w->work_abandoned());
    // The clock starts right before the reset, so only the destruction of the window is timed.
    const auto start = std::chrono::steady_clock::now();
    w.reset();  // the program would end here; the window does not wait out the SES run
    // Waiting for the 60-second SES run would take most of a minute, well over this limit, while
    // 30 seconds still leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(qv::test::process_ends_soon(pid_t(PoolFixture::ses_pid(a))));
}

}  // namespace
