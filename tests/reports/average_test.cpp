// Multi-file average: the statistics per index key, the substitute names, the
// workbooks and stores as independent readers (openpyxl, h5py) see them, and
// the runs that do not fit together.
#include "reports/average_outputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "reports/average_data.hpp"
#include "store/result_store.hpp"
#include "support/scratch_dir.hpp"
#include "support/workbook_dump.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qv {
namespace {

constexpr double NA = NaN;  // a missing value in the row lists below

// Whole-number index levels after a decimal Time level; decimal values.
Table table(const std::string& name, const std::vector<std::string>& levels, const std::vector<std::string>& cols,
            const std::vector<std::vector<double>>& rows) {
    Table t;
    t.name = name;
    for (size_t l = 0; l < levels.size(); ++l) t.index.emplace_back(levels[l], l == 0 ? Kind::Double : Kind::Int);
    for (const auto& c : cols) t.columns.emplace_back(c, Kind::Double);
    for (const auto& r : rows) {
        for (size_t l = 0; l < levels.size(); ++l) t.index[l].push_double(r[l]);
        for (size_t j = 0; j < cols.size(); ++j) t.columns[j].push_double(r[levels.size() + j]);
    }
    return t;
}

// SSA rows {time, segment, airflow, velocity}, with ID and a title that names the run.
Table ssa(const std::string& run, const std::vector<std::vector<double>>& rows) {
    Table t = table("SSA", {"Time", "Segment"}, {"Airflow", "Air_Velocity"}, rows);
    Column id("ID", Kind::Text), title("Title", Kind::Text);
    for (const auto& r : rows) {
        id.push_text(run + "_" + std::to_string(int(r[0])) + "_" + std::to_string(int(r[1])));
        title.push_text(run + " segment");
    }
    t.columns.insert(t.columns.begin(), {id, title});
    return t;
}

// ECS rows {time, zone, segment, sub, sensible} with a whole-number column.
Table ecs(const std::vector<std::vector<double>>& rows) {
    Table t = table("ECS", {"Time", "ZN", "Segment", "Sub"}, {}, rows);
    Column& c = t.add_column("EC_Sensible", Kind::Int);
    for (const auto& r : rows) c.push_int(int64_t(r[4]));
    return t;
}

// Whether two tables have the same name, levels, columns, kinds and values.
void expect_same(const Table& got, const Table& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.level_names(), want.level_names());
    EXPECT_EQ(got.column_names(), want.column_names());
    ASSERT_EQ(got.rows(), want.rows()) << got.name;
    auto same = [&](const Column& a, const Column& b) {
        EXPECT_EQ(a.kind, b.kind) << got.name << " " << a.name;
        for (size_t r = 0; r < a.size() && a.kind == b.kind; ++r) {
            EXPECT_EQ(a.missing(r), b.missing(r)) << got.name << " " << a.name << " row " << r;
            if (a.missing(r) || b.missing(r)) continue;
            if (a.kind == Kind::Text) EXPECT_EQ(a.text_at(r), b.text_at(r));
            else EXPECT_EQ(a.number(r), b.number(r)) << got.name << " " << a.name << " row " << r;
        }
    };
    for (size_t l = 0; l < got.index.size() && l < want.index.size(); ++l) same(got.index[l], want.index[l]);
    for (size_t j = 0; j < got.columns.size() && j < want.columns.size(); ++j) same(got.columns[j], want.columns[j]);
}

class AverageTest : public ::testing::Test {
protected:
    // Writes a store for `stem` beside a notional stem.OUT and returns its path.
    std::string store(const std::string& stem, const std::vector<Table>& tables, const std::string& file_time = "T1",
                      const std::string& units = "IP") {
        DataMap data;
        for (const auto& t : tables) data.put(t.name, t);
        Metadata m;
        m.set("file_path", MetaValue{dir_ / (stem + ".OUT")});
        m.set("file_time", MetaValue{file_time});
        m.set("ses_version", MetaValue{units});
        m.set("form4_df", MetaValue{table("form4_df", {"Segment", "Sub"}, {"sensible_heat_rate"}, {{1, 1, 5.0}})});
        EXPECT_TRUE(save_h5_file(data, m));
        return dir_ / (stem + ".h5");
    }

