// Results workbook: layout, units, colours, values and failure handling, checked
// through openpyxl (an independent reader) run with the system Python.
#include "reports/results_workbook.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "reports/xlsx_book.hpp"
#include "support/scratch_dir.hpp"
#include "support/workbook_dump.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// A fresh folder per test, removed afterwards.
class WorkbookTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_ / name; }

    static qv::Metadata meta(const std::string& file_path, const std::string& units) {
        qv::Metadata m;
        m.set("file_path", qv::MetaValue{file_path});
        m.set("file_time", qv::MetaValue{std::string("2026-12-15, 02:50:00")});
        m.set("ses_version", qv::MetaValue{units});
        return m;
    }

    // The status lines and the outcome of one call.
    struct Ending {
        std::vector<std::string> lines;
        qv::Outcome outcome;
    };

    // Runs create_excel and returns its status lines and outcome.
    static Ending finish(const qv::DataMap& data, const qv::Metadata& m) {
        qv::RunRecord settings;
        qv::CollectingSink sink;
        const qv::Outcome outcome = qv::create_excel(settings, data, m, &sink);
        return {sink.lines, outcome};
    }

    // Runs create_excel and returns the status lines.
    static std::vector<std::string> run(const qv::DataMap& data, const qv::Metadata& m) { return finish(data, m).lines; }

    // Reads workbooks with openpyxl; the result is keyed by path.
    json dump(const std::vector<std::string>& files) const {
        return qv::test::dump_workbooks("xlsx_dump.py", path("dump.json"), files);
    }

    std::set<std::string> files_in_dir() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path)) names.insert(e.path().filename().string());
        return names;
    }

    qv::test::ScratchDir dir_;
};

qv::Column ints(std::string name, std::vector<int64_t> v) {
    qv::Column c(std::move(name), qv::Kind::Int);
    for (auto x : v) c.push_int(x);
    return c;
}
qv::Column dbls(std::string name, std::vector<double> v) {
    qv::Column c(std::move(name), qv::Kind::Double);
    for (auto x : v) c.push_double(x);
    return c;
}
// Texts; the text "<missing>" stands for a missing value.
qv::Column texts(std::string name, std::vector<std::string> v) {
    qv::Column c(std::move(name), qv::Kind::Text);
    for (auto& x : v) {
        if (x == "<missing>") c.push_missing();
        else c.push_text(x);
    }
    return c;
}

// An SSA-like table: two index levels, text and number columns with a missing
// title, a missing number and both infinities.
qv::Table ssa_table() {
    qv::Table t;
    t.name = "SSA";
    t.index = {dbls("Time", {60.0, 60.0, 120.5}), ints("Segment", {101, 102, 101})};
    t.columns = {texts("ID", {"60.0_101", "60.0_102", "120.5_101"}),
                 texts("Title", {"WEST PORTAL", "<missing>", "0123"}),
                 dbls("Airflow", {12.5, qv::NaN, INF}),
                 dbls("Air_Velocity", {1.25, -2.0, -INF})};
    return t;
}

qv::Table sa_table() {
    qv::Table t;
    t.name = "SA";
    t.index = {dbls("Time", {180.0}), ints("Segment", {1})};
    t.columns = {dbls("Max_Airflow", {99.87}), dbls("Max_Airflow_Time", {171.4}), dbls("Heat_Sink", {-3820.5})};
    return t;
}

qv::DataMap data_of(std::vector<qv::Table> tables) {
    qv::DataMap d;
    for (auto& t : tables) d.put(t.name, t);
    return d;
}

const json& sheet(const json& book, const std::string& name) {
    for (const auto& s : book["sheets"]) {
        if (s["name"] == name) return s;
    }
    static const json none;
    ADD_FAILURE() << "no sheet " << name;
    return none;
}

// The value of a cell, or null when the cell is empty.
json val(const json& s, const std::string& cell) {
    return s["cells"].contains(cell) ? s["cells"][cell]["value"] : json();
}

}  // namespace

