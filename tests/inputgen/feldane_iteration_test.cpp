// Iterations: input files that differ from the base text in the cells of the Iteration sheet.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.hpp"
#include "inputgen/feldane.hpp"
#include "inputgen/feldane_translator.hpp"
#include "feldane_book.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

using testing::V;
namespace fs = std::filesystem;

// The result is sheet, row and column, the last two counted from 0: AB12 gives row 11 and column
// 26 + 1 = 27. Dollar signs and quotes around the sheet name make no difference, and column
// letters may be lower case. XFD1048576 is the last cell of a sheet.
TEST(FeldaneIteration, References) {
    using R = std::tuple<std::string, long, long>;
    // An empty expected value means that the text names no single cell, because the sheet
    // separator, the column or the row is missing.
    struct Case { const char* text; std::optional<R> expected; };
    const Case cases[] = {
        {"='F03'!$AB$12", R{"F03", 11, 27}},
        {"=F03!AB12", R{"F03", 11, 27}},
        {"='F03'!AB$12", R{"F03", 11, 27}},
        {"=F01!$D39", R{"F01", 38, 3}},
        {"='F 09'!$xfd$1048576", R{"F 09", 1048575, 16383}},
        {"=F01", std::nullopt},
        {"=F01!39", std::nullopt},
        {"=F01!D", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_iteration_reference(c.text), c.expected);
    }
}

// The element index is the line number in the input file. A last line without a line end is still
// returned, since the end of the text then stands in for it.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Puts a line end after every line, the last one included, so that the file comparisons also check
// how the file ends.
std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& line : lines) s += line + "\n";
    return s;
}

// It has 67 characters and the title field takes 60, so the written title stops after the comma.
const std::string kLongTitle = "Iterated segment title that is longer than sixty characters, surely";

// The test workbook with an Iteration sheet: five varied cells, three iterations.
testing::TestBook iteration_book() {
    auto b = testing::feldane_book();
    // Clears E5 to I5, so the line keeps only B5 to D5. A value put into H5 later lands beyond the
    // end of the base line and forces the gap to be filled with blanks.
    b.row("F07D", "E5", {V(), V(), V(), V(), V()});  // the 7D line ends after its third entry
    // Headings that hold no reference, and empty ones, must leave their columns out. The seventh
    // heading is a formula whose result is the reference text.
    b.row("Iteration", "A3", {"Number", "File Name", "='F03'!$D$5", "=F01!D39", "not a reference", V(),
                              V::formula_str("=\"=F07D!$H$5\"", "=F07D!$H$5"), "=F03!E5"});
    // The rows cover the cases of the table: a full row, a row without a file name that makes no
    // file, a row whose last cells are empty, and a row with a number as its file name, which
    // becomes 3.inp.
    b.row("Iteration", "A6", {1, "iter_a", kLongTitle, 7, "ignored", "ignored", 99, 10});
    b.row("Iteration", "A7", {2, V(), "no file name"});
    b.row("Iteration", "A8", {3, "iter_b", "Short"});
    b.row("Iteration", "A9", {4, 3, V(), V(), V(), V(), 0.5, "text"});
    return b;
}

// Collects the notices of a test in place of the default output. The notifier holds a pointer to
// this object, so the destructor must take it out again. Later tests also rely on that, because
// the console notice appears only when no notifier is set.
struct Notices {
    std::vector<std::pair<std::string, std::string>> seen;
    Notices() {
        set_iteration_notifier([this](const std::string& t, const std::string& s) { seen.emplace_back(t, s); });
    }
    ~Notices() { set_iteration_notifier(nullptr); }
};