    // The two runs of most cases: run02 adds time 30 and has missing values;
    // both are in SI, run01 converted from IP.
    std::vector<std::string> two_runs() {
        return {store("run01", {ssa("r1", {{0, 1, 10, 1}, {0, 2, NA, 2}, {60, 1, 30, NA}, {60, 2, 40, 4}}),
                                ecs({{0, 1, 1, 1, 100}})},
                      "T1", "SI from IP"),
                store("run02",
                      {ssa("r2", {{0, 1, 20, 2}, {0, 2, 10, 4}, {30, 1, 5, 6}, {60, 1, NA, NA}, {60, 2, 50, 10}}),
                       ecs({{0, 1, 1, 1, 101}})},
                      "T2", "SI")};
    }

    static RunRecord settings(const std::vector<std::string>& paths, bool stores) {
        RunRecord s;
        s.file_type = FileType::Store;
        s.files = paths;
        s.outputs = {"Average"};
        if (stores) s.outputs.push_back("H5_file");
        return s;
    }

    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path)) names.insert(e.path().filename().string());
        return names;
    }

    // Runs a command under its own time limit and returns its exit status.
    static int run(const std::string& cmd) { return qv::test::run_shell(cmd, Seconds(120)); }

    test::ScratchDir dir_;
};

// Every statistic row by row, read back from the written stores: equal keys
// combine, a time of one run keeps that run's values, a missing value is left
// out, texts come from the first run that has the key, the runs having each
// key are counted, the metadata comes from the last run.
TEST_F(AverageTest, StoresHoldTheStatisticsPerIndexKey) {
    const auto paths = two_runs();
    RunRecord s = settings(paths, true);
    CollectingSink sink;
    ASSERT_TRUE(average_outputs(s, &sink).is_done());
    const AverageRuns built = average_runs(paths);

    struct Case {
        const char* statistic;
        const DataMap* built;
        std::vector<std::vector<double>> ssa;  // {time, segment, airflow, velocity}
        double ec_sensible;
        Kind ec_kind;
    };
    const std::vector<Case> cases{
        {"Mean", &built.mean, {{0, 1, 15, 1.5}, {0, 2, 10, 3}, {30, 1, 5, 6}, {60, 1, 30, NA}, {60, 2, 45, 7}}, 100.5,
         Kind::Double},
        {"Max", &built.max, {{0, 1, 20, 2}, {0, 2, 10, 4}, {30, 1, 5, 6}, {60, 1, 30, NA}, {60, 2, 50, 10}}, 101,
         Kind::Int},
        {"Min", &built.min, {{0, 1, 10, 1}, {0, 2, 10, 2}, {30, 1, 5, 6}, {60, 1, 30, NA}, {60, 2, 40, 4}}, 100,
         Kind::Int},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statistic);
        const std::string path = dir_ / (std::string(c.statistic) + " of run01 and 1 others.h5");
        auto [data, meta] = read_h5_file(path);
        ASSERT_EQ(data.tables.size(), 2u);
        EXPECT_EQ(data.tables[0].name, "SSA");
        EXPECT_EQ(data.tables[1].name, "ECS");

        Table want = ssa("r1", c.ssa);
        want.col("ID")->texts[2] = "r2_30_1";  // time 30 is only in the second run
        want.col("Title")->texts[2] = "r2 segment";
        Column& runs = want.add_column("Runs", Kind::Int);
        for (int64_t n : {2, 2, 1, 2, 2}) runs.push_int(n);
        expect_same(*data.find("SSA"), want);
        const Table& ecs_table = *data.find("ECS");
        EXPECT_EQ(ecs_table.column_names(), (std::vector<std::string>{"EC_Sensible", "Runs"}));
        const Column& ec = ecs_table.columns.at(0);
        EXPECT_EQ(ec.kind, c.ec_kind);
        EXPECT_EQ(ec.number(0), c.ec_sensible);
        EXPECT_EQ(ecs_table.columns.at(1).number(0), 2);

        // The store reads back as what was built, with the last run's metadata.
        for (const Table& t : c.built->tables) expect_same(*data.find(t.name), t);
        EXPECT_EQ(meta.text("file_time"), "T2");
        EXPECT_EQ(meta.text("ses_version"), "SI");
        ASSERT_NE(meta.table("form4_df"), nullptr);
        EXPECT_EQ(meta.table("form4_df")->rows(), 1u);
    }
    EXPECT_EQ(sink.lines.front(), "Finding mean, max, and min of 2 output files.");
}

