// Two-run comparison: differences, relative errors and statistics per table,
// the sheet layout as openpyxl (an independent reader) sees it, and the
// endings that write nothing or keep an earlier comparison.
#include "reports/comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "store/result_store.hpp"
#include "support/result_tables.hpp"
#include "support/scratch_dir.hpp"
#include "support/workbook_dump.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qv {
namespace {

using test::Rows;

constexpr auto& table = test::result_table;
constexpr auto& ssa = test::ssa_table;
constexpr auto& ssp = test::ssp_table;
constexpr auto& sst = test::sst_table;
constexpr auto& tra = test::tra_table;

// A column's values (NaN for missing).
std::vector<double> values(const Table& t, const std::string& col) {
    std::vector<double> out;
    const Column* c = t.col(col);
    for (size_t r = 0; c && r < c->size(); ++r) out.push_back(c->number(r));
    return out;
}

// Equality that treats two NaN as equal.
void expect_values(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << what << " row " << i << ": " << got[i];
        else EXPECT_DOUBLE_EQ(got[i], want[i]) << what << " row " << i;
    }
}

class ComparisonTest : public ::testing::Test {
protected:
    // Writes run `stem`'s store beside a notional stem.OUT and returns the store's path.
    std::string store(const std::string& stem, std::vector<Table> tables) {
        DataMap data;
        for (auto& t : tables) data.put(t.name, t);
        Metadata m;
        m.set("file_path", MetaValue{dir_ / (stem + ".OUT")});
        m.set("file_time", MetaValue{std::string("2026-12-15, 02:50:00")});
        m.set("ses_version", MetaValue{std::string("SI")});
        EXPECT_TRUE(save_h5_file(data, m));
        return dir_ / (stem + ".h5");
    }

    static RunRecord settings(const std::string& base, const std::string& compared) {
        RunRecord s;
        s.file_type = FileType::Store;
        s.files = {base, compared};
        s.outputs = {"Compare"};
        return s;
    }

    // Reads workbooks with openpyxl; the result is keyed by path.
    json dump(const std::string& file) const {
        return test::dump_workbooks("comparison_dump.py", dir_ / "dump.json", {file})[file];
    }

    std::set<std::string> files_in_dir() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path)) names.insert(e.path().filename().string());
        return names;
    }

    test::ScratchDir dir_;
};

TEST(ComparisonData, IdenticalRunsGiveZeroDifferenceAndZeroOrEmptyError) {
    const Table base = table("SSA", {"Time", "Segment"}, {"Airflow"}, {{0, 1, 10.0}, {0, 2, 0.0}, {5, 1, -4.0}});
    const TableComparison c = compare_tables(base, base);
    expect_values(values(c.difference, "Airflow"), {0, 0, 0}, "D");
    expect_values(values(c.error, "Airflow"), {0, NaN, 0}, "E");
    EXPECT_EQ(c.difference.level_names(), (std::vector<std::string>{"Time", "Segment"}));
    expect_values(values(c.difference_stats, "Airflow"), {3, 0, 0, 0, 0, 0, 0, 0}, "D statistics");
    expect_values(values(c.error_stats, "Airflow"), {2, 0, 0, 0, 0, 0, 0, 0}, "E statistics");
    EXPECT_EQ(c.difference_stats.index[0].name, "");
    EXPECT_EQ(c.error.name, "SSA");
}

TEST(ComparisonData, DifferenceErrorAndStatisticsOfChangedValues) {
    // Base 0 against 5 gives an infinite error; negative differences give positive errors.
    const Table base = table("SSA", {"Time", "Segment"}, {"Airflow"}, {{0, 1, 0.0}, {0, 2, 10.0}, {0, 3, 4.0}, {0, 4, 2.0}});
    const Table run = table("SSA", {"Time", "Segment"}, {"Airflow"}, {{0, 1, 5.0}, {0, 2, 8.0}, {0, 3, 5.0}, {0, 4, 2.0}});
    const TableComparison c = compare_tables(base, run);
    expect_values(values(c.difference, "Airflow"), {5, -2, 1, 0}, "D");
    expect_values(values(c.error, "Airflow"), {INFINITY, 0.2, 0.25, 0}, "E");
    // D sorted: -2, 0, 1, 5; sample std; linear quartiles.
    const double mean = 1.0, sd = std::sqrt((9.0 + 1.0 + 0.0 + 16.0) / 3.0);
    expect_values(values(c.difference_stats, "Airflow"), {4, mean, sd, -2, -0.5, 0.5, 2, 5}, "D statistics");
}

