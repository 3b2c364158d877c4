// Summary workbook over several result stores: gathering rules per table and
// run, the sheets as openpyxl (an independent reader) sees them, and the
// endings that write nothing or keep an earlier file.
#include "reports/summary_workbook.hpp"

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
Table sa(const Rows& rows) { return table("SA", {"Time", "Segment"}, {"Max_Airflow", "Max_Airflow_Time"}, rows); }
constexpr auto& ssp = test::ssp_table;
constexpr auto& tra = test::tra_table;
constexpr auto& sst = test::sst_table;
Table st(const Rows& rows) { return table("ST", {"Time", "Segment", "Sub"}, {"Max_Dry_Bulb"}, rows); }
Table hsa(const Rows& rows) {
    return table("HSA", {"Time", "ZN", "Segment", "Sub"}, {"Morning_Wall_Temp"}, rows);
}

class SummaryTest : public ::testing::Test {
protected:
    // Writes run `stem`'s store beside a notional stem.OUT and returns the store's path.
    std::string store(const std::string& stem, std::vector<Table> tables, const std::string& units = "SI",
                      const Table* form4 = nullptr) {
        DataMap data;
        for (auto& t : tables) data.put(t.name, t);
        Metadata m;
        m.set("file_path", MetaValue{dir_ / (stem + ".OUT")});
        m.set("file_time", MetaValue{std::string("2026-12-15, 02:50:00")});
        m.set("ses_version", MetaValue{units});
        if (form4) m.set("form4_df", MetaValue{*form4});
        EXPECT_TRUE(save_h5_file(data, m));
        return dir_ / (stem + ".h5");
    }

    static RunRecord settings(const std::vector<std::string>& files, std::optional<std::vector<int64_t>> segments,
                              bool fire = false) {
        RunRecord s;
        s.file_type = FileType::Store;
        s.files = files;
        s.outputs = {"Summary"};
        s.segments = std::move(segments);
        s.lookup_fire_data = fire;
        return s;
    }

    // Reads workbooks with openpyxl; the result is keyed by path.
    json dump(const std::vector<std::string>& files) const {
        return test::dump_workbooks("summary_dump.py", dir_ / "dump.json", files);
    }

    std::set<std::string> files_in_dir() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path)) names.insert(e.path().filename().string());
        return names;
    }

    std::string summary_path() const { return dir_ / "Summary.xlsx"; }

    test::ScratchDir dir_;
};

std::vector<int64_t> ints(std::vector<int> v) { return std::vector<int64_t>(v.begin(), v.end()); }

std::vector<std::string> table_names(const SummaryData& d) {
    std::vector<std::string> out;
    for (const auto& t : d.tables) out.push_back(t.name);
    return out;
}

// Each row's key values joined by "_" (run1_12, run1_12_3).
std::vector<std::string> row_keys(const Table& t) {
    std::vector<std::string> out;
    for (size_t r = 0; r < t.rows(); ++r) {
        std::string k = t.index[0].text_at(r);
        for (size_t l = 1; l < t.index.size(); ++l) k += "_" + format_int(int64_t(t.index[l].number(r)));
        out.push_back(k);
    }
    return out;
}

// A column's values as numbers (NaN when missing or absent).
std::vector<double> values(const Table& t, const std::string& col) {
    std::vector<double> out;
    const Column* c = t.col(col);
    for (size_t r = 0; r < t.rows(); ++r) out.push_back(c ? c->number(r) : NaN);
    return out;
}

void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i])) << i;
        else EXPECT_EQ(got[i], want[i]) << i;
    }
}

const json& sheet(const json& book, const std::string& name) {
    for (const auto& s : book["sheets"])
        if (s["name"] == name) return s;
    static const json none;
    ADD_FAILURE() << "no sheet " << name;
    return none;
}

std::vector<std::string> sheet_names(const json& book) {
    std::vector<std::string> out;
    for (const auto& s : book["sheets"]) out.push_back(s["name"]);
    return out;
}

}  // namespace