// The workbooks through openpyxl and the Mean store through h5py.
TEST_F(AverageTest, IndependentReadersOpenWorkbooksAndStores) {
    RunRecord s = settings(two_runs(), true);
    ASSERT_TRUE(average_outputs(s).is_done());

    const std::string out = dir_ / "dump.json";
    std::string cmd = "/usr/bin/python3 '" + std::string(QV_SOURCE_DIR) + "/tests/reports/xlsx_dump.py' '" + out + "'";
    for (const char* st : {"Mean", "Max", "Min"}) cmd += " '" + dir_ / (std::string(st) + " of run01 and 1 others.xlsx") + "'";
    ASSERT_EQ(run(cmd), 0) << cmd;
    std::ifstream in(out);
    const json books = json::parse(in);
    for (const char* st : {"Mean", "Max", "Min"}) {
        SCOPED_TRACE(st);
        const std::string name = std::string(st) + " of run01 and 1 others";
        const json& book = books.at(dir_ / (name + ".xlsx"));
        EXPECT_EQ(book["properties"]["title"], name + ".h5");
        ASSERT_EQ(book["sheets"].size(), 2u);
        EXPECT_EQ(book["sheets"][0]["name"], "SSA");
        EXPECT_EQ(book["sheets"][1]["name"], "ECS");
        const json& cells = book["sheets"][0]["cells"];
        EXPECT_EQ(cells["B1"]["value"], name + ".h5");
        EXPECT_EQ(cells["B2"]["value"], "T2");
        EXPECT_EQ(cells["B4"]["value"], "SI");
        EXPECT_EQ(cells["C5"]["value"], "ID");
        EXPECT_EQ(cells["E5"]["value"], "Airflow");
        EXPECT_EQ(cells["C6"]["value"], "r1_0_1");
    }
    EXPECT_EQ(books.at(dir_ / "Mean of run01 and 1 others.xlsx")["sheets"][0]["cells"]["E6"]["value"], 15);
    EXPECT_EQ(books.at(dir_ / "Max of run01 and 1 others.xlsx")["sheets"][0]["cells"]["E6"]["value"], 20);

    const std::string h5 = dir_ / "Mean of run01 and 1 others.h5";
    const std::string dumped = dir_ / "store.json";
    ASSERT_EQ(run("/usr/bin/python3 '" + std::string(QV_SOURCE_DIR) + "/tests/store/dump_store.py' '" + h5 + "' > '" +
                  dumped + "'"),
              0);
    std::ifstream store_in(dumped);
    const json store = json::parse(store_in);
    ASSERT_EQ(store["data"].size(), 2u);
    EXPECT_EQ(store["data"][0][0], "SSA");
    EXPECT_EQ(store["data"][0][1]["index_levels"], json::parse(R"(["Time", "Segment"])"));
    EXPECT_EQ(store["data"][0][1]["rows"][0], json::parse(R"([0.0, 1, "r1_0_1", "r1 segment", 15.0, 1.5, 2])"));
    EXPECT_EQ(store["data"][0][1]["rows"][2], json::parse(R"([30.0, 1, "r2_30_1", "r2 segment", 5.0, 6.0, 1])"));
    EXPECT_EQ(store["metadata"][0][0], "form4_df");
    EXPECT_EQ(store["attrs"]["file_path"], dir_ / "Mean of run01 and 1 others.h5");
}