TEST_F(WorkbookTest, LayoutOfAnIpRun) {
    const auto m = meta(path("tunnel.OUT"), "IP");
    const auto lines = run(data_of({ssa_table(), sa_table()}), m);
    EXPECT_EQ(lines, (std::vector<std::string>{"Creating Excel file tunnel.xlsx", "Created Excel file tunnel.xlsx"}));
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"tunnel.xlsx"}));

    const json all = dump({path("tunnel.xlsx")});
    const json& book = all[path("tunnel.xlsx")];
    ASSERT_EQ(book["sheets"].size(), 2u);
    EXPECT_EQ(book["sheets"][0]["name"], "SSA");
    EXPECT_EQ(book["sheets"][1]["name"], "SA");
    EXPECT_EQ(book["properties"]["title"], "tunnel.OUT");
    EXPECT_EQ(book["properties"]["subject"], "SES Output in Quenvale Format");
    EXPECT_EQ(book["properties"]["creator"], "Quenvale 5G");
    EXPECT_EQ(book["properties"]["description"], "Created by Quenvale 5G");

    const json& s = sheet(book, "SSA");
    const json& c = s["cells"];
    // Title block: bold labels in column A, plain values in column B.
    const std::vector<std::pair<std::string, std::string>> block{
        {"File Name:", "tunnel.OUT"},
        {"File Time:", "2026-12-15, 02:50:00"},
        {"Data:", "Second-by-second Aerodynamic Data (SSA)"},
        {"Units:", "IP"}};
    for (size_t r = 0; r < block.size(); ++r) {
        const std::string row = std::to_string(r + 1);
        EXPECT_EQ(val(s, "A" + row), block[r].first);
        EXPECT_TRUE(c["A" + row]["bold"]);
        EXPECT_EQ(val(s, "B" + row), block[r].second);
    }
    // Units row: nothing over the index columns, ID and Title; centred labels.
    EXPECT_EQ(val(s, "C4"), json());
    EXPECT_EQ(val(s, "D4"), json());
    EXPECT_EQ(val(s, "E4"), "kcfm");
    EXPECT_EQ(val(s, "F4"), "fpm");
    EXPECT_EQ(c["E4"]["halign"], "center");
    // Header row: index names in the index-header format, column names as text,
    // and the row format that colours the whole row.
    const std::vector<std::string> header{"Time", "Segment", "ID", "Title", "Airflow", "Air_Velocity"};
    for (size_t j = 0; j < header.size(); ++j) EXPECT_EQ(val(s, std::string(1, char('A' + j)) + "5"), header[j]);
    for (const char* cell : {"A5", "B5"}) {
        EXPECT_TRUE(c[cell]["bold"]);
        EXPECT_EQ(c[cell]["fill"], "F07F09");
    }
    ASSERT_TRUE(s["rows"].contains("5"));
    EXPECT_TRUE(s["rows"]["5"]["bold"]);
    EXPECT_EQ(s["rows"]["5"]["fill"], "F07F09");
    // Index columns A:B carry the bold column format.
    ASSERT_EQ(s["columns"].size(), 1u);
    EXPECT_EQ(s["columns"][0]["min"], 1);
    EXPECT_EQ(s["columns"][0]["max"], 2);
    EXPECT_TRUE(s["columns"][0]["look"]["bold"]);
    EXPECT_EQ(s["freeze"], "C6");
    EXPECT_EQ(s["autofilter"], "A5:F5");
    EXPECT_EQ(s["max_row"], 8);

    // Index cells: bold, thin border all round, centred, top-aligned, values repeated.
    EXPECT_EQ(val(s, "A6"), 60);
    EXPECT_EQ(val(s, "A7"), 60);
    EXPECT_EQ(val(s, "A8"), 120.5);
    EXPECT_EQ(val(s, "B7"), 102);
    EXPECT_TRUE(c["A6"]["bold"]);
    EXPECT_EQ(c["B6"]["border"], (json{"thin", "thin", "thin", "thin"}));
    EXPECT_EQ(c["B6"]["halign"], "center");
    EXPECT_EQ(c["B6"]["valign"], "top");
    // Values: text stays text even when it looks like a number, missing values
    // are empty cells, infinities are texts.
    EXPECT_EQ(val(s, "C6"), "60.0_101");
    EXPECT_EQ(val(s, "D8"), "0123");
    EXPECT_EQ(c["D8"]["type"], "s");
    EXPECT_EQ(val(s, "D7"), json());
    EXPECT_EQ(val(s, "E6"), 12.5);
    EXPECT_EQ(c["E6"]["type"], "n");
    EXPECT_EQ(val(s, "E7"), json());
    EXPECT_EQ(val(s, "E8"), "inf");
    EXPECT_EQ(val(s, "F8"), "-inf");
    EXPECT_EQ(val(s, "F7"), -2);
    EXPECT_FALSE(c["E6"]["bold"]);

    const json& sa = sheet(book, "SA");
    EXPECT_EQ(val(sa, "B3"), "Summary of Aerodynamic Data (SA)");
    EXPECT_EQ(val(sa, "C4"), "kcfm");
    EXPECT_EQ(val(sa, "D4"), "second");
    EXPECT_EQ(val(sa, "E4"), "Btu/h");
    EXPECT_EQ(sa["autofilter"], "A5:E5");
}