// The two-store example: segment 12 from SSA and SA of two runs, cell by cell.
TEST_F(SummaryTest, TwoStoreExampleCellByCell) {
    const auto run1 = store("run1", {ssa({{0, 11, 1, 1}, {0, 12, 2, 2}, {60, 11, 3, 3}, {60, 12, 123456.789, 1.25}}),
                                     sa({{60, 11, 7, 8}, {60, 12, 9, 44}})});
    const auto run2 = store("run2", {ssa({{0, 12, 4, 0.5}, {30, 12, -2.5, -0.25}}), sa({{30, 12, 3, 12.5}})});
    RunRecord s = settings({run1, run2}, ints({12}));
    CollectingSink sink;
    const Outcome o = create_excel_summary(s, &sink);
    EXPECT_TRUE(o.is_done()) << o.reason;
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Creating Summary file", "Summary saved to " + summary_path()}));
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"run1.h5", "run2.h5", "Summary.xlsx"}));

    const json book = dump({summary_path()})[summary_path()];
    EXPECT_EQ(sheet_names(book), (std::vector<std::string>{"Segments", "Files_info"}));
    EXPECT_EQ(book["properties"]["title"], "Summary");
    EXPECT_EQ(book["properties"]["subject"], "Summary of SES Outputs");
    EXPECT_EQ(book["properties"]["creator"], "Quenvale 5G");
    EXPECT_EQ(book["properties"]["description"], "Created by Quenvale 5G");

    const json& seg = sheet(book, "Segments");
    EXPECT_EQ(seg["rows"], json::parse(R"([
        ["File_Name", "Segment", "File_Name_Segment", "ID", "Title", "Airflow", "Air_Velocity", "Max_Airflow", "Max_Airflow_Time"],
        ["run1", 12, "run1_12", "60.0_12", "SEG 12", 123456.789, 1.25, 9, 44],
        ["run2", 12, "run2_12", "30.0_12", "SEG 12", -2.5, -0.25, 3, 12.5]])"));
    EXPECT_EQ(seg["autofilter"], "A1:I1");
    EXPECT_TRUE(seg["freeze"].is_null());
    for (const auto& h : seg["header"]) {
        EXPECT_TRUE(h["bold"]);
        EXPECT_EQ(h["fill"], "F07F09");
    }
    // Longest value text or name, plus 2 (the writer stores a little padding).
    const std::vector<int> widths{11, 9, 19, 9, 8, 12, 14, 13, 18};
    ASSERT_EQ(seg["widths"].size(), widths.size());
    for (size_t j = 0; j < widths.size(); ++j) EXPECT_EQ(int(seg["widths"][j].get<double>()), widths[j]) << j;

    const json& info = sheet(book, "Files_info");
    const json expected_info{{"File_Name", "File_Time", "File_Path", "Conversion"},
                             {"run1", "2026-12-15, 02:50:00", dir_ / "run1.out", "SI"},
                             {"run2", "2026-12-15, 02:50:00", dir_ / "run2.out", "SI"}};
    EXPECT_EQ(info["rows"], expected_info);
    EXPECT_EQ(info["autofilter"], "A1:D1");
    EXPECT_EQ(int(info["widths"][2].get<double>()), int((dir_ / "run1.out").size()) + 2);
}

// No segment asked for, trains present: every segment table reports, and only
// the Train and Files_info sheets are written, each run at its own last time.
TEST_F(SummaryTest, EmptySegmentListWithTrains) {
    const std::vector<Table> tables{ssa({{0, 1, 1, 1}}), ssp({{0, 1, 5}}), sa({{0, 1, 1, 1}}),
                                    sst({{0, 1, 1, 20}}), st({{0, 1, 1, 21}}), hsa({{0, 1, 1, 1, 22}})};
    auto with_trains = [&](const Table& trains) {
        auto t = tables;
        t.push_back(trains);
        return t;
    };
    const auto run1 = store("run1", with_trains(tra({{0, 1, 10, 1}, {60, 1, 70, 2}, {60, 2, 5, 3}})));
    const auto run2 = store("run2", with_trains(tra({{0, 3, 1, 1}, {30, 3, 40, 4}})));
    RunRecord s = settings({run1, run2}, std::vector<int64_t>{});
    CollectingSink sink;
    EXPECT_TRUE(create_excel_summary(s, &sink).is_done());
    std::vector<std::string> want{"Creating Summary file"};
    for (int run = 0; run < 2; ++run) {
        for (const char* k : {"SSA", "SSP", "SA"}) want.push_back(std::string("  No requested segments found in ") + k);
        for (const char* k : {"SST", "ST", "HSA"}) want.push_back(std::string("No requested segments found in ") + k);
    }
    want.push_back("Summary saved to " + summary_path());
    EXPECT_EQ(sink.lines, want);

    const json book = dump({summary_path()})[summary_path()];
    EXPECT_EQ(sheet_names(book), (std::vector<std::string>{"Train", "Files_info"}));
    EXPECT_EQ(sheet(book, "Train")["rows"], json::parse(R"([
        ["File_Name", "Train_Number", "File_Name_Train_Number", "Location", "Speed"],
        ["run1", 1, "run1_1", 70, 2], ["run1", 2, "run1_2", 5, 3], ["run2", 3, "run2_3", 40, 4]])"));
}