// Four runs are named after the first listed store, with N = 3; without
// "H5_file" only the workbooks are written.
TEST_F(AverageTest, FourRunsAreNamedAfterTheFirst) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 4; ++i) paths.push_back(store("run0" + std::to_string(i), {ssa("r", {{0, 1, double(i), 1}})}));
    RunRecord s = settings(paths, false);
    CollectingSink sink;
    ASSERT_TRUE(average_outputs(s, &sink).is_done());
    EXPECT_EQ(files(), (std::set<std::string>{"run01.h5", "run02.h5", "run03.h5", "run04.h5",
                                              "Mean of run01 and 3 others.xlsx", "Max of run01 and 3 others.xlsx",
                                              "Min of run01 and 3 others.xlsx"}));
    ASSERT_GE(sink.lines.size(), 5u);
    EXPECT_EQ(sink.lines[0], "Finding mean, max, and min of 4 output files.");
    EXPECT_EQ(sink.lines[1], "Parsed run01.h5, 1 of 4 output files");
    EXPECT_EQ(sink.lines[4], "Parsed run04.h5, 4 of 4 output files");
    EXPECT_EQ(average_runs(paths).mean.find("SSA")->col("Airflow")->dbl_at(0), 2.5);
}

// TRA rows {time, train, route, train type, location}.
Table tra(const std::vector<std::vector<double>>& rows) {
    Table t = table("TRA", {"Time", "Train_Number"}, {}, {});
    Column route("Route_Number", Kind::Int), type("Train_Type_Number", Kind::Int), location("Location", Kind::Double);
    for (const auto& r : rows) {
        t.index[0].push_double(r[0]);
        t.index[1].push_int(int64_t(r[1]));
        route.push_int(int64_t(r[2]));
        type.push_int(int64_t(r[3]));
        location.push_double(r[4]);
    }
    t.columns = {route, type, location};
    return t;
}