TEST(ComparisonData, UnequalRowsOrColumnsAlignOnTheSortedUnion) {
    struct Case {
        const char* what;
        Table base, run;
        std::vector<double> segments;
        std::vector<std::string> columns;
        std::vector<std::vector<double>> d;  // per column
    };
    const std::vector<Case> cases{
        {"same rows and columns keep their order",
         table("SSA", {"Time", "Segment"}, {"B", "A"}, {{0, 3, 1, 1}, {0, 1, 2, 2}}),
         table("SSA", {"Time", "Segment"}, {"B", "A"}, {{0, 3, 2, 4}, {0, 1, 2, 3}}),
         {3, 1}, {"B", "A"}, {{1, 0}, {3, 1}}},
        {"rows in one run only are missing in the other",
         table("SSA", {"Time", "Segment"}, {"B"}, {{0, 3, 1}, {0, 1, 2}}),
         table("SSA", {"Time", "Segment"}, {"B"}, {{0, 2, 5}, {0, 1, 4}}),
         {1, 2, 3}, {"B"}, {{2, NaN, NaN}}},
        {"same rows in another order are sorted",
         table("SSA", {"Time", "Segment"}, {"B"}, {{0, 3, 1}, {0, 1, 2}}),
         table("SSA", {"Time", "Segment"}, {"B"}, {{0, 1, 5}, {0, 3, 4}}),
         {1, 3}, {"B"}, {{3, 3}}},
        {"columns in one run only are missing, names sorted, rows kept",
         table("SSA", {"Time", "Segment"}, {"B", "A"}, {{0, 3, 1, 1}, {0, 1, 2, 2}}),
         table("SSA", {"Time", "Segment"}, {"C", "B"}, {{0, 3, 7, 2}, {0, 1, 7, 2}}),
         {3, 1}, {"A", "B", "C"}, {{NaN, NaN}, {1, 0}, {NaN, NaN}}},
    };
    for (const Case& c : cases) {
        const TableComparison r = compare_tables(c.base, c.run);
        std::vector<double> segments;
        for (size_t i = 0; i < r.difference.rows(); ++i) segments.push_back(r.difference.index[1].number(i));
        expect_values(segments, c.segments, c.what);
        EXPECT_EQ(r.difference.column_names(), c.columns) << c.what;
        EXPECT_EQ(r.error.column_names(), c.columns) << c.what;
        for (size_t j = 0; j < c.columns.size(); ++j)
            expect_values(values(r.difference, c.columns[j]), c.d[j], std::string(c.what) + " " + c.columns[j]);
    }
}

TEST(ComparisonData, DifferentIndexLevelsFail) {
    EXPECT_THROW(compare_tables(ssp({{0, 1, 1}}), sst({{0, 1, 1, 1}})), Error);
}

TEST(ComparisonData, RemoveColumnsDropsTextColumnsInPlace) {
    DataMap m;
    m.put("SSA", ssa({{0, 1, 1, 2}}));
    m.put("SSP", ssp({{0, 1, 1}}));
    std::vector<Table> list = dictionary_to_list(m);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(&remove_columns(list), &list);
    EXPECT_EQ(list[0].column_names(), (std::vector<std::string>{"Airflow", "Air_Velocity"}));
    EXPECT_EQ(list[1].name, "SSP");
}

