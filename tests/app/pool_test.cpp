// The worker pool with real worker processes and a fake SES executable: error
// lines, pause, stop, a worker that dies, and the analyses after the pool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/literal.hpp"
#include "app/pool.hpp"
#include "app/pool_messages.hpp"
#include "core/channel.hpp"
#include "core/keys.hpp"
#include "core/office_convert.hpp"
#include "core/paths.hpp"
#include "support/pool_fixture.hpp"
#include "support/process_probe.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::RunRecord;
using qv::Value;
using qv::ValueList;

// A folder with the bundled example report and a fake SES that sleeps `delay`
// seconds, fails for inputs named *bad*, and otherwise writes the example report
// as the output file. It writes its own process id to <input>.pid first.
using Fixture = qv::test::PoolFixture;

qv::PoolOptions worker_options() { return Fixture::worker_options(); }

// Waits up to `limit` for `condition`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

long ses_pid(const std::string& input) { return Fixture::ses_pid(input); }

// The row of the worker busy with `stem`, with its process id.
std::pair<long, qv::StatusRow> row_of(const qv::Manager_Class& m, const std::string& stem) {
    for (const auto& [pid, row] : m.processing_dictionary())
        if (!row.empty() && row[0] == stem) return {pid, row};
    return {0, {}};
}

// Runs the pool on its own thread; the test stops it at the end if still running.
struct Running {
    qv::ProcessingPool& pool;
    std::future<qv::PoolResult> result;
    Running(qv::ProcessingPool& p, const qv::PoolEvents& events)
        : pool(p), result(std::async(std::launch::async, [&p, events] { return p.run(events); })) {}
    ~Running() {
        if (result.valid() && result.wait_for(0s) != std::future_status::ready) pool.stop();
    }
    qv::PoolResult get() {
        if (result.wait_for(60s) != std::future_status::ready) pool.stop();
        return result.get();
    }
};

TEST(PoolRun, FailedSimulationAndFailedDiagramGiveTwoErrorLines) {
    Fixture f("0.5");  // long enough for the second worker to take the second file
    std::ofstream(f.dir.file("bad.vsdx")) << "not a diagram";
    const std::string bad = f.input("bad_run.inp"), good = f.input("good.inp");
    qv::Manager_Class manager;
    RunRecord record = f.record("input_file", {bad, good}, {"Visio", "Excel"});
    record.visio_template = f.dir.file("bad.vsdx");
    qv::ProcessingPool pool(record, manager, worker_options());
    std::vector<std::string> lines, boxes_titles;
    qv::PoolResult finished;
    qv::PoolEvents events;
    events.status_line = [&](const std::string& stem, const std::string& line) { lines.push_back(stem + ": " + line); };
    events.finished = [&](const qv::PoolResult& r) { finished = r; };
    const qv::PoolResult result = pool.run(events);

    auto errors = manager.error_messages();
    std::sort(errors.begin(), errors.end());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "bad_run: SES simulation failed (exit 1; see bad_run.ses.log)");
    EXPECT_TRUE(fs::exists(f.dir.file("bad_run.ses.log")));  // what SES printed, never on our console
    EXPECT_EQ(errors[1].rfind("good: Error creating Visio - ", 0), 0u) << errors[1];
    EXPECT_EQ(finished.message.title, "Post-processing complete with 2 error(s)");
    EXPECT_TRUE(finished.message.warning);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(manager.done_files(), std::vector<std::string>{"good"});  // a failed diagram still finishes
    EXPECT_TRUE(manager.queued_files().empty());
    EXPECT_EQ(row_of(manager, "bad_run").second, (qv::StatusRow{"bad_run", "Failed", "Skipped", "Skipped", "Skipped", "-"}));
    EXPECT_EQ(row_of(manager, "good").second, (qv::StatusRow{"good", "Done", "Done", "Failed", "Done", "-"}));
    EXPECT_TRUE(fs::exists(f.dir.file("good.xlsx")));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "good: Running SES Simulation for good.inp"), lines.end());
    EXPECT_TRUE(pool.worker_pids().empty());
}

// A failed chart workbook fails its own column and gives an error line; the
// file still finishes.
TEST(PoolRun, AFailedChartWorkbookFailsItsColumnAndTheFileFinishes) {
    Fixture f;
    const std::string one = f.report("one.OUT"), two = f.report("two.OUT");
    fs::create_directory(f.dir.file("two-Charts.xlsx"));  // a folder where the workbook would go
    qv::Manager_Class manager;
    qv::ProcessingPool pool(f.record("output_file", {one, two}, {"Excel", "Charts"}), manager, worker_options());
    const qv::PoolResult result = pool.run({});

    const auto errors = manager.error_messages();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("two: Error creating Charts - ", 0), 0u) << errors[0];
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(fs::is_regular_file(f.dir.file("one-Charts.xlsx")));
    EXPECT_EQ(row_of(manager, "two").second, (qv::StatusRow{"two", "-", "Done", "-", "Done", "-", "Failed"}));
    auto done = manager.done_files();
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{"one", "two"}));
}