// Four runs where only some print a time or run a train: the Runs column
// (last, after the specified columns, in all three workbooks) shows how many
// runs each row stands for; texts come from the first run that has them and
// identifiers (route, train type) from the first run with the key, unaveraged.
TEST_F(AverageTest, RunsColumnTextsAndIdentifiers) {
    Table first_ssa = ssa("r1", {{0, 1, 10, 1}});
    first_ssa.col("Title")->valid[0] = 0;  // a segment the first run has no title for
    first_ssa.col("Title")->texts[0].clear();
    std::vector<std::string> paths{
        store("run01", {first_ssa, tra({{0, 1, 1, 2, 100}})}),
        store("run02", {ssa("r2", {{0, 1, 20, 1}, {30, 1, 40, 4}}), tra({{0, 1, 1, 2, 200}, {30, 2, 3, 4, 10}})}),
        store("run03", {ssa("r3", {{0, 1, 30, 1}, {30, 1, 60, 6}}), tra({{30, 2, 5, 6, 50}})}),
        store("run04", {ssa("r4", {{0, 1, 40, 1}}), tra({{0, 1, 1, 2, 300}})}),
    };
    RunRecord s = settings(paths, false);
    ASSERT_TRUE(average_outputs(s).is_done());

    std::vector<std::string> books;
    for (const char* st : {"Mean", "Max", "Min"}) books.push_back(dir_ / (std::string(st) + " of run01 and 3 others.xlsx"));
    const json dumped = test::dump_workbooks("summary_dump.py", dir_ / "dump.json", books);
    struct Case {
        const char* statistic;
        json ssa, tra;  // the data rows of each sheet, from row 6
    };
    const std::vector<Case> cases{
        {"Mean", json::parse(R"([[0, 1, "r1_0_1", "r2 segment", 25, 1, 4], [30, 1, "r2_30_1", "r2 segment", 50, 5, 2]])"),
         json::parse(R"([[0, 1, 1, 2, 200, 3], [30, 2, 3, 4, 30, 2]])")},
        {"Max", json::parse(R"([[0, 1, "r1_0_1", "r2 segment", 40, 1, 4], [30, 1, "r2_30_1", "r2 segment", 60, 6, 2]])"),
         json::parse(R"([[0, 1, 1, 2, 300, 3], [30, 2, 3, 4, 50, 2]])")},
        {"Min", json::parse(R"([[0, 1, "r1_0_1", "r2 segment", 10, 1, 4], [30, 1, "r2_30_1", "r2 segment", 40, 4, 2]])"),
         json::parse(R"([[0, 1, 1, 2, 100, 3], [30, 2, 3, 4, 10, 2]])")},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.statistic);
        const json& sheets = dumped.at(books[k])["sheets"];
        ASSERT_EQ(sheets.size(), 2u);
        const json& ssa_rows = sheets[0]["rows"];
        const json& tra_rows = sheets[1]["rows"];
        ASSERT_EQ(ssa_rows.size(), 7u);
        ASSERT_EQ(tra_rows.size(), 7u);
        EXPECT_EQ(ssa_rows[4], json::parse(R"(["Time", "Segment", "ID", "Title", "Airflow", "Air_Velocity", "Runs"])"));
        EXPECT_EQ(tra_rows[4], json::parse(
                                   R"(["Time", "Train_Number", "Route_Number", "Train_Type_Number", "Location", "Runs"])"));
        EXPECT_EQ(json({ssa_rows[5], ssa_rows[6]}), c.ssa);
        EXPECT_EQ(json({tra_rows[5], tra_rows[6]}), c.tra);
    }

    // Averaging averages counts the runs afresh: one Runs column.
    RunRecord again = settings(paths, true);
    ASSERT_TRUE(average_outputs(again).is_done());
    const std::string mean = dir_ / "Mean of run01 and 3 others.h5";
    const AverageRuns twice = average_runs({mean, mean});
    EXPECT_EQ(twice.mean.find("TRA")->column_names(),
              (std::vector<std::string>{"Route_Number", "Train_Type_Number", "Location", "Runs"}));
    EXPECT_EQ(twice.mean.find("TRA")->col("Runs")->number(0), 2);
}

TEST(AverageNames, SubstitutePathsFollowTheFirstPath) {
    struct Case {
        std::string first;
        size_t runs;
        const char* statistic;
        std::string want;
    };
    const std::vector<Case> cases{
        {"/data/runs/run01.h5", 4, "Mean", "/data/runs/Mean of run01 and 3 others.h5"},
        {"runs/base case.OUT", 2, "Max", "runs/Max of base case and 1 others.OUT"},
        {"run01.H5", 3, "Min", "Min of run01 and 2 others.H5"},  // no folder: stays relative
    };
    for (const Case& c : cases) EXPECT_EQ(average_run_path(c.first, c.runs, c.statistic), c.want) << c.first;
}