TEST(ComparisonName, JoinsStemsAndCutsTo250Characters) {
    EXPECT_EQ(comparison_name("run1.out", "run2.out"), "run1_to_run2");
    EXPECT_EQ(comparison_name("a.b.out", "c.out"), "a.b_to_c");
    const std::string name = comparison_name(std::string(200, 'a') + ".out", std::string(200, 'b') + ".out");
    EXPECT_EQ(name, std::string(200, 'a') + "_to_" + std::string(46, 'b'));
    // Characters, not bytes: a two-byte letter counts once.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(comparison_name(wide + ".out", "x.out"), wide + "_to_x");
    EXPECT_EQ(comparison_name(wide + ".out", std::string(100, 'x') + ".out"), wide + "_to_" + std::string(46, 'x'));
}

TEST_F(ComparisonTest, SsaSheetLayoutCellByCell) {
    const std::string a = store("run1", {ssa({{0, 1, 0.0, 2.0}, {0, 2, 10.0, 4.0}}), sst({{0, 1, 1, 20.0}})});
    const std::string b = store("run2", {ssa({{0, 1, 5.0, 2.0}, {0, 2, 8.0, 5.0}}), sst({{0, 1, 1, 21.0}})});
    RunRecord s = settings(a, b);
    CollectingSink sink;
    ASSERT_TRUE(compare_outputs(s, &sink).is_done());
    const std::string book = dir_ / "run1_to_run2.xlsx";
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Comparing run1.out and run2.out.", "Created " + book}));

    const json j = dump(book);
    EXPECT_EQ(j["properties"]["title"], "run1_to_run2");
    const std::string core = j["core"];
    // The writer always adds an empty creator; nothing else beside the title.
    for (const char* other : {"dc:subject", "dc:description", "cp:keywords", "cp:category"})
        EXPECT_EQ(core.find(other), std::string::npos) << other;
    ASSERT_EQ(j["sheets"].size(), 2u);
    EXPECT_EQ(j["sheets"][1]["name"], "SST");
    const json& ws = j["sheets"][0];
    EXPECT_EQ(ws["name"], "SSA");
    EXPECT_EQ(ws["freeze"], "D16");
    EXPECT_TRUE(ws["merged"].empty());
    const json& c = ws["cells"];
    auto text = [&](const std::string& cell) { return c.contains(cell) ? c[cell]["value"] : json(); };
    const std::string pe = "Percent Error = Absolute value of [(Difference) / (run1.out)]";
    const std::string diff = "Difference = (run2.out) - (run1.out)";

    EXPECT_EQ(text("A1"), "Quenvale Sheet: SSA");
    EXPECT_TRUE(c["A1"]["bold"]);
    EXPECT_EQ(text("A2"), "Summary");
    EXPECT_EQ(c["A2"]["underline"], "single");
    EXPECT_EQ(text("B3"), pe);
    EXPECT_EQ(text("G3"), diff);
    EXPECT_EQ(text("A13"), "Data");
    EXPECT_EQ(c["A13"]["underline"], "single");
    EXPECT_EQ(text("A14"), pe);
    EXPECT_EQ(text("G14"), diff);
    EXPECT_EQ(text("L14"), "run2.out");
    EXPECT_EQ(text("Q14"), "run1.out");

    // Statistics: headers in row 4 over the value columns, labels in B and G.
    const std::vector<std::string> labels{"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
    EXPECT_EQ(text("B4"), json());
    EXPECT_EQ(text("G4"), json());
    for (const char* cell : {"C4", "H4"}) EXPECT_EQ(text(cell), "Airflow") << cell;
    for (const char* cell : {"D4", "I4"}) EXPECT_EQ(text(cell), "Air_Velocity") << cell;
    for (size_t k = 0; k < labels.size(); ++k) {
        const std::string row = std::to_string(5 + k);
        EXPECT_EQ(text("B" + row), labels[k]);
        EXPECT_EQ(text("G" + row), labels[k]);
        EXPECT_TRUE(c["B" + row]["bold"]);
    }
    EXPECT_EQ(text("C5"), 2);  // count of E Airflow: inf and 0.2
    EXPECT_EQ(text("H5"), 2);    // count of D Airflow
    EXPECT_EQ(text("H6"), 1.5);  // mean of 5 and -2
    EXPECT_EQ(text("I12"), 1);   // max of D Air_Velocity

    // Header row 15 of the four blocks, with their empty columns between.
    const std::vector<std::string> header{"Time", "Segment", "Airflow", "Air_Velocity"};
    for (const std::string start : {"A", "F", "K", "P"})
        for (size_t k = 0; k < header.size(); ++k) {
            const std::string cell = std::string(1, char(start[0] + k)) + "15";
            EXPECT_EQ(text(cell), header[k]) << cell;
            EXPECT_TRUE(c[cell]["bold"]) << cell;
            EXPECT_EQ(c[cell]["border"], json({"thin", "thin", "thin", "thin"})) << cell;
            EXPECT_EQ(c[cell]["halign"], "center") << cell;
            EXPECT_EQ(c[cell]["valign"], "top") << cell;
        }
    for (const char* cell : {"E15", "J15", "O15", "E16", "J16", "O16"}) EXPECT_FALSE(c.contains(cell)) << cell;

    // Data: index values repeated and formatted like headers; values plain.
    EXPECT_EQ(text("A16"), 0);
    EXPECT_EQ(text("A17"), 0);
    EXPECT_TRUE(c["A17"]["bold"]);
    EXPECT_EQ(text("B17"), 2);
    EXPECT_EQ(text("C16"), "inf");  // base 0 against 5
    EXPECT_EQ(c["C16"]["type"], "s");
    EXPECT_DOUBLE_EQ(double(text("C17")), 0.2);
    EXPECT_EQ(text("D16"), 0);
    EXPECT_DOUBLE_EQ(double(text("D17")), 0.25);
    EXPECT_FALSE(c["C16"]["bold"]);
    EXPECT_EQ(text("H16"), 5);
    EXPECT_EQ(text("H17"), -2);
    EXPECT_EQ(text("M16"), 5);   // compared run's Airflow
    EXPECT_EQ(text("R17"), 10);  // base Airflow
    EXPECT_EQ(ws["max_row"], 17);
    EXPECT_EQ(ws["max_column"], 19);
}

TEST_F(ComparisonTest, IdenticalRunsWriteZerosAndEmptyErrorsWhereTheBaseIsZero) {
    const std::string a = store("base", {ssa({{0, 1, 0.0, 2.0}, {0, 2, 3.0, 4.0}})});
    fs::create_directory(dir_ / "other");
    DataMap data;
    data.put("SSA", ssa({{0, 1, 0.0, 2.0}, {0, 2, 3.0, 4.0}}));
    Metadata m;
    m.set("file_path", MetaValue{dir_ / "other/run.OUT"});
    m.set("ses_version", MetaValue{std::string("SI")});
    ASSERT_TRUE(save_h5_file(data, m));
    // The second path names the output file; its store lies beside it.
    RunRecord s = settings(a, dir_ / "other/run.OUT");
    CollectingSink sink;
    ASSERT_TRUE(compare_outputs(s, &sink).is_done());
    const json c = dump(dir_ / "base_to_run.xlsx")["sheets"][0]["cells"];
    EXPECT_FALSE(c.contains("C16"));  // 0 / 0: empty
    EXPECT_EQ(c["D16"]["value"], 0);
    EXPECT_EQ(c["C17"]["value"], 0);
    EXPECT_EQ(c["H16"]["value"], 0);
    EXPECT_EQ(c["H5"]["value"], 2);  // count of D
    EXPECT_EQ(c["H6"]["value"], 0);  // mean
    EXPECT_EQ(c["H7"]["value"], 0);  // std
    EXPECT_EQ(c["C5"]["value"], 1);  // count of E: the empty one is left out
}

// Runs with different table sets: the tables of both are compared (paired by
// key, never by position), the others named in one warning line and on a last
// sheet.
TEST_F(ComparisonTest, DifferentTableSetsCompareTheCommonTables) {
    const std::string a = store("run1", {ssa({{0, 1, 1, 1}}), ssp({{0, 1, 1}}), sst({{0, 1, 1, 1}})});
    const std::string b = store("run2", {ssa({{0, 1, 2, 1}}), sst({{0, 1, 1, 3}}), tra({{0, 1, 1, 1}})});
    RunRecord s = settings(a, b);
    CollectingSink sink;
    const Outcome o = compare_outputs(s, &sink);
    EXPECT_TRUE(o.is_done()) << o.reason;
    const std::string book = dir_ / "run1_to_run2.xlsx";
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "Comparing run1.out and run2.out.",
                              "Warning: only the tables of both runs are compared. Tables only in run1.out: SSP; "
                              "only in run2.out: TRA.",
                              "Created " + book}));

    const json j = dump(book);
    ASSERT_EQ(j["sheets"].size(), 3u);
    EXPECT_EQ(j["sheets"][0]["name"], "SSA");
    EXPECT_EQ(j["sheets"][1]["name"], "SST");
    EXPECT_EQ(j["sheets"][0]["cells"]["H16"]["value"], 1);  // SSA's Airflow difference
    const json& sst_cells = j["sheets"][1]["cells"];
    EXPECT_EQ(sst_cells["A1"]["value"], "Quenvale Sheet: SST");
    EXPECT_EQ(sst_cells["I16"]["value"], 2);  // SST's Air_Temp difference, after Time, Segment and Sub
    const json& notes = j["sheets"][2];
    EXPECT_EQ(notes["name"], "Not compared");
    const json& c = notes["cells"];
    EXPECT_EQ(c["A1"]["value"], "Tables in one run only are not compared");
    EXPECT_EQ(c["A3"]["value"], "Table");
    EXPECT_EQ(c["B3"]["value"], "Only in");
    EXPECT_EQ(c["A4"]["value"], "SSP");
    EXPECT_EQ(c["B4"]["value"], "run1.out");
    EXPECT_EQ(c["A5"]["value"], "TRA");
    EXPECT_EQ(c["B5"]["value"], "run2.out");
    EXPECT_EQ(notes["max_row"], 5);
}