// Nothing requested is found and there are no trains: no workbook, no saved line.
TEST_F(SummaryTest, NothingFoundWritesNothing) {
    const auto run1 = store("run1", {ssa({{0, 1, 1, 1}}), sst({{0, 1, 1, 20}})});
    RunRecord s = settings({run1}, ints({99}));
    CollectingSink sink;
    EXPECT_TRUE(create_excel_summary(s, &sink).is_skipped());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Creating Summary file", "  No requested segments found in SSA",
                                                    "No requested segments found in SST"}));
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"run1.h5"}));

    RunRecord none = settings({run1}, std::nullopt, false);
    sink.lines.clear();
    EXPECT_TRUE(create_excel_summary(none, &sink).is_skipped());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"No summary options provided."}));
    EXPECT_FALSE(valid_summary_option(none));
    EXPECT_TRUE(valid_summary_option(settings({run1}, std::nullopt, true)));
    EXPECT_TRUE(valid_summary_option(settings({run1}, std::vector<int64_t>{})));
    EXPECT_FALSE(fs::exists(summary_path()));
}

// Row order and alignment: a segment only the second run has, a section with a
// requested segment's number, SA at its own last time, and the level names.
TEST_F(SummaryTest, RowsAlignAcrossTablesAndRuns) {
    const auto run1 = store("run1", {ssa({{0, 2, 1, 1}, {60, 2, 6, 0.6}, {60, 5, 7, 0.7}}),
                                     ssp({{0, 2, 100}, {60, 2, 160}, {60, 3, 163}}), sa({{120, 2, 12, 34}})});
    const auto run2 = store("run2", {ssa({{0, 2, 1, 1}, {90, 2, 9, 0.9}, {90, 4, 4, 0.4}}), sa({{90, 4, 44, 45}})});
    const auto only_ssp = store("run3", {ssa({{10, 9, 1, 1}}), ssp({{10, 4, 40}})});
    CollectingSink sink;
    const SummaryData d = summarize_segment_data(settings({run1, run2}, ints({2, 4, 3})), &sink);
    ASSERT_EQ(table_names(d), (std::vector<std::string>{"Segments"}));
    const Table& t = d.tables[0];
    // run1: SSA's numbers first, then the section only SSP has; run2: 2, 4.
    EXPECT_EQ(row_keys(t), (std::vector<std::string>{"run1_2", "run1_3", "run2_2", "run2_4"}));
    expect_values(values(t, "Airflow"), {6, NaN, 9, 4});
    expect_values(values(t, "Pressure_Change"), {160, 163, NaN, NaN});
    expect_values(values(t, "Max_Airflow"), {12, NaN, NaN, 44});
    EXPECT_EQ(t.index[0].name, "");
    EXPECT_EQ(t.index[1].name, "");  // SSP's Section joined to Segment

    const SummaryData sections = summarize_segment_data(settings({only_ssp}, ints({4})), &sink);
    ASSERT_EQ(sections.tables.size(), 1u);
    EXPECT_EQ(sections.tables[0].index[1].name, "Section");
    const SummaryData segments = summarize_segment_data(settings({run2}, ints({4})), &sink);
    EXPECT_EQ(segments.tables[0].index[1].name, "Segment");

    // On the sheet: "Segment" for the joined level, "Section" for SSP alone.
    RunRecord mixed = settings({run1, only_ssp}, ints({2, 4}));
    ASSERT_TRUE(create_excel_summary(mixed, &sink).is_done());
    const json seg = sheet(dump({summary_path()})[summary_path()], "Segments");
    EXPECT_EQ(seg["rows"][0][1], "Segment");
    EXPECT_EQ(seg["rows"][0][2], "File_Name_Segment");
    EXPECT_EQ(seg["rows"][2][2], "run3_4");
}

