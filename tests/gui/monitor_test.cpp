// The monitor window over real worker processes and a fake SES: the final state
// after a run, the close question with its stop, and pause through the button.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <thread>

#include <QPointer>
#include <QPushButton>

#include "gui/monitor.hpp"
#include "support/process_probe.hpp"
#include "window_options.hpp"

namespace {

using namespace qv;
using namespace qv::gui;
using qv::test::FakeDialogs;
using qv::test::PoolFixture;
using qv::test::monitor_options;
using qv::test::process_events_until;

// What the window showed when a box appeared.
struct Shown {
    QString queued_title, processing_title, done_title, progress;
    QStringList queued, done;
    int bar = -1;
    std::vector<long> pids;
    std::vector<QStringList> rows;
    QStringList colors;  // the last row's cells
    bool on_top = false;
    QRect geometry;
};

Shown take(Monitor_GUI& m) {
    Shown s;
    s.queued_title = m.frame_title("queued");
    s.processing_title = m.frame_title("processing");
    s.done_title = m.frame_title("done");
    s.progress = m.progress_text();
    s.queued = m.list_items("queued");
    s.done = m.list_items("done");
    s.bar = m.progress_value();
    s.pids = m.shown_pids();
    for (long pid : s.pids) s.rows.push_back(m.row_texts(pid));
    if (!s.pids.empty())
        for (int c = 0; c < 7; ++c) s.colors << m.cell_color(s.pids.back(), c);
    s.on_top = m.windowFlags() & Qt::WindowStaysOnTopHint;
    s.geometry = m.geometry();
    return s;
}

TEST(Monitor, AppOpensAMonitorThatShowsTheFinalStateOfARun) {
    PoolFixture f("0.5");  // long enough for each of the two workers to take a file
    FakeDialogs dialogs;
    const RunRecord record = f.record("input_file", {f.input("c.inp"), f.input("a.inp"), f.input("b.inp")}, {"Excel"});
    App app(record, monitor_options(dialogs));
    EXPECT_EQ(app.windowTitle(), "Main Window");
    EXPECT_EQ(app.size(), QSize(300, 200));
    app.show();
    app.findChild<QPushButton*>("start_monitor")->click();
    QPointer<Monitor_GUI> monitor = app.findChild<Monitor_GUI*>();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->windowTitle(), "Quenvale 5G Monitor");
    EXPECT_EQ(monitor->windowModality(), Qt::WindowModal);
    EXPECT_EQ(monitor->list_items("queued"), (QStringList{"c", "a", "b"}));

    QApplication::processEvents();
    const QRect opened_at = monitor->geometry();
    Shown at_box;
    dialogs.on_box = [&](const FakeDialogs::Box&) { at_box = take(*monitor); };
    ASSERT_TRUE(process_events_until([&] { return monitor.isNull(); }));  // it closes after the box

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "information");
    EXPECT_EQ(dialogs.boxes[0].title, "Post-processing complete.");
    EXPECT_TRUE(at_box.on_top);
    EXPECT_EQ(at_box.geometry, opened_at);  // staying on top does not move the window
    EXPECT_EQ(at_box.queued_title, "Queued (0)");
    EXPECT_EQ(at_box.processing_title, "Processing (0)");
    EXPECT_EQ(at_box.done_title, "Done (3)");
    EXPECT_TRUE(at_box.queued.isEmpty());
    QStringList done = at_box.done;
    done.sort();
    EXPECT_EQ(done, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(at_box.progress, "Complete! 9/9 tasks (100.0%)");
    EXPECT_EQ(at_box.bar, 100);
    ASSERT_EQ(at_box.pids.size(), 2u);  // one row per worker, its last file
    EXPECT_LT(at_box.pids[0], at_box.pids[1]);
    for (const QStringList& row : at_box.rows) {
        ASSERT_EQ(row.size(), 7);
        EXPECT_EQ(row.mid(2), (QStringList{"Done", "Done", "-", "Done", "-"}));
    }
    EXPECT_EQ(at_box.colors, (QStringList{"blue", "black", "green", "green", "black", "green", "black"}));
    EXPECT_TRUE(std::filesystem::exists(f.dir.file("a.xlsx")));
}

TEST(Monitor, CloseAsksWhilePausedNoResumesAndYesStopsEveryProcess) {
    PoolFixture f("60");
    FakeDialogs dialogs;
    const std::string a = f.input("a.inp"), b = f.input("b.inp"), c = f.input("c.inp");
    QWidget opener;
    QPointer<Monitor_GUI> monitor = open_monitor(&opener, f.record("input_file", {a, b, c}, {"Excel"}),
                                                 monitor_options(dialogs));
    ASSERT_TRUE(process_events_until([&] { return PoolFixture::ses_pid(a) > 0 && PoolFixture::ses_pid(b) > 0; }));
    const std::vector<long> workers = monitor->pool().worker_pids();
    ASSERT_EQ(workers.size(), 2u);
    ASSERT_TRUE(process_events_until([&] { return monitor->shown_pids().size() == 2; }));

    std::vector<std::pair<int, QString>> while_asked;  // pause value and button text
    dialogs.on_question = [&] {
        while_asked.emplace_back(monitor->manager().pause_value(), monitor->pause_button()->text());
    };
    dialogs.answer = Dialogs::Answer::No;
    EXPECT_FALSE(monitor->close());
    EXPECT_EQ(monitor->manager().pause_value(), 0);
    EXPECT_EQ(monitor->pause_button()->text(), "Pause");
    EXPECT_TRUE(monitor->isVisible());

    dialogs.answer = Dialogs::Answer::Yes;
    EXPECT_TRUE(monitor->close());
    ASSERT_TRUE(process_events_until([&] { return monitor.isNull(); }, 30));
    ASSERT_EQ(while_asked.size(), 2u);
    for (const auto& [pause, text] : while_asked) {
        EXPECT_EQ(pause, 1);
        EXPECT_EQ(text, "Continue");
    }
    EXPECT_EQ(dialogs.boxes.size(), 2u);  // the two questions; no final box
    EXPECT_EQ(dialogs.boxes[0].title, "Stop processing immediately?");
    EXPECT_EQ(dialogs.boxes[0].text, "Click 'Yes' to quit immediately.\nClick 'No' to continue.\n");
    for (long pid : workers) EXPECT_TRUE(qv::test::process_ends_soon(pid_t(pid))) << pid;
    for (long group : {PoolFixture::ses_pid(a), PoolFixture::ses_pid(b)})
        EXPECT_TRUE(qv::test::process_ends_soon(pid_t(group))) << group;
    EXPECT_FALSE(std::filesystem::exists(c + ".pid"));  // never started
}

