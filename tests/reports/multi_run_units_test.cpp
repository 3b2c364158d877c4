// Units of the stores that the average, the comparison and the summary combine:
// stores in different unit systems are refused with one line naming each store
// and its units, nothing is written and the outcome is failed; stores whose
// labels differ within one system are accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "reports/average_outputs.hpp"
#include "reports/comparison.hpp"
#include "reports/store_units.hpp"
#include "reports/summary_workbook.hpp"
#include "store/result_store.hpp"
#include "support/result_tables.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace qv {
namespace {

class MultiRunUnitsTest : public ::testing::Test {
protected:
    // Writes a store with one SSA row of segment 1 whose airflow is `airflow`,
    // labelled `units` (no label when empty), and returns its path.
    std::string store(const std::string& stem, const std::string& units, double airflow) {
        DataMap data;
        data.put("SSA", test::ssa_table({{0, 1, airflow, 1.0}}));
        Metadata m;
        m.set("file_path", MetaValue{dir_ / (stem + ".OUT")});
        m.set("file_time", MetaValue{std::string("T")});
        if (!units.empty()) m.set("ses_version", MetaValue{units});
        EXPECT_TRUE(save_h5_file(data, m));
        return dir_ / (stem + ".h5");
    }

    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path)) names.insert(e.path().filename().string());
        return names;
    }

    test::ScratchDir dir_;
};

// One analysis as the analysis sequence runs it: the verb of its refusal, the
// record's output and a file it writes when it runs.
struct Analysis {
    const char* verb;
    const char* output;
    std::function<Outcome(const RunRecord&, StatusSink*)> run;
    std::string written;  // a file name the analysis writes
};

std::vector<Analysis> analyses() {
    return {
        {"average", "Average", [](const RunRecord& r, StatusSink* s) { return average_outputs(r, s); },
         "Mean of run1 and 1 others.xlsx"},
        {"compare", "Compare", [](const RunRecord& r, StatusSink* s) { return compare_outputs(r, s); },
         "run1_to_run2.xlsx"},
        {"summarize", "Summary", [](const RunRecord& r, StatusSink* s) { return create_excel_summary(r, s); },
         "Summary.xlsx"},
    };
}

TEST_F(MultiRunUnitsTest, EveryAnalysisRefusesStoresOfDifferentUnitSystems) {
    struct Case {
        std::string first, second;
        bool refused;
    };
    const std::vector<Case> cases{
        {"IP", "SI", true},
        {"SI", "IP from SI", true},
        {"SI from IP", "IP", true},
        {"IP", "", true},  // a store without a label is in no known system
        {"SI", "SI from IP", false},
        {"IP from SI", "IP", false},
    };
    for (const Analysis& a : analyses()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(a.verb) + ": " + c.first + " with '" + c.second + "'");
            // IP and SI airflows of one model: their mean would be in no unit at all.
            const std::string run1 = store("run1", c.first, -92.63), run2 = store("run2", c.second, -43.72);
            const std::set<std::string> before = files();
            RunRecord r;
            r.file_type = FileType::Store;
            r.files = {run1, run2};
            r.outputs = {a.output};
            r.segments = std::vector<int64_t>{1};
            CollectingSink sink;
            const Outcome o = a.run(r, &sink);
            if (c.refused) {
                EXPECT_TRUE(o.is_failed());
                EXPECT_NE(o.reason.find("different units"), std::string::npos) << o.reason;
                const std::string second = c.second.empty() ? "no units label" : c.second;
                EXPECT_EQ(sink.lines, (std::vector<std::string>{"Cannot " + std::string(a.verb) +
                                                                " stores in different units: run1.h5 (" + c.first +
                                                                "), run2.h5 (" + second + ")"}));
                EXPECT_EQ(files(), before);
            } else {
                EXPECT_TRUE(o.is_done()) << o.reason;
                EXPECT_TRUE(fs::exists(dir_ / a.written));
                for (const std::string& line : sink.lines) EXPECT_EQ(line.find("units"), std::string::npos) << line;
            }
            for (const auto& e : fs::directory_iterator(dir_.path)) fs::remove_all(e.path());
        }
    }
}

// The line names every store, stores listed by their output file by the store
// beside it; the reason counts the stores of each system.
TEST_F(MultiRunUnitsTest, RefusalNamesEveryStore) {
    const std::vector<std::string> listed{store("a", "IP", 1), store("b", "IP from SI", 2),
                                          (dir_ / "c.OUT"), store("d", "Unconfirmed", 4)};
    store("c", "SI from IP", 3);
    const std::vector<StoreUnits> units = read_store_units(listed);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(mixed_units_line("average", units),
              "Cannot average stores in different units: a.h5 (IP), b.h5 (IP from SI), c.h5 (SI from IP), "
              "d.h5 (Unconfirmed)");
    CollectingSink sink;
    const std::optional<Outcome> refused = refuse_mixed_units("average", units, &sink);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->reason, "the stores are in different units: 2 in IP, 1 in SI, 1 without an IP or SI label");
    EXPECT_EQ(sink.lines.size(), 1u);

    // Unreadable stores are left to the analysis; one system, or none at all, passes.
    const std::vector<StoreUnits> some = read_store_units({listed[0], dir_ / "absent.h5", listed[1]});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_FALSE(mixed_units_line("average", some).has_value());
    EXPECT_FALSE(mixed_units_line("average", {}).has_value());
    EXPECT_FALSE(mixed_units_line("average", {{"x.h5", ""}, {"y.h5", ""}}).has_value());
}

}  // namespace
}  // namespace qv