// Runs with different times and segments: the E, D, S and B blocks all follow
// the sorted union of both runs' keys, so one sheet row holds one key, and a
// run's block is empty on the rows of keys that it lacks.
TEST_F(ComparisonTest, EveryBlockFollowsTheUnionOfKeys) {
    // The base prints every 60 s, the compared run every 30 s and one segment more.
    const std::string a = store("run1", {ssa({{0, 1, 1, 1}, {60, 1, 2, 2}})});
    const std::string b = store("run2", {ssa({{0, 1, 3, 3}, {0, 2, 4, 4}, {30, 1, 5, 5}, {60, 1, 6, 6}})});
    RunRecord s = settings(a, b);
    ASSERT_TRUE(compare_outputs(s).is_done());
    const json ws = dump(dir_ / "run1_to_run2.xlsx")["sheets"][0];
    const json& c = ws["cells"];
    auto at = [&](char col, int row) {
        const std::string cell = std::string(1, col) + std::to_string(row);
        return c.contains(cell) ? c[cell]["value"] : json();
    };
    struct Row {
        json time, segment;     // the key in E and D
        json compared, base;    // Airflow in S and B (null: the run lacks the key)
    };
    const std::vector<Row> rows{{0, 1, 3, 1}, {0, 2, 4, nullptr}, {30, 1, 5, nullptr}, {60, 1, 6, 2}};
    for (size_t i = 0; i < rows.size(); ++i) {
        const int row = 16 + int(i);
        SCOPED_TRACE(row);
        const Row& r = rows[i];
        for (char col : {'A', 'F'}) {  // E and D blocks
            EXPECT_EQ(at(col, row), r.time);
            EXPECT_EQ(at(char(col + 1), row), r.segment);
        }
        // S from K, B from P: the same key on the same row, or nothing at all.
        EXPECT_EQ(at('K', row), r.compared.is_null() ? json() : r.time);
        EXPECT_EQ(at('L', row), r.compared.is_null() ? json() : r.segment);
        EXPECT_EQ(at('M', row), r.compared);
        EXPECT_EQ(at('P', row), r.base.is_null() ? json() : r.time);
        EXPECT_EQ(at('Q', row), r.base.is_null() ? json() : r.segment);
        EXPECT_EQ(at('R', row), r.base);
        const bool both = !r.compared.is_null() && !r.base.is_null();
        EXPECT_EQ(at('H', row), both ? json(r.compared.get<double>() - r.base.get<double>()) : json());
    }
    EXPECT_EQ(ws["max_row"], 19);
}