TEST(Monitor, PauseButtonHoldsTheWorkersAfterTheirStageAndContinueResumes) {
    PoolFixture f("1");
    FakeDialogs dialogs;
    const std::string a = f.input("a.inp"), b = f.input("b.inp");
    QWidget opener;
    QPointer<Monitor_GUI> monitor = open_monitor(&opener, f.record("input_file", {a, b}, {"Excel"}, 1),
                                                 monitor_options(dialogs));
    ASSERT_TRUE(process_events_until([&] { return PoolFixture::ses_pid(a) > 0; }));
    monitor->pause_button()->click();
    EXPECT_EQ(monitor->manager().pause_value(), 1);
    EXPECT_EQ(monitor->pause_button()->text(), "Continue");
    // The running SES stage completes; the worker then waits before reading its output.
    const auto row_a = [&] {
        for (long pid : monitor->shown_pids())
            if (monitor->row_texts(pid).value(1) == "a") return monitor->row_texts(pid);
        return QStringList();
    };
    ASSERT_TRUE(process_events_until([&] { return row_a().value(2) == "Done"; }, 30));
    process_events_until([] { return false; }, 1.5);
    EXPECT_EQ(row_a().value(3), "Queued");
    EXPECT_EQ(monitor->list_items("queued"), QStringList{"b"});

    monitor->pause_button()->click();
    EXPECT_EQ(monitor->manager().pause_value(), 0);
    EXPECT_EQ(monitor->pause_button()->text(), "Pause");
    ASSERT_TRUE(process_events_until([&] { return monitor.isNull(); }));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Post-processing complete.");
}

// A run whose SES fails for one file, with charts asked for: the failed file's
// later stages show "Skipped" in grey, the title counts only rows with work
// left, the "Charts" column is shown and counted, and running stages show their time.
TEST(Monitor, SkippedStagesChartsColumnAndStageTimes) {
    // SES runs 2.5 s: whatever the phase of the once-a-second refresh, one falls in its second second.
    PoolFixture f("2.5");
    FakeDialogs dialogs;
    const std::string bad = f.input("bad.inp"), good = f.input("good.inp");
    QWidget opener;
    QPointer<Monitor_GUI> monitor =
        open_monitor(&opener, f.record("input_file", {bad, good}, {"Excel", "Charts"}), monitor_options(dialogs));
    EXPECT_EQ(monitor->column_headers(), (QStringList{"PID", "File", "Simulation", "Read Output", "Visio", "Excel",
                                                      "Route", "Charts", "Time"}));
    // A stage running for more than a second shows its time.
    bool timed = false;
    ASSERT_TRUE(process_events_until([&] {
        if (!monitor) return true;
        for (long pid : monitor->shown_pids()) timed = timed || monitor->elapsed_text(pid) == "0:01";
        return timed;
    }));
    EXPECT_TRUE(timed);
    Shown at_box;
    std::map<QString, QStringList> colours;  // by file
    dialogs.on_box = [&](const FakeDialogs::Box&) {
        at_box = take(*monitor);
        for (long pid : at_box.pids)
            for (int c = 0; c < 8; ++c) colours[monitor->row_texts(pid).value(1)] << monitor->cell_color(pid, c);
    };
    ASSERT_TRUE(process_events_until([&] { return monitor.isNull(); }));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Post-processing complete with 1 error(s)");
    EXPECT_EQ(at_box.processing_title, "Processing (0)");  // the failed file has no work left
    EXPECT_EQ(at_box.done_title, "Done (1)");
    // Four stages a file (SES, reading, results workbook, charts), each ended one way or another.
    EXPECT_TRUE(at_box.progress.endsWith(" 8/8 tasks (100.0%)")) << at_box.progress.toStdString();
    ASSERT_EQ(at_box.rows.size(), 2u);  // one worker each
    std::map<QString, QStringList> rows;
    for (const QStringList& row : at_box.rows) rows[row.value(1)] = row.mid(2);
    EXPECT_EQ(rows["bad"], (QStringList{"Failed", "Skipped", "-", "Skipped", "-", "Skipped"}));
    EXPECT_EQ(rows["good"], (QStringList{"Done", "Done", "-", "Done", "-", "Done"}));
    EXPECT_EQ(colours["bad"].mid(2), (QStringList{"red", "grey", "black", "grey", "black", "grey"}));
    EXPECT_TRUE(std::filesystem::exists(f.dir.file("good-Charts.xlsx")));
}

}  // namespace