TEST(FeldaneIteration, FilesDifferOnlyInTheVariedCells) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    const std::string book = dir + "/Feldane.xlsm";
    iteration_book().save(book);
    const std::string out = dir + "/out";
    fs::create_directories(out);
    Notices notices;
    create_iterations_from_feldane(book, out, "SI");
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_EQ(notices.seen[0], std::make_pair(std::string("Iterations Created"), std::string("3 iterations are created")));

    // Built from the same workbook, the base text gives the lines that every iteration file must
    // keep.
    Feldane base(book, out, "SI");
    base.create_map_df();
    const auto base_lines = split_lines(base.base_string);
    const size_t title = 16, form_1d = 7, form_3a = 17;
    const auto form_7d = size_t(base.map_df.at({"F07D", 4, 7}).input_line);
    // These checks tie the fixed line numbers to the forms they stand for, so a shifted layout
    // stops here and not in a confusing file comparison.
    ASSERT_EQ(base_lines[title], "101.      1.        Westbound running tunnel from portal");
    ASSERT_EQ(base_lines[form_1d], "3.        4.        1.        1.        0.        1.        1.");
    ASSERT_EQ(base_lines[form_7d], "1.        2.        3.");
    ASSERT_EQ(base_lines[form_3a], "250.      30.5      22.1      0.02      0.5");

    auto a = base_lines;
    a[title] = "101.      1.        " + kLongTitle.substr(0, 60);
    a[form_1d] = "3.        4.        1.        1.        0.        7.        1.";
    // H5 is entry 6 and starts at column 60. The base line is 22 characters long, so 38 blanks
    // lead up to it, and the value is padded to its ten columns.
    a[form_7d] = "1.        2.        3." + std::string(38, ' ') + "99.       ";
    a[form_3a] = "10.       30.5      22.1      0.02      0.5";
    auto b = base_lines;  // empty cells write blank entries
    b[title] = "101.      1.        Short" + std::string(55, ' ');
    b[form_1d] = "3.        4.        1.        1.        0.                  1.";
    b[form_7d] = "1.        2.        3." + std::string(48, ' ');
    b[form_3a] = "          30.5      22.1      0.02      0.5";
    // The third file is like the second where its cells are empty too, so it starts from b.
    auto c = b;
    c[title] = "101.      1.        " + std::string(60, ' ');  // a number is no title
    c[form_7d] = "1.        2.        3." + std::string(38, ' ') + "0.5       ";
    c[form_3a] = "text      30.5      22.1      0.02      0.5";

    EXPECT_EQ(read_file(out + "/iter_a.inp"), join(a));  // the last line ends with a line end too
    EXPECT_EQ(read_file(out + "/iter_b.inp"), join(b));
    EXPECT_EQ(read_file(out + "/3.inp"), join(c));
    // Three files for four table rows: the row without a file name leaves nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
}

TEST(FeldaneIteration, ValuesAreWrittenUnconverted) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    const std::string book = dir + "/Feldane.xlsm";
    auto b = testing::feldane_book();
    b.row("Iteration", "B3", {"File Name", "=F01!$D$39", "='F03'!E5"});
    // 10 is put into a count and into a length. The length shows the difference, since a converted
    // 10 would come out as 32.808.
    b.row("Iteration", "B6", {"run", 10, 10});
    b.save(book);
    Feldane f(book, dir, "SI_TO_IP");
    ::testing::internal::CaptureStderr();
    auto written = f.create_iterations("Iteration");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("WARNING -  Iteration values are written unconverted: give them in the units of the input "
                       "file (IP), not in those of the workbook\n"),
              std::string::npos) << log;
    // One warning for the whole table, although two cells are varied.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(fs::path(written[0]), fs::path(dir) / "run.inp");
    auto lines = split_lines(read_file(written[0]));
    // Form 1D in the IP layout: the heat source count sits after the inserted 0; no 1H line.
    EXPECT_EQ(lines[7], "3.        4.        1.        1.        0.        0.        10.       1.");
    EXPECT_EQ(lines[16], "10.       328.3     72.507    0.02      0.5");
    EXPECT_EQ(split_lines(f.base_string)[16], "820.21    328.3     72.507    0.02      0.5");

    // Without conversion there is nothing to warn about.
    Feldane same(book, dir, "SI");
    ::testing::internal::CaptureStderr();
    same.create_iterations("Iteration");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Far cells on a form sheet and on the Iteration sheet cost nothing; rows of the table that