// A requested time that a table lacks: the next later time of each table; a
// time past the end: the last time.
TEST_F(SummaryTest, RequestedTimePerTable) {
    const auto run1 = store("run1", {ssa({{0, 2, 1, 1}, {30, 2, 3, 3}, {60, 2, 6, 6}}), sa({{50, 2, 5, 5}, {100, 2, 10, 10}})});
    struct Case {
        double time;
        std::vector<double> airflow, max_airflow;
    };
    for (const Case& c : {Case{20, {3}, {5}}, Case{30, {3}, {5}}, Case{75.5, {6}, {10}}, Case{-1, {6}, {10}},
                          Case{1e9, {6}, {10}}}) {
        RunRecord s = settings({run1}, ints({2}));
        s.summary_time = c.time;
        CollectingSink sink;
        const SummaryData d = summarize_segment_data(s, &sink);
        ASSERT_EQ(d.tables.size(), 1u);
        expect_values(values(d.tables[0], "Airflow"), c.airflow);
        expect_values(values(d.tables[0], "Max_Airflow"), c.max_airflow);
    }
}

// Fire segment from Form 4, sub-segments from SST, ST and HSA (zone dropped),
// and a converted run's Conversion cell beside a run in the same units.
TEST_F(SummaryTest, FireAndSubSegmentSheets) {
    Table form4 = table("form4_df", {"Segment", "Sub"}, {"sensible_heat_rate"}, {});
    form4.index[0] = Column("Segment", Kind::Int);
    form4.index[0].push_int(5);
    form4.index[1] = Column("Sub", Kind::Int);
    form4.index[1].push_int(1);
    form4.columns[0].push_double(1e6);
    const auto run1 = store("run1",
                            {ssa({{60, 2, 6, 0.6}, {60, 5, 50, 5}}), sst({{60, 2, 1, 20}, {60, 2, 2, 21}, {60, 5, 1, 90}}),
                             st({{60, 2, 2, 30}}), hsa({{60, 1, 2, 1, 40}, {60, 1, 2, 3, 41}})},
                            "SI from IP", &form4);
    const auto run2 = store("run2", {ssa({{60, 2, 6, 0.6}})}, "SI", &form4);
    RunRecord s = settings({run1, run2}, ints({2}), true);
    CollectingSink sink;
    ASSERT_TRUE(create_excel_summary(s, &sink).is_done());
    const json book = dump({summary_path()})[summary_path()];
    EXPECT_EQ(sheet_names(book), (std::vector<std::string>{"Segments", "Fire", "Sub_Segments", "Files_info"}));
    EXPECT_EQ(sheet(book, "Fire")["rows"], json::parse(R"([
        ["File_Name", "Segment", "File_Name_Segment", "ID", "Title", "Airflow", "Air_Velocity"],
        ["run1", 5, "run1_5", "60.0_5", "SEG 5", 50, 5]])"));
    EXPECT_EQ(sheet(book, "Sub_Segments")["rows"], json::parse(R"([
        ["File_Name", "Segment", "Sub", "File_Name_Segment_Sub", "Air_Temp", "Max_Dry_Bulb", "Morning_Wall_Temp"],
        ["run1", 2, 1, "run1_2_1", 20, null, 40],
        ["run1", 2, 2, "run1_2_2", 21, 30, null],
        ["run1", 2, 3, "run1_2_3", null, null, 41]])"));
    const json& info = sheet(book, "Files_info")["rows"];
    EXPECT_EQ(info[1][3], "SI from IP");
    EXPECT_EQ(info[2][3], "SI");
}