// Units label -> B4, header colour, unit labels; a converted run keeps the stem's name.
TEST_F(WorkbookTest, UnitsLabelChoosesLabelsAndColour) {
    struct Case {
        std::string units, colour, airflow, time, temp;
    };
    const std::vector<Case> cases{
        {"IP", "F07F09", "kcfm", "second", "\xC2\xB0" "F"},
        {"SI", "F07F09", "m^3/s", "seconds", "\xC2\xB0" "C"},
        {"SI from IP", "4BACC6", "m^3/s", "seconds", "\xC2\xB0" "C"},
        {"IP from SI", "8064A2", "kcfm", "second", "\xC2\xB0" "F"},
    };
    std::vector<std::string> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string stem = "run" + std::to_string(i);
        qv::Table t;
        t.name = "ST";
        t.index = {dbls("Time", {180.0}), ints("Segment", {1}), ints("Sub", {1})};
        t.columns = {dbls("Max_Airflow", {1.0}), dbls("Max_Dry_Bulb_Time", {2.0}), dbls("Average_Dry_Bulb_QV", {3.0})};
        run(data_of({t}), meta(path(stem + ".OUT"), cases[i].units));
        files.push_back(path(stem + ".xlsx"));
        EXPECT_EQ(qv::header_colour(cases[i].units), "#" + cases[i].colour);
    }
    const json all = dump(files);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].units);
        const json& s = sheet(all[files[i]], "ST");
        EXPECT_EQ(val(s, "B4"), cases[i].units);
        EXPECT_EQ(val(s, "D4"), cases[i].airflow);
        EXPECT_EQ(val(s, "E4"), cases[i].time);
        EXPECT_EQ(val(s, "F4"), cases[i].temp);
        EXPECT_EQ(s["cells"]["A5"]["fill"], cases[i].colour);
        EXPECT_EQ(s["rows"]["5"]["fill"], cases[i].colour);
        EXPECT_EQ(s["freeze"], "D6");
        EXPECT_EQ(s["autofilter"], "A5:F5");
    }
}

// Long titles by the first three characters of the sheet name.
TEST_F(WorkbookTest, LongTitleBySheetName) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"SST", "Second-by-second Thermodynamic data (SST)"},
        {"SSP", "Second-by-second Section Preassure Change Data (SSP)"},
        {"TRA", "Second-by-second Train Data (TRA)"},
        {"ST", "Summary of Thermodynamic Data (ST)"},
        {"PER", "Percentage of Time Temperature is Above (PER)"},
        {"TES", "Train Energy Summary (TES)"},
        {"HSA", "Heat Sink Analysis (for uncontrolled zones) (HSA)"},
        {"ECS", "Environmental Control System Load Estimates (ECS)"},
        {"SST-RT1", "Second-by-second Thermodynamic data (SST)"},
        {"SA-RT2", "Summary of Aerodynamic Data (SA)"},
        {"ST-RT1", "Summary of Thermodynamic Data (ST)"},
        {"STX", "From worksheet name"},
        {"Averages", "From worksheet name"},
        {"S", "From worksheet name"},
    };
    qv::DataMap d;
    for (const auto& [name, title] : cases) {
        qv::Table t;
        t.name = name;
        t.index = {dbls("Time", {0.0})};
        t.columns = {dbls("Value", {1.0})};
        d.tables.push_back(t);
    }
    run(d, meta(path("names.OUT"), "SI"));
    const json all = dump({path("names.xlsx")});
    const json& book = all[path("names.xlsx")];
    ASSERT_EQ(book["sheets"].size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(book["sheets"][i]["name"], cases[i].first);
        EXPECT_EQ(val(book["sheets"][i], "B3"), cases[i].second) << cases[i].first;
        // One index level: column B is the first value column; its name has no unit.
        EXPECT_EQ(val(book["sheets"][i], "B4"), "SI");
        EXPECT_EQ(val(book["sheets"][i], "B5"), "Value");
        EXPECT_EQ(book["sheets"][i]["freeze"], "B6");
    }
}