// Runs that do not fit together end the average before anything is written.
TEST_F(AverageTest, RunsThatDoNotFitReachTheCaller) {
    const std::string base = store("run01", {ssa("r1", {{0, 1, 10, 1}}), table("SST", {"Time", "Segment", "Sub"},
                                                                              {"Air_Temp"}, {{0, 1, 1, 20}})});
    const std::string empty_ssp = store("run01e", {ssa("r1", {{0, 1, 10, 1}}), table("SSP", {"Time", "Section"},
                                                                                    {"Pressure_Change"}, {})});
    const std::string with_ssp = store("run02", {ssa("r2", {{0, 1, 20, 2}}), table("SSP", {"Time", "Section"},
                                                                                  {"Pressure_Change"}, {{0, 1, 3}})});
    const std::string other_levels =
        store("run03", {ssa("r3", {{0, 1, 20, 2}}), table("SST", {"Time", "Segment"}, {"Air_Temp"}, {{0, 1, 21}})});
    struct Case {
        std::vector<std::string> paths;
        std::string message;  // a part of the error text
    };
    const std::vector<Case> cases{
        {{base, with_ssp}, "Cannot average run02.h5: it has SSP data, which the first run run01.h5 lacks"},
        {{empty_ssp, with_ssp}, "it has SSP data, which the first run run01e.h5 lacks"},
        {{base, dir_ / "absent.h5"}, "Neither " + dir_ / "absent.h5" + " nor " + dir_ / "absent.qv" + " found"},
        {{base, other_levels}, "run03.h5: Cannot average the SST tables"},
        {{}, "No result stores listed"},
    };
    const std::set<std::string> before = files();
    for (const Case& c : cases) {
        RunRecord s = settings(c.paths, true);
        try {
            average_outputs(s);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(files(), before);
}

// A workbook or store that may not be written fails the average's outcome,
// and every other output is still written.
TEST_F(AverageTest, HeldTargetsFailTheOutcomeOnly) {
    RunRecord s = settings(two_runs(), true);
    const auto hold = [&](const std::string& name) {
        std::ofstream(dir_ / name) << "held";
        fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    hold("Mean of run01 and 1 others.xlsx");
    hold("Max of run01 and 1 others.h5");
    CollectingSink sink;
    const Outcome o = average_outputs(s, &sink);
    EXPECT_TRUE(o.is_failed());
    EXPECT_NE(o.reason.find("Mean of run01 and 1 others.xlsx"), std::string::npos) << o.reason;
    EXPECT_NE(o.reason.find("Max of run01 and 1 others.h5"), std::string::npos) << o.reason;
    EXPECT_EQ(read_file(dir_ / "Mean of run01 and 1 others.xlsx"), "held");
    EXPECT_EQ(read_file(dir_ / "Max of run01 and 1 others.h5"), "held");
    for (const char* name : {"Mean of run01 and 1 others.h5", "Max of run01 and 1 others.xlsx",
                             "Min of run01 and 1 others.xlsx", "Min of run01 and 1 others.h5"})
        EXPECT_GT(fs::file_size(dir_ / name), 1000u) << name;
}

// The table statistics alone: rows met in another order or twice in one run
// (one run, counted once in Runs), and equal values whose mean is the value itself.
TEST(AverageTables, GroupsEveryRowByItsWholeKey) {
    const Table a = table("SA", {"Time", "Segment"}, {"V"}, {{60, 2, 0.1}, {0, 1, 0.1}, {60, 1, 0.1}});
    const Table b = table("SA", {"Time", "Segment"}, {"V"}, {{0, 1, 0.1}, {60, 1, 0.1}, {60, 2, 0.1}});
    const Table c = table("SA", {"Time", "Segment"}, {"V"}, {{60, 1, 0.1}, {60, 1, 0.7}, {0, 1, 0.1}});
    Table mean, max, min;
    average_tables({&a, &b, &c}, false, mean, max, min);
    // The expected table with the runs of each key: 3, 3 and 2 (c lacks 60, 2).
    auto with_runs = [](Table t) {
        Column& runs = t.add_column("Runs", Kind::Int);
        for (int64_t n : {3, 3, 2}) runs.push_int(n);
        return t;
    };
    expect_same(mean, with_runs(table("SA", {"Time", "Segment"}, {"V"}, {{0, 1, 0.1}, {60, 1, 0.25}, {60, 2, 0.1}})));
    expect_same(max, with_runs(table("SA", {"Time", "Segment"}, {"V"}, {{0, 1, 0.1}, {60, 1, 0.7}, {60, 2, 0.1}})));
    expect_same(min, with_runs(table("SA", {"Time", "Segment"}, {"V"}, {{0, 1, 0.1}, {60, 1, 0.1}, {60, 2, 0.1}})));
}

}  // namespace
}  // namespace qv