// hold nothing at all are passed over without a warning.
TEST(FeldaneIteration, FarCellsAndEmptyRows) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto b = testing::feldane_book();
    // The last possible cell of a sheet. Work done for every cell up to it would make this test
    // take far too long.
    b.set("F03", "XFD1048576", "far away");
    b.row("Iteration", "B3", {"File Name", "=F01!$D$39"}).set("Iteration", "XFD3", "a far note");
    // The table runs from row 6 to the last row of the sheet, and the row after the long gap must
    // still give its file.
    b.row("Iteration", "B6", {"near", 5}).row("Iteration", "B1048576", {"far", 6});
    b.save(dir + "/Feldane.xlsm");
    Feldane f(dir + "/Feldane.xlsm", dir, "SI");
    ::testing::internal::CaptureStderr();
    auto written = f.create_iterations("Iteration");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(split_lines(read_file(dir + "/near.inp"))[7], "3.        4.        1.        1.        0.        5.        1.");
    EXPECT_EQ(split_lines(read_file(dir + "/far.inp"))[7], "3.        4.        1.        1.        0.        6.        1.");
}

TEST(FeldaneIteration, BadTablesStopBeforeAnyFileIsWritten) {
    struct Case { const char* what; std::vector<V> header; std::vector<V> row; std::string message; };
    const std::vector<Case> cases = {
        {"cell no builder read", {"File Name", "=F03!D5", "='F14C'!B4"}, {"x", "t", 1}, "no line of the input file"},
        {"unknown sheet", {"File Name", "='Nope'!B4"}, {"x", 1}, "does not have"},
        {"no cell", {"File Name", "=F03!$D"}, {"x", 1}, "does not name"},
        {"folder in file name", {"File Name", "=F03!D5"}, {"../x", "t"}, "../x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir scratch;
        auto dir = scratch.root();
        auto b = testing::feldane_book();
        // Starts at 1 because 'A' + 1 is column B, where the file names are. Column A stays empty.
        int col = 1;
        for (const auto& v : c.header) b.set("Iteration", std::string(1, char('A' + col++)) + "3", v);
        // A valid row stands before the bad one. If files were written while the table was still
        // being checked, first.inp would be left in the folder.
        b.row("Iteration", "B6", {"first", "ok"});
        col = 1;
        for (const auto& v : c.row) b.set("Iteration", std::string(1, char('A' + col++)) + "7", v);
        b.save(dir + "/Feldane.xlsm");
        // The output has a folder of its own, apart from the workbook, so that it can be tested
        // for being empty.
        fs::create_directories(dir + "/out");
        Notices notices;
        try {
            create_iterations_from_feldane(dir + "/Feldane.xlsm", dir + "/out", "SI");
            // ADD_FAILURE records the failure without throwing, so the checks after the catch
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(dir + "/out"));
        EXPECT_TRUE(notices.seen.empty());
    }
}

TEST(FeldaneIteration, EmptyTableAndConsoleNotice) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto b = testing::feldane_book();
    // Headings without any rows are a valid table: no file is made and the notice reports 0.
    b.row("Iteration", "A3", {"Number", "File Name", "=F03!D5"});
    b.save(dir + "/Feldane.xlsm");
    ::testing::internal::CaptureStdout();
    create_iterations_from_feldane(dir + "/Feldane.xlsm", dir, "SI");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "0 iterations are created\n");

    // A workbook with no Iteration sheet at all is an error, unlike an empty table.
    b.drop("Iteration");
    b.save(dir + "/Feldane.xlsm");
    EXPECT_THROW(create_iterations_from_feldane(dir + "/Feldane.xlsm", dir, "SI"), std::exception);
}

TEST(FeldaneIteration, UnwritableFolderStopsAtTheFile) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    iteration_book().save(dir + "/Feldane.xlsm");
    Notices notices;
    // The table itself is valid, so the error comes from writing into a folder that does not
    // exist. The notice of success must then stay away.
    EXPECT_THROW(create_iterations_from_feldane(dir + "/Feldane.xlsm", dir + "/no/such/folder", "SI"), std::exception);
    EXPECT_TRUE(notices.seen.empty());
}

}  // namespace
}  // namespace qv