// A store that is missing or damaged, or a table that cannot be used, is
// reported and left out of every sheet; the rest is still written, but the
// summary fails, so that the run ends with an error instead of a summary that
// looks complete.
TEST_F(SummaryTest, UnreadableStoreAmongReadableOnes) {
    const auto run1 = store("run1", {ssa({{0, 2, 1, 1}})});
    const std::string damaged = dir_ / "damaged.h5";
    std::ofstream(damaged) << "not an HDF5 file";
    const std::string missing = dir_ / "missing.h5";
    const auto run4 = store("run4", {ssa({{0, 2, 4, 4}})});
    CollectingSink sink;
    const RunRecord s = settings({run1, damaged, missing, run4}, ints({2}));
    const SummaryData d = summarize_segment_data(s, &sink);
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[1].rfind("Error processing file " + damaged + ": Failed to read H5 file", 0), 0u) << sink.lines[1];
    EXPECT_EQ(sink.lines[2].rfind("Error processing file " + missing + ": Neither ", 0), 0u) << sink.lines[2];
    ASSERT_EQ(d.files.size(), 2u);
    EXPECT_EQ(d.files[0].file_name, "run1");
    EXPECT_EQ(d.files[1].file_name, "run4");
    EXPECT_EQ(row_keys(d.tables.at(0)), (std::vector<std::string>{"run1_2", "run4_2"}));
    EXPECT_EQ(d.failed_runs, (std::vector<std::string>{damaged, missing}));

    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string reason;
        bool written;
    };
    // An SST without its sub-segment level cannot be used.
    const auto broken_sst = store("run5", {ssa({{0, 2, 5, 5}}), table("SST", {"Time", "Segment"}, {"Air_Temp"}, {{0, 2, 1}})});
    const std::vector<Case> cases{
        {"nothing readable", {missing}, "left out 1 of 1 runs whose store could not be used: " + missing, false},
        {"unreadable stores", {run1, damaged, missing, run4},
         "left out 2 of 4 runs whose store could not be used: " + damaged + ", " + missing, true},
        {"an unusable table", {run1, broken_sst}, "left out tables that could not be used: SST of run5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(summary_path());
        CollectingSink lines;
        const Outcome o = create_excel_summary(settings(c.files, ints({2})), &lines);
        EXPECT_TRUE(o.is_failed());
        EXPECT_EQ(o.reason, c.reason);
        EXPECT_EQ(fs::exists(summary_path()), c.written);
        EXPECT_EQ(lines.lines.back().rfind("Summary saved to ", 0) == 0, c.written) << lines.lines.back();
    }
    const json book = dump({summary_path()})[summary_path()];
    EXPECT_EQ(sheet(book, "Segments")["rows"].size(), 3u);  // run1 and run5, from the last case that wrote
}

// An earlier Summary.xlsx stays byte for byte when it may not be written, and
// when writing fails part-way; no temporary file is left behind.
TEST_F(SummaryTest, EarlierSummaryKeptOnFailure) {
    const auto run1 = store("run1", {ssa({{0, 2, 1, 1}})});
    std::ofstream(summary_path()) << "earlier summary";

    fs::permissions(summary_path(), fs::perms::owner_read);
    RunRecord s = settings({run1}, ints({2}));
    CollectingSink sink;
    EXPECT_TRUE(create_excel_summary(s, &sink).is_failed());
    EXPECT_EQ(sink.lines.back(), "The file " + summary_path() + " cannot be written. Try closing the file.");
    EXPECT_EQ(read_file(summary_path()), "earlier summary");
    fs::permissions(summary_path(), fs::perms::owner_read | fs::perms::owner_write);

    // A sheet wider than a worksheet fails after the first sheet was written.
    SummaryData d = summarize_segment_data(s, &sink);
    Table wide = d.tables.at(0);
    wide.name = "Train";
    for (int j = 0; j < 16400; ++j) wide.columns.emplace_back("c" + std::to_string(j), Kind::Double).push_missing();
    d.tables.push_back(wide);
    EXPECT_THROW(write_summary_workbook(summary_path(), d), Error);
    EXPECT_EQ(read_file(summary_path()), "earlier summary");
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"run1.h5", "Summary.xlsx"}));
}

}  // namespace qv

