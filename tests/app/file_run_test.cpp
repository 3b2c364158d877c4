#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/pipeline.hpp"
#include "app/stage_runner.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

using namespace qv;

namespace {

// A stage table that records its calls. Names in `failing` throw; names in
// `refusing` end failed without throwing (a writer that reported its own failure).
struct FakeTable {
    std::vector<std::string> calls;
    std::set<std::string> failing, refusing;
    bool empty_data = false;
    StageTable table;

    FakeTable() {
        table.run_ses = [this](const std::string&, const std::string&, StatusSink*) {
            calls.push_back("ses");
            if (failing.count("ses")) throw Error("cannot start ses");
            return !refusing.count("ses");
        };
        auto read = [this](const std::string& what) {
            calls.push_back(what);
            if (failing.count("read")) throw Error("Cannot find Form 12! Line variable 10 [t.OUT]");
            DataMap d;
            if (!empty_data) {
                Table t;
                t.index.emplace_back("Time", Kind::Double);
                t.index.back().push_double(0);
                t.add_column("Airflow", Kind::Double).push_double(1);
                d.put("SSA", t);
            }
            Metadata m;
            m.set("file_path", MetaValue{std::string("runs/tunnel.OUT")});
            return std::make_pair(d, m);
        };
        table.parse = [this, read](const std::string& f, StatusSink*, const std::string& conv) {
            return read("parse " + file_name(f) + " [" + conv + "]");
        };
        table.read_store = [read](const std::string& f) { return read("store " + file_name(f)); };
        table.save_store = [this](const DataMap&, const Metadata&, const Settings*, StatusSink*) {
            calls.push_back("h5");
            if (failing.count("h5")) throw Error("disk full");
            return !refusing.count("h5");
        };
        auto writer = [this](const std::string& name) {
            calls.push_back(name);
            if (failing.count(name)) throw Error(name + " broke");
            return refusing.count(name) ? Outcome::failed(name + " refused") : Outcome::done();
        };
        table.visio = [writer](Settings&, const DataMap&, const Metadata&, StatusSink*) { return writer("visio"); };
        table.excel = [writer](Settings&, const DataMap&, const Metadata&, StatusSink*) { return writer("excel"); };
        table.route = [writer](Settings&, const DataMap&, const Metadata&, StatusSink*) { return writer("route"); };
        table.charts = [writer](Settings&, const DataMap&, const Metadata&, StatusSink*) { return writer("charts"); };
        table.summary = [writer](Settings&, StatusSink*) { return writer("summary"); };
    }
};

Settings record(const std::string& file_type, const std::string& file, ValueList outputs) {
    Settings s;
    s.set("ses_output_str", Value(ValueList{Value(file)}));
    s.set("file_type", Value(file_type));
    s.set("output", Value(std::move(outputs)));
    s.set("path_exe", Value("ses.exe"));
    return s;
}

const ValueList ALL_OUTPUTS{Value("Summary"), Value("Charts"), Value("Route"), Value("Excel"), Value("Visio"),
                            Value("H5_file")};

// "done", "failed" or "skipped" for every stage, in order.
std::vector<std::string> states(const FileOutcome& o) {
    std::vector<std::string> out;
    for (const auto& [stage, outcome] : o.stages) out.push_back(state_name(outcome.state));
    return out;
}

}  // namespace

TEST(StageRunner, WritersRunInOrderEachGuarded) {
    FakeTable f;
    f.failing = {"h5", "visio", "excel", "route", "charts", "summary"};
    Settings s = record("output_file", "runs/tunnel.OUT", ALL_OUTPUTS);
    s.set("output_conversion", Value("IP_TO_SI"));
    CollectingSink sink;
    const FileOutcome o = run_stages(f.table, s, &sink);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"parse tunnel.OUT [IP_TO_SI]", "h5", "visio", "excel", "route",
                                                 "charts", "summary"}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "ERROR creating H5 File for tunnel.OUT: disk full",
                              "ERROR creating Visio file for tunnel.OUT. Try closing the and process again",
                              "ERROR creating Excel file tunnel.OUT.xlsx.  Try closing this file in excel and process again",
                              "Error creating Route Data Excel Files",
                              "Error creating Charts Excel File: charts broke",
                              "Error creating Summary Excel Files: summary broke",
                              "DONE!",
                          }));
    EXPECT_EQ(states(o), (std::vector<std::string>{"skipped", "done", "failed", "failed", "failed", "failed", "failed",
                                                   "failed"}));
    EXPECT_EQ(o.of(Stage::Visio).reason, "visio broke");
    EXPECT_FALSE(o.ok());
    EXPECT_FALSE(o.error);  // writer failures never end the file
}