// A table with index levels only: coloured index names, filter over the index
// columns, no units and no row format.
TEST_F(WorkbookTest, TableWithoutValueColumns) {
    qv::Table t;
    t.name = "TES";
    t.index = {dbls("Time", {180.0, 180.0}), ints("Energy_Sector", {1, 2})};
    run(data_of({t}), meta(path("bare.OUT"), "IP"));
    const json all = dump({path("bare.xlsx")});
    const json& s = sheet(all[path("bare.xlsx")], "TES");
    EXPECT_EQ(val(s, "A5"), "Time");
    EXPECT_EQ(val(s, "B5"), "Energy_Sector");
    EXPECT_EQ(s["cells"]["B5"]["fill"], "F07F09");
    EXPECT_EQ(s["autofilter"], "A5:B5");
    EXPECT_EQ(s["freeze"], "C6");
    EXPECT_FALSE(s["rows"].contains("5"));
    EXPECT_FALSE(s["cells"].contains("C4"));
    EXPECT_FALSE(s["cells"].contains("C5"));
    EXPECT_EQ(val(s, "B7"), 2);
}

// A target that cannot be written is left exactly as it was.
TEST_F(WorkbookTest, UnwritableTargetIsLeftAlone) {
    const std::string target = path("held.xlsx");
    { std::ofstream(target) << "earlier workbook"; }
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto lines = run(data_of({ssa_table()}), meta(path("held.OUT"), "SI"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error: Cannot write to " + target +
                            ". File may be open in another program. Please close it and try again.");
    EXPECT_EQ(lines[1], "The file " + target + " cannot be written. Try closing the file.");
    EXPECT_EQ(qv::read_file(target), "earlier workbook");
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"held.xlsx"}));

    const std::string missing = path("no_such_folder/run.OUT");
    const auto lines2 = run(data_of({ssa_table()}), meta(missing, "SI"));
    ASSERT_EQ(lines2.size(), 2u);
    EXPECT_EQ(lines2[0], "Error: Directory " + path("no_such_folder") + " does not exist.");
    EXPECT_EQ(lines2[1], "The file " + path("no_such_folder/run.xlsx") + " cannot be written. Try closing the file.");
    EXPECT_FALSE(fs::exists(path("no_such_folder")));
}

// An earlier workbook is replaced as a whole; no scratch file stays behind.
TEST_F(WorkbookTest, ReplacesEarlierWorkbook) {
    const std::string target = path("again.xlsx");
    { std::ofstream(target) << "not a workbook"; }
    run(data_of({sa_table()}), meta(path("again.OUT"), "SI from IP"));
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"again.xlsx"}));
    const json all = dump({target});
    EXPECT_EQ(val(sheet(all[target], "SA"), "B4"), "SI from IP");
}

namespace {

// A table one row longer than fits below a sheet's header.
qv::Table too_long_table() {
    qv::Table big;
    big.name = "SST";
    qv::Column time("Time", qv::Kind::Double);
    const size_t rows = qv::xlsx::MAX_ROWS - 5 + 1;
    time.dbls.assign(rows, 0.0);
    big.index = {std::move(time)};
    big.columns = {dbls("Air_Temp", {})};
    big.columns[0].dbls.assign(rows, 20.0);
    return big;
}

}  // namespace

