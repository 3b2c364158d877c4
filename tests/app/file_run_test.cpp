/*
 * Runs run_file over a catalogue of fake stages and checks which stages ran, the lines sent to the
 * sink and the outcome kept for each stage. FakeTable swaps the work of each row for a function
 * that logs its call and can throw, return a failure or deliver no data, so no simulation is
 * started and no workbook written. Simulating hands the report's path to reading through the
 * shared FileWork, and reading puts the tables there for the writers. The later tests add
 * StageHooks, which watch the stages, stop a file midway or offer free cores.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/file_run.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

using namespace qv;

namespace {

// A catalogue whose rows record their calls. Names in `failing` throw; names in
// `refusing` end failed without throwing (a stage that reported its own failure).
struct FakeTable {
    // In call order. The entry for reading also carries the file name and conversion, so a test
    // sees what the stage was given.
    std::vector<std::string> calls;
    std::set<std::string> failing, refusing;
    bool empty_data = false;
    // The rows start as the real ones and have just their run function replaced. Those functions
    // hold a pointer to this object, so a copy of a FakeTable would still log into the first one.
    StageCatalogue table = StageCatalogue::real();

    FakeTable() {
        table.row(Stage::Simulate).run = [this](const StageInput& in) {
            calls.push_back("ses");
            // A throw and a returned failure are kept apart because run_file treats them
            // differently: here the throw also sets the file's error, the returned failure does
            // not.
            if (failing.count("ses")) throw Error("cannot start ses");
            if (refusing.count("ses")) return Outcome::failed("the SES simulation failed");
            // The handover to reading: with t1.inp as input, the next call is logged as "parse
            // t1.OUT []".
            in.work.report = "runs/t1.OUT";
            return Outcome::done();
        };
        table.row(Stage::Read).run = [this](const StageInput& in) {
            const bool store = in.record.file_type == FileType::Store;
            // Gives "store tunnel.h5" for a store and "parse tunnel.OUT [IP_TO_SI]" for a report;
            // the brackets stay empty when the record sets no conversion.
            calls.push_back((store ? "store " : "parse ") + file_name(in.work.report) + (store ? "" : " [" +
                            std::string(conversion_text(in.record.conversion)) + "]"));
            if (failing.count("read")) throw Error("Cannot find Form 12! Line variable 10 [t.OUT]");
            if (!empty_data) {
                // The smallest table that counts as a result: one row at time 0 with a single
                // Airflow value.
                Table t;
                t.index.emplace_back("Time", Kind::Double);
                t.index.back().push_double(0);
                t.add_column("Airflow", Kind::Double).push_double(1);
                in.work.data.put("SSA", t);
            }
            in.work.meta.set("file_path", MetaValue{std::string("runs/tunnel.OUT")});
            // With empty_data nothing was put in, so reading returns a failure instead of
            // throwing; StopRules relies on that to see the store still tried.
            return in.work.data.empty() ? Outcome::failed("the results hold no table") : Outcome::done();
        };
        // The first entry spells out std::pair so the element type of the list can be deduced; the
        // bare braces after it could not supply it.
        for (const auto& [stage, name] : {std::pair{Stage::Store, "h5"}, {Stage::Visio, "visio"}, {Stage::Excel, "excel"},
                                          {Stage::Route, "route"}, {Stage::Charts, "charts"}, {Stage::Summary, "summary"}}) {
            // The name is captured as a std::string of its own, since the row outlives the loop
            // step and the messages are built by joining strings.
            table.row(stage).run = [this, name = std::string(name)](const StageInput&) {
                calls.push_back(name);
                if (failing.count(name)) throw Error(name == "h5" ? "disk full" : name + " broke");
                return refusing.count(name) ? Outcome::failed(name + " refused") : Outcome::done();
            };
        }
    }
};

// The conversion is left at its default. The executable is a mere name, as the fake simulation
// never starts it.
RunRecord record(FileType file_type, const std::string& file, std::vector<std::string> outputs) {
    RunRecord s;
    s.files = {file};
    s.file_type = file_type;
    s.outputs = std::move(outputs);
    s.ses_exe = "ses.exe";
    return s;
}

// In exactly the reverse of the order the stages run in, so a run that followed the request
// instead of the catalogue would fail the call checks.
const std::vector<std::string> ALL_OUTPUTS{"Summary", "Charts", "Route", "Excel", "Visio", "H5_file"};

// "done", "failed" or "skipped" for every stage, in order.
std::vector<std::string> states(const FileOutcome& o) {
    // Eight entries in stage order: simulation, reading, store, diagram, results, route, charts,
    // summary. Skipped stages are listed too, so positions stay the same for every file type.
    std::vector<std::string> out;
    for (const auto& [stage, outcome] : o.stages) out.push_back(state_name(outcome.state));
    return out;
}

}  // namespace

TEST(FileRun, WritersRunInOrderEachGuarded) {
    FakeTable f;
    f.failing = {"h5", "visio", "excel", "route", "charts", "summary"};
    RunRecord s = record(FileType::Output, "runs/tunnel.OUT", ALL_OUTPUTS);
    s.conversion = Conversion::IpToSi;
    CollectingSink sink;
    const FileOutcome o = run_file(f.table, s, &sink);
    // All six writers throw and each is still called: one writer's failure does not hold back the
    // next.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"parse tunnel.OUT [IP_TO_SI]", "h5", "visio", "excel", "route",
                                                 "charts", "summary"}));
    // The store, charts and summary lines carry the thrown text; the other three are fixed
    // wording, so their cause is found in the stage's reason alone. "DONE!" comes even after six
    // failures.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "ERROR creating H5 File for tunnel.OUT: disk full",
                              "ERROR creating Visio file for tunnel.OUT. Try closing the file and process again",
                              "ERROR creating Excel file tunnel.OUT.xlsx.  Try closing this file in excel and process again",
                              "Error creating Route Data Excel Files",
                              "Error creating Charts Excel File: charts broke",
                              "Error creating Summary Excel Files: summary broke",
                              "DONE!",
                          }));
    // The first entry is skipped because an output file starts from an existing report and needs
    // no simulation.
    EXPECT_EQ(states(o), (std::vector<std::string>{"skipped", "done", "failed", "failed", "failed", "failed", "failed",
                                                   "failed"}));
    EXPECT_EQ(o.of(Stage::Visio).reason, "visio broke");
    EXPECT_FALSE(o.ok());
    EXPECT_FALSE(o.error);  // writer failures never end the file
}

// The stop rules: what ends a file, what lets it go on, and what each caller learns.
TEST(FileRun, StopRules) {
    struct Case {
        const char* name;
        FileType file_type;
        std::set<std::string> failing, refusing;
        bool empty;
        std::vector<std::string> calls, lines, states;
        // Whether FileOutcome::error is set. In these cases that takes a throw from the simulation
        // or from reading.
        bool thrown;
    };
    // Fields run name, file type, failing, refusing, empty, calls, lines, states, thrown. In the
    // row without results, reading fails, the store is still called and done, and the rest is
    // skipped with "Error parsing data" in place of "DONE!". In the row of refusing writers,
    // "DONE!" stands alone: a returned failure gets no line from run_file, as a throw does.
    const Case cases[] = {
        {"good run", FileType::Output, {}, {}, false,
         {"parse tunnel.OUT []", "h5", "visio", "excel", "route", "charts", "summary"},
         {"DONE!"},
         {"skipped", "done", "done", "done", "done", "done", "done", "done"}, false},
        {"SES fails", FileType::Input, {}, {"ses"}, false, {"ses"}, {},
         {"failed", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped"}, false},
        {"SES cannot start", FileType::Input, {"ses"}, {}, false, {"ses"}, {},
         {"failed", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped"}, true},
        {"SES, then its report", FileType::Input, {}, {}, false,
         {"ses", "parse t1.OUT []", "h5", "visio", "excel", "route", "charts", "summary"}, {"DONE!"},
         {"done", "done", "done", "done", "done", "done", "done", "done"}, false},
        {"reading fails", FileType::Output, {"read"}, {}, false, {"parse tunnel.OUT []"}, {},
         {"skipped", "failed", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped"}, true},
        {"no results: the store is still tried", FileType::Output, {}, {}, true, {"parse tunnel.OUT []", "h5"},
         {"Error parsing data"},
         {"skipped", "failed", "done", "skipped", "skipped", "skipped", "skipped", "skipped"}, false},
        {"writers that report their own failure", FileType::Output, {}, {"h5", "excel"}, false,
         {"parse tunnel.OUT []", "h5", "visio", "excel", "route", "charts", "summary"}, {"DONE!"},
         {"skipped", "done", "failed", "done", "failed", "done", "done", "done"}, false},
        {"a store is read, never written", FileType::Store, {}, {}, false,
         {"store tunnel.h5", "visio", "excel", "route", "charts", "summary"}, {"DONE!"},
         {"skipped", "done", "skipped", "done", "done", "done", "done", "done"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new one per case, since the call log and the failure sets would carry over.
        FakeTable f;
        f.failing = c.failing;
        f.refusing = c.refusing;
        f.empty_data = c.empty;
        // The input is called t1 and the others tunnel, so the log tells a report left by the
        // simulation from one named in the record.
        const std::string file = c.file_type == FileType::Input   ? "runs/t1.inp"
                                 : c.file_type == FileType::Store ? "runs/tunnel.h5"
                                                                  : "runs/tunnel.OUT";
        const RunRecord s = record(c.file_type, file, ALL_OUTPUTS);
        CollectingSink sink;
        const FileOutcome o = run_file(f.table, s, &sink);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(sink.lines, c.lines);
        EXPECT_EQ(states(o), c.states);
        EXPECT_EQ(bool(o.error), c.thrown);
        const std::string name = c.name;
        // The three cases in which no stage failed; skipped stages do not count against a file.
        EXPECT_EQ(o.ok(), name == "good run" || name == "a store is read, never written" || name == "SES, then its report");
    }
}

TEST(FileRun, HooksSurroundEveryStageThatRunsAndCanStopTheFile) {
    FakeTable f;
    f.refusing = {"visio"};
    // Both hooks write to one list, which makes their interleaving visible.
    std::vector<std::string> seen;
    StageHooks hooks;
    hooks.before = [&](Stage st) {
        seen.push_back(std::string("before ") + stage_name(st));
        // Returning false ends the file before this stage runs.
        return st != Stage::Route;  // a stop asked while the workbook was written
    };
    hooks.after = [&](Stage st, const Outcome& o, const FileWork&) {
        seen.push_back(std::string("after ") + stage_name(st) + " " + state_name(o.state));
    };
    const RunRecord s = record(FileType::Output, "runs/tunnel.OUT", ALL_OUTPUTS);
    CollectingSink sink;
    const FileOutcome o = run_file(f.table, s, &sink, hooks);
    // The skipped simulation calls no hook. The diagram's failure is reported and the file goes
    // on, while the route workbooks have a "before" and no "after" because they never ran.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "before reading", "after reading done", "before result store", "after result store done",
                        "before diagram", "after diagram failed", "before results workbook",
                        "after results workbook done", "before route workbooks"}));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"parse tunnel.OUT []", "h5", "visio", "excel"}));
    EXPECT_EQ(o.of(Stage::Route).reason, "stopped");
    // The stages behind the stop get the same reason, though the hook was never asked about them.
    EXPECT_EQ(o.of(Stage::Summary).reason, "stopped");
    EXPECT_TRUE(sink.lines.empty());  // no "DONE!"
}

TEST(FileRun, NothingToDoAfterTheSimulation) {
    FakeTable f;
    const RunRecord s = record(FileType::Input, "runs/t1.inp", {});
    CollectingSink sink;
    const FileOutcome o = run_file(f.table, s, &sink);
    // The simulation left a report, but with no outputs asked for it is not even read, and the
    // file still counts as ok.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"ses"}));
    EXPECT_TRUE(o.ok());
}

// With free cores, the results, route and charts workbooks are written at the
// same time (each waits here until all three have started, which one thread
// after another could never do), while their status lines, failure lines and
// outcomes come in stage order, as when they are written one after another.
TEST(FileRun, WorkbooksWrittenTogetherReportInStageOrder) {
    FakeTable f;
    std::mutex mutex;
    std::condition_variable all_started;
    // started and met are changed by the three stage functions under the mutex; met turns false if
    // a wait runs out of time.
    int started = 0;
    bool met = true;
    const auto workbook = [&](const std::string& name, bool fails) {
        // name and fails are copied because they are parameters that end with this call. The rest
        // is held by reference and lives in the test body, which outlasts run_file.
        return [&, name, fails](const StageInput& in) -> Outcome {
            {
                // The inner block gives the lock back before the sleep; held longer, it would make
                // the stages finish one after another.
                std::unique_lock lock(mutex);
                ++started;
                all_started.notify_all();
                // The third to arrive finds started already at 3 and goes straight on. The time
                // limit turns a run on one thread into a failed check instead of a hang.
                if (!all_started.wait_for(lock, std::chrono::seconds(20), [&] { return started == 3; })) met = false;
            }
            // The later the stage, the sooner it ends: its lines still come after the earlier stages'.
            std::this_thread::sleep_for(std::chrono::milliseconds(name == "excel" ? 60 : name == "route" ? 30 : 0));
            run_msg(in.gui, "Creating " + name);
            // Thrown after the "Creating" line, so the route stage shows that line followed by
            // run_file's failure line.
            if (fails) throw Error(name + " broke");
            run_msg(in.gui, "Created " + name);
            return Outcome::done();
        };
    };
    // These replacements do not touch f.calls, which has no lock and could not take entries from
    // several threads.
    f.table.row(Stage::Excel).run = workbook("excel", false);
    f.table.row(Stage::Route).run = workbook("route", true);
    f.table.row(Stage::Charts).run = workbook("charts", false);
    std::vector<Stage> after;
    StageHooks hooks;
    // One core for each of the three workbooks, as all three must be under way before any can
    // leave its wait.
    hooks.free_cores = [] { return 3u; };
    hooks.after = [&](Stage stage, const Outcome&, const FileWork&) { after.push_back(stage); };
    CollectingSink sink;
    const FileOutcome o =
        run_file(f.table, record(FileType::Output, "runs/tunnel.OUT", {"Excel", "Route", "Charts", "Summary"}), &sink,
                 hooks);
    EXPECT_TRUE(met) << "the workbooks were not written at the same time";
    // Charts ends first and excel last, after pauses of 0, 30 and 60 ms, so lines passed on as
    // they arise would come out in another order.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Creating excel", "Created excel", "Creating route",
                                                    "Error creating Route Data Excel Files", "Creating charts",
                                                    "Created charts", "DONE!"}));
    // The store and the diagram were not asked for, so no hook is called for them.
    EXPECT_EQ(after, (std::vector<Stage>{Stage::Read, Stage::Excel, Stage::Route, Stage::Charts, Stage::Summary}));
    EXPECT_TRUE(o.of(Stage::Excel).is_done());
    EXPECT_EQ(o.of(Stage::Route).reason, "route broke");
    EXPECT_TRUE(o.of(Stage::Charts).is_done());
    // The failed route workbook keeps neither the charts nor the later summary from being done.
    EXPECT_TRUE(o.of(Stage::Summary).is_done());
}