// The stop rules: what ends a file, what lets it go on, and what each caller learns.
TEST(StageRunner, StopRules) {
    struct Case {
        const char* name;
        std::string file_type;
        std::set<std::string> failing, refusing;
        bool empty;
        std::vector<std::string> calls, lines, states;
        bool thrown;
    };
    const std::string stopped = "Post-processing is stopped for runs/t1.inp.\n";
    const Case cases[] = {
        {"good run", "output_file", {}, {}, false,
         {"parse tunnel.OUT []", "h5", "visio", "excel", "route", "charts", "summary"},
         {"Created H5 File for tunnel.OUT.", "DONE!"},
         {"skipped", "done", "done", "done", "done", "done", "done", "done"}, false},
        {"SES fails", "input_file", {}, {"ses"}, false, {"ses"},
         {"Running SES Simulation for t1.inp", stopped},
         {"failed", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped"}, false},
        {"SES cannot start", "input_file", {"ses"}, {}, false, {"ses"},
         {"Running SES Simulation for t1.inp"},
         {"failed", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped"}, true},
        {"reading fails", "output_file", {"read"}, {}, false, {"parse tunnel.OUT []"}, {},
         {"skipped", "failed", "skipped", "skipped", "skipped", "skipped", "skipped", "skipped"}, true},
        {"no results: the store is still tried", "output_file", {}, {}, true, {"parse tunnel.OUT []", "h5"},
         {"Created H5 File for tunnel.OUT.", "Error parsing data"},
         {"skipped", "failed", "done", "skipped", "skipped", "skipped", "skipped", "skipped"}, false},
        {"writers that report their own failure", "output_file", {}, {"h5", "excel"}, false,
         {"parse tunnel.OUT []", "h5", "visio", "excel", "route", "charts", "summary"}, {"DONE!"},
         {"skipped", "done", "failed", "done", "failed", "done", "done", "done"}, false},
        {"a store is read, never written", "H5_file", {}, {}, false,
         {"store tunnel.h5", "visio", "excel", "route", "charts", "summary"}, {"DONE!"},
         {"skipped", "done", "skipped", "done", "done", "done", "done", "done"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTable f;
        f.failing = c.failing;
        f.refusing = c.refusing;
        f.empty_data = c.empty;
        const std::string file = c.file_type == "input_file" ? "runs/t1.inp"
                                 : c.file_type == "H5_file"  ? "runs/tunnel.h5"
                                                             : "runs/tunnel.OUT";
        Settings s = record(c.file_type, file, ALL_OUTPUTS);
        CollectingSink sink;
        const FileOutcome o = run_stages(f.table, s, &sink);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(sink.lines, c.lines);
        EXPECT_EQ(states(o), c.states);
        EXPECT_EQ(bool(o.error), c.thrown);
        EXPECT_EQ(o.ok(), std::string(c.name) == "good run" || std::string(c.name) == "a store is read, never written");
        // The pipeline passes on exactly the failures that ended the file early.
        Settings again = record(c.file_type, file, ALL_OUTPUTS);
        if (c.thrown) {
            EXPECT_THROW(single_sim(f.table, again, nullptr), Error);
        } else {
            EXPECT_NO_THROW(single_sim(f.table, again, &sink));
        }
    }
}

TEST(StageRunner, HooksSurroundEveryStageThatRunsAndCanStopTheFile) {
    FakeTable f;
    f.refusing = {"visio"};
    std::vector<std::string> seen;
    StageHooks hooks;
    hooks.before = [&](Stage st) {
        seen.push_back(std::string("before ") + stage_name(st));
        return st != Stage::Route;  // a stop asked while the workbook was written
    };
    hooks.after = [&](Stage st, const Outcome& o) {
        seen.push_back(std::string("after ") + stage_name(st) + " " + state_name(o.state));
    };
    Settings s = record("output_file", "runs/tunnel.OUT", ALL_OUTPUTS);
    CollectingSink sink;
    const FileOutcome o = run_stages(f.table, s, &sink, hooks);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "before reading", "after reading done", "before result store", "after result store done",
                        "before diagram", "after diagram failed", "before results workbook",
                        "after results workbook done", "before route workbooks"}));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"parse tunnel.OUT []", "h5", "visio", "excel"}));
    EXPECT_EQ(o.of(Stage::Route).reason, "stopped");
    EXPECT_EQ(o.of(Stage::Summary).reason, "stopped");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Created H5 File for tunnel.OUT."}));  // no "DONE!"
}

TEST(StageRunner, NothingToDoAfterTheSimulation) {
    FakeTable f;
    Settings s = record("input_file", "runs/t1.inp", ValueList{Value(""), Value("")});
    CollectingSink sink;
    const FileOutcome o = run_stages(f.table, s, &sink);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"ses"}));
    EXPECT_TRUE(o.ok());
    EXPECT_EQ(s.text("file_type"), "output_file");
    EXPECT_EQ(s.first_file(), "runs/t1.OUT");
}