// A table longer than a sheet allows: the error line, the sheets before it are
// kept, later ones and the properties are not written, and the file still appears.
TEST_F(WorkbookTest, TooManyRowsKeepsEarlierSheets) {
    const auto lines = run(data_of({sa_table(), too_long_table(), ssa_table()}), meta(path("long.OUT"), "SI"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Creating Excel file long.xlsx",
                         "ERROR creating Excel file long.xlsx in MEMORY before writing. Contact the Quenvale issue "
                         "tracker for this strange error.",
                         "Created Excel file long.xlsx"}));
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"long.xlsx"}));
    const json all = dump({path("long.xlsx")});
    const json& book = all[path("long.xlsx")];
    ASSERT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["name"], "SA");
    EXPECT_NE(book["properties"]["subject"], "SES Output in Quenvale Format");
}

// When the new file cannot be created beside the target (here: the scratch
// name beside a 250-character name is too long for the file system), the
// writing error is reported and the earlier workbook stays as it was.
TEST_F(WorkbookTest, FileThatCannotBeCreatedLeavesTargetAlone) {
    const std::string stem(245, 'r');
    const std::string target = path(stem + ".xlsx");
    { std::ofstream(target) << "earlier workbook"; }
    const auto lines = run(data_of({sa_table()}), meta(path(stem + ".OUT"), "SI"));
    EXPECT_EQ(lines, (std::vector<std::string>{"Creating Excel file " + stem + ".xlsx",
                                               "ERROR writing Excel file " + stem +
                                                   ".xlsx. Try closing file and process again."}));
    EXPECT_EQ(qv::read_file(target), "earlier workbook");
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{stem + ".xlsx"}));
}

// Under a decimal-comma locale numbers and the file's own settings keep the
// full stop, so the workbook stays readable.
TEST_F(WorkbookTest, DecimalCommaLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    bool found = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            found = true;
            break;
        }
    }
    if (!found) GTEST_SKIP() << "no decimal-comma locale installed";
    run(data_of({ssa_table()}), meta(path("comma.OUT"), "SI"));
    std::setlocale(LC_ALL, before.c_str());
    const json all = dump({path("comma.xlsx")});
    const json& s = sheet(all[path("comma.xlsx")], "SSA");
    EXPECT_EQ(val(s, "A8"), 120.5);
    EXPECT_EQ(val(s, "E6"), 12.5);
    EXPECT_EQ(val(s, "F6"), 1.25);
}

TEST_F(WorkbookTest, MetadataWithoutFilePathFails) {
    qv::Metadata m;
    m.set("ses_version", qv::MetaValue{std::string("SI")});
    qv::RunRecord settings;
    qv::CollectingSink sink;
    EXPECT_THROW(qv::create_excel(settings, data_of({sa_table()}), m, &sink), qv::Error);
    EXPECT_TRUE(sink.lines.empty());
}

// How each ending of the workbook stage is reported: the outcome, the sheets
// that reach the file, and never a "Created" line without a failure line before it.
TEST_F(WorkbookTest, OutcomeOfEachEnding) {
    struct Case {
        std::string label, stem;
        std::vector<qv::Table> tables;
        qv::StageState state;
        std::vector<std::string> sheets;  // of the written workbook; empty: none written
        bool earlier_file_kept;           // a file already at the target stays as it was
    };
    const std::string long_stem(245, 'r');  // its scratch name is too long to create
    const std::vector<Case> cases{
        {"good run", "good", {sa_table(), ssa_table()}, qv::StageState::Done, {"SA", "SSA"}, false},
        {"read-only target", "held", {sa_table()}, qv::StageState::Failed, {}, true},
        {"too-long table", "long", {sa_table(), too_long_table(), ssa_table()}, qv::StageState::Failed, {"SA"}, false},
        {"file cannot be created", long_stem, {sa_table()}, qv::StageState::Failed, {}, true},
    };
    std::vector<std::string> written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string target = path(c.stem + ".xlsx");
        if (c.earlier_file_kept) std::ofstream(target) << "earlier workbook";
        if (c.label == "read-only target") fs::permissions(target, fs::perms::owner_read);
        const Ending e = finish(data_of(c.tables), meta(path(c.stem + ".OUT"), "SI"));

        EXPECT_STREQ(qv::state_name(e.outcome.state), qv::state_name(c.state)) << e.outcome.reason;
        EXPECT_EQ(e.outcome.is_failed(), !e.outcome.reason.empty());
        bool failure_reported = false, created_reported = false;
        for (const auto& line : e.lines) {
            if (line.rfind("ERROR", 0) == 0 || line.rfind("Error", 0) == 0) failure_reported = true;
            if (line.rfind("Created Excel file", 0) == 0) {
                created_reported = true;
                EXPECT_EQ(failure_reported, c.state == qv::StageState::Failed) << line;
            }
        }
        EXPECT_EQ(created_reported, !c.sheets.empty());
        if (c.earlier_file_kept) {
            EXPECT_EQ(qv::read_file(target), "earlier workbook");
        }
        if (!c.sheets.empty()) written.push_back(target);
    }
    const json all = dump(written);
    for (const Case& c : cases) {
        if (c.sheets.empty()) continue;
        SCOPED_TRACE(c.label);
        std::vector<std::string> names;
        for (const auto& sh : all[path(c.stem + ".xlsx")]["sheets"]) names.push_back(sh["name"]);
        EXPECT_EQ(names, c.sheets);
    }
}