TEST(PoolRun, PauseHoldsAWorkerAfterItsRunningStageAndContinueResumes) {
    Fixture f("1");
    const std::string input = f.input("slow.inp");
    qv::Manager_Class manager;
    qv::ProcessingPool pool(f.record("input_file", {input}, {"Excel"}), manager, worker_options());
    Running running(pool, {});
    ASSERT_TRUE(eventually([&] { return row_of(manager, "slow").second.size() > 1 &&
                                        row_of(manager, "slow").second[1] == "Processing"; }));
    manager.set_pause_value(1);
    ASSERT_TRUE(eventually([&] { return row_of(manager, "slow").second[1] == "Done"; }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(row_of(manager, "slow").second[2], "Queued");  // the stage that was running completed; no next one
    manager.set_pause_value(0);
    const qv::PoolResult result = running.get();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(manager.done_files(), std::vector<std::string>{"slow"});
}

TEST(PoolRun, StopLeavesNoProcessAndNoAnalysis) {
    Fixture f("60");
    const std::string a = f.input("a.inp"), b = f.input("b.inp"), c = f.input("c.inp");
    std::ofstream(f.dir.file(".a.xlsx.tmp-0-0")) << "someone else's";
    qv::Manager_Class manager;
    qv::PoolOptions options = worker_options();
    bool analysed = false;
    options.catalogue.row(qv::Analysis::Summary).run = [&](const RunRecord&, qv::StatusSink*) {
        analysed = true;
        return qv::Outcome::done();
    };
    qv::ProcessingPool pool(f.record("input_file", {a, b, c}, {"Excel", "Summary"}), manager, options);
    bool finished = false;
    qv::PoolEvents events;
    events.finished = [&](const qv::PoolResult&) { finished = true; };
    Running running(pool, events);
    ASSERT_TRUE(eventually([&] { return ses_pid(a) > 0 && ses_pid(b) > 0; }));
    const std::vector<long> workers = pool.worker_pids();
    ASSERT_EQ(workers.size(), 2u);
    // A writer of one worker was cut off in the middle: its temporary file is left.
    const std::string unfinished = f.dir.file(".a.xlsx.tmp-" + std::to_string(workers[0]) + "-0");
    std::ofstream(unfinished) << "half";
    // Another was converting a diagram: its conversion folder in the temporary folder goes too.
    const fs::path converting = fs::temp_directory_path() / (qv::work_folder_prefix(workers[1]) + "test");
    fs::create_directories(converting / "profile");
    std::ofstream(converting / "profile" / "registrymodifications.xcu") << "x";
    const fs::path not_ours = fs::temp_directory_path() / (qv::work_folder_prefix(1) + "test");
    fs::create_directories(not_ours);
    pool.stop();
    const qv::PoolResult result = running.get();
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(analysed);
    for (long pid : workers) EXPECT_TRUE(qv::test::process_ends_soon(pid_t(pid)));
    for (long group : {ses_pid(a), ses_pid(b)}) {  // each SES run is its own process group
        EXPECT_TRUE(eventually([&] { return ::kill(-pid_t(group), 0) != 0; }, 10s)) << group;
    }
    EXPECT_FALSE(fs::exists(f.dir.file("c.inp.pid")));  // never started
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(fs::exists(f.dir.file(".a.xlsx.tmp-0-0")));
    EXPECT_FALSE(fs::exists(converting));
    EXPECT_TRUE(fs::exists(not_ours));
    fs::remove_all(not_ours);
}

TEST(PoolRun, StopBeforeTheStartKeepsThePoolFromStarting) {
    Fixture f;
    const std::string a = f.input("a.inp");
    qv::Manager_Class manager;
    qv::ProcessingPool pool(f.record("input_file", {a}, {"Excel"}), manager, worker_options());
    pool.stop();
    const qv::PoolResult result = pool.run({});
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(fs::exists(a + ".pid"));
    EXPECT_EQ(manager.queued_files(), std::vector<std::string>{"a"});
}

TEST(PoolRun, AKilledWorkerFailsItsStageAndTheOtherFilesFinish) {
    Fixture f("2");
    const std::string a = f.input("a.inp"), b = f.input("b.inp"), c = f.input("c.inp");
    qv::Manager_Class manager;
    qv::ProcessingPool pool(f.record("input_file", {a, b, c}, {"Excel"}, 1), manager, worker_options());
    std::vector<std::string> errors;
    qv::PoolEvents events;
    events.error_line = [&](const std::string& line) { errors.push_back(line); };
    Running running(pool, events);
    ASSERT_TRUE(eventually([&] { return ses_pid(a) > 0; }));
    const auto [worker, row] = row_of(manager, "a");
    ASSERT_GT(worker, 0);
    const std::string unfinished = f.dir.file(".a.xlsx.tmp-" + std::to_string(worker) + "-0");
    std::ofstream(unfinished) << "half";  // as a writer cut off in the middle leaves it
    ::kill(pid_t(worker), SIGKILL);
    const qv::PoolResult result = running.get();
    EXPECT_EQ(errors, std::vector<std::string>{"a: worker ended unexpectedly (signal 9)"});
    EXPECT_EQ(manager.done_files(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(manager.processing_dictionary().at(worker), (qv::StatusRow{"a", "Failed", "Skipped", "-", "Skipped", "-"}));
    EXPECT_EQ(result.failed_files, 1u);
    EXPECT_TRUE(eventually([&] { return ::kill(-pid_t(ses_pid(a)), 0) != 0; }, 10s));  // its SES went with it
    EXPECT_TRUE(fs::exists(f.dir.file("c.xlsx")));
    EXPECT_FALSE(fs::exists(unfinished));
}

TEST(PoolWorker, AWorkerAskedToEndTakesItsSesRunWithIt) {
    // The test plays the controller and kills nothing itself: a stop that reaches a
    // worker before it has told of its SES run must still end that run.
    Fixture f("60");
    const std::string a = f.input("a.inp");
    qv::Channel channel = qv::make_channel();
    qv::SpawnOptions spawn;
    spawn.argv = {std::string(QV_BINARY_DIR) + "/quenvale", "--worker"};
    spawn.std_in = qv::StdStream::from(channel.child.read);
    spawn.std_out = qv::StdStream::from(channel.child.write);
    qv::ChildProcess worker(spawn);
    qv::close_ends(channel.child);
    ASSERT_TRUE(worker.started());
    const RunRecord record = f.record("input_file", {a}, {"Excel"});
    ASSERT_TRUE(qv::send_message(channel.parent.write,
                                 {qv::to_worker::SETTINGS, {qv::format_settings_literal(qv::record_literal(record))}}));
    ASSERT_TRUE(qv::send_message(channel.parent.write, {qv::to_worker::TASK, {a}}));
    std::thread answering([&] {
        qv::MessageReader reader(channel.parent.read);
        while (auto m = reader.next())
            if (m->kind == qv::to_controller::ASK_PAUSE) qv::send_message(channel.parent.write, {qv::to_worker::PAUSE, {"0"}});
    });
    ASSERT_TRUE(eventually([&] { return ses_pid(a) > 0; }));
    worker.ask_to_end();
    const auto ended = worker.wait_for(qv::Seconds(10));
    if (!ended) worker.kill_group();
    EXPECT_TRUE(ended.has_value());
    EXPECT_TRUE(eventually([&] { return ::kill(-pid_t(ses_pid(a)), 0) != 0; }, 10s));
    if (::kill(-pid_t(ses_pid(a)), 0) == 0) ::kill(-pid_t(ses_pid(a)), SIGKILL);
    answering.join();
    qv::close_ends(channel.parent);
}

TEST(PoolRun, AnalysesGetStorePathsInSortedOrder) {
    Fixture f;
    const std::string b = f.report("run_B.OUT"), a = f.report("Run_a.OUT");
    struct Case {
        std::vector<std::string> outputs;
        std::vector<std::string> average, compare, summary;
    };
    const std::vector<std::string> sorted{f.dir.file("Run_a.h5"), f.dir.file("run_B.h5")};
    const Case cases[] = {
        {{"Average", "Compare", "Summary"}, sorted, sorted, sorted},
        {{"Summary"}, {}, {}, {b, a}},  // the run's own files; the summary finds each store beside its file
    };
    for (const Case& c : cases) {
        qv::Manager_Class manager;
        qv::PoolOptions options = worker_options();
        std::vector<std::string> average, compare, summary;
        std::vector<std::string> order;
        const auto capture = [&](std::vector<std::string>& into, const char* name) {
            return [&into, &order, name](const RunRecord& s, qv::StatusSink*) {
                into = s.files;
                order.push_back(name);
                if (std::string(name) == "compare") throw qv::Error("broken");
                return qv::Outcome::done();
            };
        };
        options.catalogue.row(qv::Analysis::Average).run = capture(average, "average");
        options.catalogue.row(qv::Analysis::Compare).run = capture(compare, "compare");
        options.catalogue.row(qv::Analysis::Summary).run = capture(summary, "summary");
        qv::ProcessingPool pool(f.record("output_file", {b, a}, c.outputs), manager, options);
        std::vector<std::pair<std::string, std::string>> boxes;
        qv::PoolEvents events;
        events.error_box = [&](const std::string& t, const std::string& m) { boxes.emplace_back(t, m); };
        events.pool_finished = [&] { order.push_back("pool"); };
        const qv::PoolResult result = pool.run(events);
        EXPECT_EQ(average, c.average);
        EXPECT_EQ(compare, c.compare);
        EXPECT_EQ(summary, c.summary);
        for (const auto& s : c.summary) EXPECT_TRUE(fs::exists(qv::get_file_path_with_suffix(s, ".h5"))) << s;
        if (c.compare.empty()) continue;
        EXPECT_EQ(order, (std::vector<std::string>{"pool", "average", "compare", "summary"}));
        EXPECT_EQ(manager.error_messages(), std::vector<std::string>{"CRITICAL: Error with comparing - broken"});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], (std::pair<std::string, std::string>{"Comparing Error", "Failed to compare output:\n\nbroken"}));
        EXPECT_FALSE(result.ok());
    }
}

}  // namespace

namespace {

// An SES input whose Form 1 sets the restart write or read option, naming the restart file it reads.
std::string restart_input(const std::string& path, bool writes, const std::string& reads) {
    std::string t = "Restart case\n";
    t += "17.       7         2029\n";
    t += "1         1         1         1         0         5         0         0\n";
    t += "66        79        14        65        1         0         0         2\n";
    t += std::string("2         1         1         2         0         1         ") + (writes ? "5" : "0") +
         "         " + (reads.empty() ? "0" : "5") + "\n";
    t += "1         605.      2         5\n" + reads + "\n";
    std::ofstream(path) << t;
    return path;
}

}  // namespace

// An input that reads the restart file another input writes waits for it, even
// listed first with a worker free; when the writer fails, the reader is not run.
TEST(PoolRun, RestartReadersWaitForTheirWriters) {
    Fixture f;
    // A stand-in SES: a writer takes a moment and then writes its restart file; a
    // reader stops (as SES does, with 103) when the file it reads is missing.
    const std::string ses = f.dir.file("restart_ses.exe");
    std::ofstream(ses) << "#!/bin/sh\n"
                          "case \"$1\" in *bad*) exit 1;; esac\n"
                          "if grep -q 'RST' \"$1\"; then [ -e \"$(dirname \"$1\")/$(tail -n 1 \"$1\")\" ] || exit 103; fi\n"
                          "sleep 0.5\n"
                          "case \"$1\" in *writer*) : > \"${1%.*}.RST\";; esac\n"
                          "cp '" << f.dir.file("demo.OUT") << "' \"${1%.*}.OUT\"\n";
    fs::permissions(ses, fs::perms::owner_all);
    for (const bool writer_fails : {false, true}) {
        SCOPED_TRACE(writer_fails ? "the writer fails" : "the writer goes through");
        fs::remove(f.dir.file("writer.RST"));
        fs::remove(f.dir.file("bad_writer.RST"));
        const std::string writer_name = writer_fails ? "bad_writer" : "writer";
        const std::string reader = restart_input(f.dir.file("reader.inp"), false, writer_name + ".RST");
        const std::string writer = restart_input(f.dir.file(writer_name + ".inp"), true, "");
        RunRecord record = f.record("input_file", {reader, writer}, {"Excel"});
        record.ses_exe = ses;
        qv::Manager_Class manager;
        qv::ProcessingPool pool(record, manager, worker_options());
        const qv::PoolResult result = pool.run({});
        if (!writer_fails) {
            EXPECT_TRUE(result.ok()) << (manager.error_messages().empty() ? "" : manager.error_messages().front());
            EXPECT_EQ(manager.done_files(), (std::vector<std::string>{"writer", "reader"}));
        } else {
            EXPECT_EQ(manager.error_messages(),
                      (std::vector<std::string>{"bad_writer: SES simulation failed (exit 1; see bad_writer.ses.log)",
                                                "reader: not run: it reads the restart file of bad_writer.inp, whose "
                                                "SES run failed"}));
            EXPECT_EQ(result.failed_files, 2u);
            EXPECT_TRUE(manager.queued_files().empty());
        }
    }
}