TEST_F(ComparisonTest, LongNamesAreCutTo250Characters) {
    const std::string a = store(std::string(200, 'a'), {ssa({{0, 1, 1, 1}})});
    const std::string b = store(std::string(200, 'b'), {ssa({{0, 1, 2, 1}})});
    RunRecord s = settings(a, b);
    CollectingSink sink;
    ASSERT_TRUE(compare_outputs(s, &sink).is_done()) << (sink.lines.empty() ? "" : sink.lines.back());
    const std::string name = std::string(200, 'a') + "_to_" + std::string(46, 'b');
    EXPECT_EQ(sink.lines.back(), "Created " + (dir_ / (name + ".xlsx")));
    EXPECT_EQ(dump(dir_ / (name + ".xlsx"))["properties"]["title"], name);
    EXPECT_EQ(files_in_dir().size(), 3u);  // two stores and the workbook, no scratch file
}

TEST_F(ComparisonTest, RelativePathsReportTheWorkbooksFullPath) {
    store("run1", {ssa({{0, 1, 1, 1}})});
    store("run2", {ssa({{0, 1, 2, 1}})});
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path);
    RunRecord s = settings("run1.h5", "run2.OUT");
    CollectingSink sink;
    const Outcome o = compare_outputs(s, &sink);
    fs::current_path(before);
    EXPECT_TRUE(o.is_done());
    EXPECT_EQ(sink.lines.back(), "Created " + (fs::canonical(dir_.path) / "run1_to_run2.xlsx").string());
}