// The writer as the route and average workbooks call it: a path of their own,
// tables of their own and a title block that no run metadata holds.
TEST_F(WorkbookTest, WriterTakesPathTablesAndTitle) {
    qv::Table route = sa_table();
    route.name = "SA-RT2";
    const std::string target = path("Mean of run01 and 3 others.xlsx");
    const qv::TitleBlock title{"Mean of run01 and 3 others.h5", "2026-12-14, 23:10:05", "IP from SI", ""};
    qv::CollectingSink sink;
    const qv::Outcome outcome = qv::write_results_workbook(target, data_of({route, sa_table()}), title, &sink);
    EXPECT_TRUE(outcome.is_done()) << outcome.reason;
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Creating Excel file Mean of run01 and 3 others.xlsx",
                                                    "Created Excel file Mean of run01 and 3 others.xlsx"}));
    EXPECT_EQ(files_in_dir(), (std::set<std::string>{"Mean of run01 and 3 others.xlsx"}));

    const json all = dump({target});
    const json& book = all[target];
    EXPECT_EQ(book["properties"]["title"], "Mean of run01 and 3 others.h5");
    ASSERT_EQ(book["sheets"].size(), 2u);
    for (const auto& [name, long_title] : std::vector<std::pair<std::string, std::string>>{
             {"SA-RT2", "Summary of Aerodynamic Data (SA)"}, {"SA", "Summary of Aerodynamic Data (SA)"}}) {
        SCOPED_TRACE(name);
        const json& s = sheet(book, name);
        EXPECT_EQ(val(s, "A1"), "File Name:");
        EXPECT_EQ(val(s, "B1"), "Mean of run01 and 3 others.h5");
        EXPECT_EQ(val(s, "B2"), "2026-12-14, 23:10:05");
        EXPECT_EQ(val(s, "B3"), long_title);
        EXPECT_EQ(val(s, "A4"), "Units:");
        EXPECT_EQ(val(s, "B4"), "IP from SI");
        EXPECT_EQ(val(s, "C4"), "kcfm");
        EXPECT_EQ(s["cells"]["A5"]["fill"], "8064A2");
    }
}

// The sheet refuses what the writer would drop or misplace: cells outside the
// grid, and rows above one already streamed out.
TEST_F(WorkbookTest, SheetRefusesCellsItCannotPlace) {
    qv::xlsx::Book book(path("sheet.xlsx"));
    qv::xlsx::Sheet ws = book.add_sheet("Data");
    EXPECT_THROW(book.add_sheet("Data"), qv::Error);
    EXPECT_THROW(ws.write_text(0, qv::xlsx::MAX_COLS, "x"), qv::Error);
    EXPECT_THROW(ws.write_number(qv::xlsx::MAX_ROWS, 0, 1.0), qv::Error);
    EXPECT_THROW(ws.freeze_panes(qv::xlsx::MAX_ROWS, 0), qv::Error);
    ws.write_number(7, 0, 1.0);
    try {
        ws.write_text(2, 1, "late");
        ADD_FAILURE() << "a row above a streamed row was accepted";
    } catch (const qv::Error& e) {
        EXPECT_NE(std::string(e.what()).find("B3"), std::string::npos) << e.what();
    }
    EXPECT_EQ(book.close(), qv::xlsx::CloseResult::Written);
}
