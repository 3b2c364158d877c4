#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/finishing.hpp"
#include "core/error.hpp"

using namespace qv;

TEST(Finishing, StorePathsSortComponentByComponentIgnoringCase) {
    EXPECT_EQ(sorted_store_paths({"runs/run_B.h5", "runs/Run_a.h5", "runs/a/z.h5", "runs/a.h5", "Runs/c.h5"}),
              (std::vector<std::string>{"runs/a/z.h5", "runs/a.h5", "Runs/c.h5", "runs/Run_a.h5", "runs/run_B.h5"}));
    EXPECT_EQ(sorted_store_paths({"x/b.h5", "x\\a.h5", "x"}), (std::vector<std::string>{"x", "x\\a.h5", "x/b.h5"}));
}

namespace {

// Analyses that record the files they were given; names in `failing` throw.
struct FakeAnalyses {
    std::vector<std::string> calls;
    std::vector<std::string> failing;
    AnalysisTable table;

    FakeAnalyses() {
        auto make = [this](std::string name) {
            return [this, name](Settings& s, StatusSink*) {
                std::string call = name + ":";
                for (const auto& f : s.texts("ses_output_str")) call += " " + f;
                calls.push_back(call);
                for (const auto& f : failing)
                    if (f == name) throw Error(name + " broke");
                return Outcome::done();
            };
        };
        table.average = make("average");
        table.compare = make("compare");
        table.summary = make("summary");
    }
};

Settings record(ValueList outputs) {
    Settings s;
    s.set("ses_output_str", Value(ValueList{Value("runs/run_B.OUT"), Value("runs/Run_a.OUT")}));
    s.set("file_type", Value("output_file"));
    s.set("output", Value(std::move(outputs)));
    return s;
}

}  // namespace

// Average, then comparison, then summary; the comparison leaves the sorted stores
// for the summary; a failure is one line and the next analysis still runs.
TEST(Finishing, AnalysesInOrderEachGuarded) {
    const std::vector<std::string> stores{"runs/run_B.h5", "runs/Run_a.h5"};
    struct Case {
        ValueList outputs;
        std::vector<std::string> failing, calls, lines;
        bool ok;
    };
    const Case cases[] = {
        {{Value("Summary"), Value("Compare"), Value("H5_file")}, {},
         {"compare: runs/Run_a.h5 runs/run_B.h5", "summary: runs/Run_a.h5 runs/run_B.h5"}, {}, true},
        {{Value("Summary")}, {}, {"summary: runs/run_B.OUT runs/Run_a.OUT"}, {}, true},
        {{Value("Average"), Value("Compare"), Value("Summary")}, {"average", "compare"},
         {"average: runs/Run_a.h5 runs/run_B.h5", "compare: runs/Run_a.h5 runs/run_B.h5",
          "summary: runs/Run_a.h5 runs/run_B.h5"},
         {"CRITICAL: Error with averaging - average broke", "CRITICAL: Error with comparing - compare broke"}, false},
        {{Value("Summary")}, {"summary"}, {"summary: runs/run_B.OUT runs/Run_a.OUT"},
         {"CRITICAL: Error creating summary - summary broke"}, false},
    };
    for (const Case& c : cases) {
        FakeAnalyses f;
        f.failing = c.failing;
        Settings s = record(c.outputs);
        CollectingSink sink;
        EXPECT_EQ(run_finishing_analyses(f.table, s, stores, &sink), c.ok);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

TEST(Finishing, StoresWithoutPerFileOutputGoStraightToTheAnalyses) {
    Settings s = record({Value("Compare"), Value("Summary"), Value("")});
    s.set("file_type", Value("H5_file"));
    EXPECT_TRUE(analyses_only(s));
    FakeAnalyses f;
    f.failing = {"compare"};
    CollectingSink sink;
    EXPECT_FALSE(run_store_analyses(f.table, s, &sink));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"compare: runs/run_B.OUT runs/Run_a.OUT",
                                                 "summary: runs/run_B.OUT runs/Run_a.OUT"}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Error with compare outputs: compare broke\n"}));

    s.set("output", Value(ValueList{Value("Compare"), Value("Excel")}));
    EXPECT_FALSE(analyses_only(s));
    s.set("file_type", Value("output_file"));
    s.set("output", Value(ValueList{Value("Compare")}));
    EXPECT_FALSE(analyses_only(s));
}