TEST_F(ComparisonTest, FailuresKeepAnEarlierComparison) {
    const std::string a = store("run1", {ssa({{0, 1, 1, 1}})});
    const std::string b = store("run2", {ssa({{0, 1, 2, 1}})});
    const std::string book = dir_ / "run1_to_run2.xlsx";
    RunRecord s = settings(a, b);
    CollectingSink first;
    ASSERT_TRUE(compare_outputs(s, &first).is_done());
    const std::string earlier = read_file(book);

    // A table key that cannot name a sheet: the workbook cannot be built.
    const std::string long_key(40, 'K');
    store("run1", {ssa({{0, 1, 1, 1}}), table(long_key, {"Time"}, {"V"}, {{0, 1}})});
    store("run2", {ssa({{0, 1, 2, 1}}), table(long_key, {"Time"}, {"V"}, {{0, 2}})});
    CollectingSink sink;
    EXPECT_TRUE(compare_outputs(s, &sink).is_failed());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "Comparing run1.out and run2.out.",
                              "CRITICAL ERROR! Constructing (not saving) Excel File run1_to_run2.xlsx. Close the file if opened."}));
    EXPECT_EQ(read_file(book), earlier);
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"run1.h5", "run2.h5", "run1_to_run2.xlsx"}));

    // A target that cannot be replaced: the bytes go nowhere and no scratch file stays.
    store("run1", {ssa({{0, 1, 1, 1}})});
    store("run2", {ssa({{0, 1, 2, 1}})});
    fs::remove(book);
    fs::create_directories(fs::path(book) / "inside");
    CollectingSink sink2;
    EXPECT_TRUE(compare_outputs(s, &sink2).is_failed());
    ASSERT_EQ(sink2.lines.size(), 2u);
    EXPECT_EQ(sink2.lines[1], "Error writing " + book + ". Try closing file and trying again.");
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"run1.h5", "run2.h5", "run1_to_run2.xlsx"}));
    EXPECT_TRUE(fs::is_directory(book));
}

}  // namespace
}  // namespace qv
