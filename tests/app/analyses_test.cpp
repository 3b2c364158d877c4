/*
 * Tests the average, compare and summary analyses that follow a batch, and the paths they are
 * given. Fake analyses replace three entries of the real stage catalogue, write down each call
 * with its files and fail on request. run_analyses is then checked by the order of those calls,
 * the status lines and the outcome. Further tests cover when a record needs analyses only and how
 * input files map to reports and stores.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/analyses.hpp"
#include "core/error.hpp"

using namespace qv;

TEST(Analyses, StorePathsSortComponentByComponentIgnoringCase) {
    // The component "a" is shorter than "a.h5" and sorts first; comparing whole strings would
    // reverse the two, since '.' comes before '/'.
    EXPECT_EQ(sorted_store_paths({"runs/run_B.h5", "runs/Run_a.h5", "runs/a/z.h5", "runs/a.h5", "Runs/c.h5"}),
              (std::vector<std::string>{"runs/a/z.h5", "runs/a.h5", "Runs/c.h5", "runs/Run_a.h5", "runs/run_B.h5"}));
    // Both kinds of slash separate components, and the paths come back spelled as they went in.
    EXPECT_EQ(sorted_store_paths({"x/b.h5", "x\\a.h5", "x"}), (std::vector<std::string>{"x", "x\\a.h5", "x/b.h5"}));
}

namespace {

// Analyses that record the files they were given; names in `failing` throw,
// names in `refusing` end failed without throwing.
struct FakeAnalyses {
    std::vector<std::string> calls;
    std::vector<std::string> failing, refusing;
    StageCatalogue table = StageCatalogue::real();

    FakeAnalyses() {
        // The stored functions capture this, so a FakeAnalyses must stay where it was built: a
        // copy would still record into the first object.
        auto make = [this](std::string name) {
            return [this, name](const RunRecord& s, StatusSink*) {
                std::string call = name + ":";
                for (const auto& f : s.files) call += " " + f;
                // Recorded before any failure, so a failing analysis still appears in calls.
                calls.push_back(call);
                for (const auto& f : failing)
                    if (f == name) throw Error(name + " broke");
                for (const auto& f : refusing)
                    if (f == name) return Outcome::failed(name + " refused");
                return Outcome::done();
            };
        };
        table.row(Analysis::Average).run = make("average");
        table.row(Analysis::Compare).run = make("compare");
        table.row(Analysis::Summary).run = make("summary");
    }
};

RunRecord record(std::vector<std::string> outputs) {
    RunRecord s;
    // These are out of sorted order and end in .OUT, so a recorded call shows whether an analysis
    // got them or the sorted stores.
    s.files = {"runs/run_B.OUT", "runs/Run_a.OUT"};
    s.outputs = std::move(outputs);
    return s;
}

}  // namespace

// Average, then comparison, then summary; the comparison leaves the sorted stores
// for the summary; a failure, thrown or reported, is one line and the next
// analysis still runs.
TEST(Analyses, AfterABatchInOrderEachGuarded) {
    const std::vector<std::string> stores{"runs/run_B.h5", "runs/Run_a.h5"};
    struct Case {
        std::vector<std::string> outputs;
        std::vector<std::string> failing, refusing, calls, lines;
        bool ok;
    };
    // The first case lists Summary before Compare and still expects compare first. Summary alone
    // gets the .OUT files, although stores are passed. In the third case a thrown and a reported
    // failure give one line each, and summary still gets the sorted stores.
    const Case cases[] = {
        {{"Summary", "Compare", "H5_file"}, {}, {},
         {"compare: runs/Run_a.h5 runs/run_B.h5", "summary: runs/Run_a.h5 runs/run_B.h5"}, {}, true},
        {{"Summary"}, {}, {}, {"summary: runs/run_B.OUT runs/Run_a.OUT"}, {}, true},
        {{"Average", "Compare", "Summary"}, {"average"}, {"compare"},
         {"average: runs/Run_a.h5 runs/run_B.h5", "compare: runs/Run_a.h5 runs/run_B.h5",
          "summary: runs/Run_a.h5 runs/run_B.h5"},
         {"CRITICAL: Error with averaging - average broke", "CRITICAL: Error with comparing - compare refused"}, false},
        {{"Summary"}, {"summary"}, {}, {"summary: runs/run_B.OUT runs/Run_a.OUT"},
         {"CRITICAL: Error creating summary - summary broke"}, false},
    };
    for (const Case& c : cases) {
        FakeAnalyses f;
        f.failing = c.failing;
        f.refusing = c.refusing;
        CollectingSink sink;
        EXPECT_EQ(run_analyses(f.table, record(c.outputs), stores, &sink).ok(), c.ok);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

TEST(Analyses, StoresWithoutPerFileOutputGoStraightToTheAnalyses) {
    RunRecord s = record({"Compare", "Summary"});
    s.file_type = FileType::Store;
    EXPECT_TRUE(analyses_only(s));
    FakeAnalyses f;
    f.failing = {"compare"};
    f.refusing = {"summary"};
    CollectingSink sink;
    // Without stores the record's files are passed on unsorted, and the failure lines have another
    // wording and end in a newline.
    EXPECT_FALSE(run_analyses(f.table, s, std::nullopt, &sink).ok());
    EXPECT_EQ(f.calls, (std::vector<std::string>{"compare: runs/run_B.OUT runs/Run_a.OUT",
                                                 "summary: runs/run_B.OUT runs/Run_a.OUT"}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Error with compare outputs: compare broke\n",
                                                    "Error with summary creation: summary refused\n"}));

    // One further output beside Compare makes the answer false, and so does a file type other than
    // Store.
    s.outputs = {"Compare", "Excel"};
    EXPECT_FALSE(analyses_only(s));
    s.outputs = {"Compare", "Charts"};
    EXPECT_FALSE(analyses_only(s));
    s.file_type = FileType::Output;
    s.outputs = {"Compare"};
    EXPECT_FALSE(analyses_only(s));
}

// Input files leave SES's reports for the analyses.
TEST(Analyses, TheReportsOfInputFiles) {
    RunRecord s = record({"Summary"});
    s.file_type = FileType::Input;
    s.files = {"runs/a.inp", "runs/b.SES"};
    s.ses_exe = "bin/ses41.exe";
    const RunRecord r = analysis_record(s);
    // Either input extension gives way to .PRN, with folder and order kept.
    EXPECT_EQ(r.files, (std::vector<std::string>{"runs/a.PRN", "runs/b.PRN"}));
    EXPECT_EQ(r.file_type, FileType::Output);
    EXPECT_EQ(store_path_for(s, "runs/a.inp"), "runs/a.h5");
}
