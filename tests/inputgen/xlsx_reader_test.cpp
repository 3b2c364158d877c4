// The workbook reader: cell kinds, grid shape, sheet lookup and damaged packages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "inputgen/xlsx_reader.hpp"
#include "test_book.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

using testing::V;

// Runs the action and returns the message of an Error. Other exception types pass through and fail
// the test, and the fixed text for no error matches none of the expected messages.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(XlsxReader, CellKindsFromWrittenWorkbook) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    for (bool constant_memory : {false, true}) {  // shared strings, then inline strings
        SCOPED_TRACE(constant_memory ? "inline strings" : "shared strings");
        std::string path = dir + (constant_memory ? "/inline.xlsm" : "/shared.xlsm");
        testing::TestBook book;
        // A sheet ahead of the one read, so that a lookup by position instead of by name would
        // show.
        book.sheet("First").set("First", "A1", "ignored");
        book.row("Data", "A1", {1, 2.5, "text", V::formula_num("=1+2", 3), V::formula_str("=\"a\"&\"b\"", "ab")})
            .row("Data", "B3", {V::boolean(true), V::boolean(false), -0.125, "  padded  "})
            .set("Data", "G5", "Ünïcödé text")
            .set("Data", "A7", "last row");
        book.save(path, constant_memory);

        XlsxWorkbook wb(path);
        EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"First", "Data"}));
        Sheet s = wb.read_sheet("Data");
        EXPECT_EQ(s.name, "Data");
        ASSERT_EQ(s.row_count(), 7u);  // rows end at the last row holding anything
        EXPECT_EQ(s.column_count(), 7u);  // the rightmost cell (G) sets the width
        EXPECT_EQ(s.at(0, 0), Cell::make_number(1));
        EXPECT_EQ(s.at(0, 1), Cell::make_number(2.5));
        EXPECT_EQ(s.at(0, 2), Cell::make_text("text"));
        // Formula cells read as their stored results, 3 here and "ab" in the next check, not as
        // the formula text.
        EXPECT_EQ(s.at(0, 3), Cell::make_number(3));
        EXPECT_EQ(s.at(0, 4), Cell::make_text("ab"));
        EXPECT_TRUE(s.at(0, 5).empty());
        EXPECT_TRUE(s.at(1, 0).empty());  // a whole empty row inside the grid
        EXPECT_EQ(s.at(2, 1), Cell::make_bool(true));
        EXPECT_EQ(s.at(2, 2), Cell::make_bool(false));
        EXPECT_EQ(s.at(2, 3), Cell::make_number(-0.125));
        EXPECT_EQ(s.at(2, 4), Cell::make_text("  padded  "));
        EXPECT_EQ(s.at(4, 6), Cell::make_text("Ünïcödé text"));
        EXPECT_EQ(s.at(6, 0), Cell::make_text("last row"));
        EXPECT_TRUE(s.at(100, 100).empty());  // outside the grid reads as empty
    }
}

TEST(XlsxReader, HandMadePartsRichTextErrorsAndRelativeTargets) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    std::string path = dir + "/parts.xlsx";
    // Rows and cells without "r" follow on from the previous ones; prefixed element names;
    // a formula with a stored boolean and one with a stored error; an inline rich string;
    // a styled cell without a value; escaped control characters.
    std::string data =
        R"(<x:row r="2"><x:c r="B2" t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c>)"
        R"(<x:c t="b"><x:f>1=1</x:f><x:v>1</x:v></x:c><x:c t="e"><x:f>1/0</x:f><x:v>#DIV/0!</x:v></x:c></x:row>)"
        R"(<x:row><x:c r="A3" t="inlineStr"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t xml:space="preserve">line </x:t></x:r></x:is></x:c>)"
        R"(<x:c r="C3" s="4"/><x:c r="D3" t="str"><x:f>A3</x:f><x:v>line_x000D_break</x:v></x:c><x:c r="E3"><x:v>1E-3</x:v></x:c>)"
        R"(<x:c r="F3" t="s"><x:v>2</x:v></x:c><x:c r="G3" t="inlineStr"><x:is><x:t> </x:t></x:is></x:c></x:row>)";
    // Cells refer to these strings by position. String 0 joins its two runs and leaves out the
    // phonetic reading, 1 is plain, and 2 holds two blanks in its text element, with line breaks
    // around it that belong to the markup.
    std::string strings =
        R"(<x:si><x:r><x:rPr><x:b/></x:rPr><x:t>Bold</x:t></x:r><x:r><x:t xml:space="preserve"> and plain</x:t></x:r>)"
        R"(<x:rPh sb="0" eb="1"><x:t>phonetic</x:t></x:rPh></x:si><x:si><x:t>second</x:t></x:si>)"
        R"(<x:si>
  <x:t xml:space="preserve">  </x:t>
</x:si>)";
    testing::write_zip(path, testing::minimal_parts(data, strings));

    XlsxWorkbook wb(path);
    Sheet s = wb.read_sheet("Data");
    // The first row says 2 and the next one has no number, so it becomes row 3; the missing row 1
    // still counts.
    ASSERT_EQ(s.row_count(), 3u);
    EXPECT_EQ(s.column_count(), 7u);
    EXPECT_TRUE(s.at(0, 0).empty());
    EXPECT_EQ(s.at(1, 1), Cell::make_text("Bold and plain"));
    // This cell has no reference and follows B2, so it lands in C2; the two after it take D2 and
    // E2.
    EXPECT_EQ(s.at(1, 2), Cell::make_text("second"));
    EXPECT_EQ(s.at(1, 3), Cell::make_bool(true));
    EXPECT_EQ(s.at(1, 4), Cell::make_error("#DIV/0!"));
    // An error keeps its own kind but also answers as text.
    EXPECT_TRUE(s.at(1, 4).is_text());
    EXPECT_EQ(s.at(2, 0), Cell::make_text("inline "));
    EXPECT_TRUE(s.at(2, 2).empty());
    // The escape _x000D_ stands for the character with the hexadecimal code 0D, a carriage return.
    EXPECT_EQ(s.at(2, 3), Cell::make_text("line\rbreak"));
    EXPECT_EQ(s.at(2, 4), Cell::make_number(0.001));
    EXPECT_EQ(s.at(2, 5), Cell::make_text("  "));  // texts of blanks only stay, layout blanks go
    EXPECT_EQ(s.at(2, 6), Cell::make_text(" "));
}

// Only the cells present are stored: one far cell costs no more than a near one, and cells
// that come out of order or twice still read as the sheet shows them.
TEST(XlsxReader, SparseSheets) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    testing::TestBook book;
    // XFD1048576 is the last cell an xlsx sheet can have. The grid spans 1048576 * 16384, about 17
    // billion places, with two cells stored.
    book.set("Far", "XFD1048576", 7).set("Far", "B2", "near");
    book.save(dir + "/far.xlsx");
    // The workbook is a temporary that is gone after this statement, so the sheet has to hold its
    // cells itself.
    Sheet far = XlsxWorkbook(dir + "/far.xlsx").read_sheet("Far");
    EXPECT_EQ(far.row_count(), 1048576u);
    EXPECT_EQ(far.column_count(), 16384u);
    EXPECT_EQ(far.cells().size(), 2u);
    EXPECT_EQ(far.at(1048575, 16383), Cell::make_number(7));
    EXPECT_EQ(far.at(1, 1), Cell::make_text("near"));
    EXPECT_TRUE(far.at(1048575, 16382).empty());
    EXPECT_TRUE(far.at(5, 5).empty());
    EXPECT_EQ(far.row_cells(1048575).size(), 1u);
    EXPECT_TRUE(far.row_cells(7).empty());

    // Row 3 comes before row 1 and again after it, with its cells out of column order; B1 and C3
    // appear twice. What remains is A3 = 1, B3 = 2, C3 = 4 and B1 = 11, four cells.
    const std::string data =
        R"(<x:row r="3"><x:c r="C3"><x:v>3</x:v></x:c><x:c r="A3"><x:v>1</x:v></x:c></x:row>)"
        R"(<x:row r="1"><x:c r="B1"><x:v>10</x:v></x:c><x:c r="B1"><x:v>11</x:v></x:c></x:row>)"
        R"(<x:row r="3"><x:c r="B3"><x:v>2</x:v></x:c><x:c r="C3"><x:v>4</x:v></x:c></x:row>)";
    testing::write_zip(dir + "/order.xlsx", testing::minimal_parts(data));
    Sheet s = XlsxWorkbook(dir + "/order.xlsx").read_sheet("Data");
    EXPECT_EQ(s.row_count(), 3u);
    EXPECT_EQ(s.column_count(), 3u);
    EXPECT_EQ(s.at(0, 1), Cell::make_number(11));  // the later of two cells at one place
    EXPECT_EQ(s.at(2, 2), Cell::make_number(4));
    std::vector<double> row3;
    // The cells of a row come in column order, although the part gave C3 first.
    for (const auto& e : s.row_cells(2)) row3.push_back(e.cell.number);
    EXPECT_EQ(row3, (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(s.cells().size(), 4u);
}

// Limits against hostile packages: inflated size and ratio of a part, checked while inflating,
// and the cells of a sheet with their texts. Each failure names the part or sheet and the limit.
TEST(XlsxReader, LimitsRefuseHostilePackages) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    const std::string cell = R"(<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row>)";
    // 8 MiB of blanks inside the sheet data: some 8 KiB on disk.
    testing::write_zip(dir + "/bomb.xlsx", testing::minimal_parts(cell + std::string(8u << 20, ' ')));
    // Confirms that the package on disk is small, so a check of the file size would not notice it.
    EXPECT_LT(std::filesystem::file_size(dir + "/bomb.xlsx"), 100000u);
    // Varied text compresses about 5:1: 2 MiB of it.
    std::string varied;
    size_t varied_rows = 0;
    // A fixed seed makes the same text on each run; unsigned arithmetic wraps modulo 2^32 by
    // definition.
    uint32_t seed = 1;
    while (varied.size() < (2u << 20)) {
        seed = seed * 1664525u + 1013904223u;
        ++varied_rows;
        varied += "<x:row><x:c><x:v>" + std::to_string(seed % 100000) + "</x:v></x:c></x:row>";
    }
    testing::write_zip(dir + "/large.xlsx", testing::minimal_parts(varied));
    // Four cells with values at three places, since A1 comes twice. The limit of 3 must refuse
    // them, so repeated cells count each time.
    testing::write_zip(dir + "/cells.xlsx", testing::minimal_parts(cell + cell + R"(<x:row r="2"><x:c r="A2"><x:v>2</x:v></x:c><x:c r="B2"><x:v>3</x:v></x:c></x:row>)"));

    // One long shared string, repeated by three cells.
    const std::string repeated = R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1" t="s"><x:v>0</x:v></x:c></x:row>)"
                                 R"(<x:row r="2"><x:c r="A2" t="s"><x:v>0</x:v></x:c></x:row>)";
    // The string is stored once, but three cells use it: 3 * 1000 bytes pass the limit of 2500,
    // while the string alone would not.
    testing::write_zip(dir + "/texts.xlsx", testing::minimal_parts(repeated, "<x:si><x:t>" + std::string(1000, 'a') + "</x:t></x:si>"));

    WorkbookLimits small;
    small.max_part_bytes = 1u << 20;
    // texts.xlsx has exactly three cells, so this limit lets it through and the text limit is what
    // stops it.
    small.max_sheet_cells = 3;
    small.max_sheet_text_bytes = 2500;
    struct Case { std::string file; WorkbookLimits limits; std::string message; };
    // The bomb runs under the default limits: 8 MiB in some 8 KiB is a ratio near 1000, far beyond
    // 100. large.xlsx, at about 5:1, passes the ratio check and meets the size limit instead.
    const std::vector<Case> cases = {
        {"bomb.xlsx", {}, ": part book/sheets/one.xml inflates to more than 100 times its compressed size, the reader's limit"},
        {"large.xlsx", small, ": part book/sheets/one.xml inflates to more than 1 MiB, the reader's limit for one part"},
        {"cells.xlsx", small, ", sheet \"Data\": the sheet holds more than 3 cells with values"},
        {"texts.xlsx", small, ", sheet \"Data\": the texts of the sheet's cells add up to more than 2500 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        // Opening and reading sit in one action, so it does not matter which of the two throws.
        std::string msg = error_of([&] { XlsxWorkbook(path, c.limits).read_sheet("Data"); });
        EXPECT_NE(msg.find("Workbook " + path + c.message), std::string::npos) << msg;
    }
    // Within the default limits the large sheet reads.
    EXPECT_EQ(XlsxWorkbook(dir + "/large.xlsx").read_sheet("Data").cells().size(), varied_rows);
}

TEST(XlsxReader, FailuresNameTheFileAndTheSheet) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    const std::string good = dir + "/good.xlsm";
    testing::TestBook book;
    book.set("F01", "A1", 1);
    book.save(good);

    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string sheet;
        std::vector<std::string> expected;  // pieces of the message
    };
    std::vector<Case> cases = {
        {"missing sheet", [&](const std::string&) {}, "F99", {"F99", "no worksheet"}},
        {"not a zip", [](const std::string& p) { std::ofstream(p) << "this is not a workbook"; }, "F01",
         {"not a readable ZIP package"}},
        {"truncated zip",
         [&](const std::string& p) {
             // A ZIP package keeps its directory at the end, so the first half alone has none.
             auto bytes = read_file(good);
             std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
         },
         "F01", {"not a readable ZIP package"}},
        {"damaged sheet XML",
         [](const std::string& p) { testing::write_zip(p, testing::minimal_parts("<x:row><x:c>")); }, "Data",
         {"\"Data\"", "damaged XML"}},
        {"damaged number",
         [](const std::string& p) { testing::write_zip(p, testing::minimal_parts(R"(<x:row><x:c r="A1"><x:v>1,5</x:v></x:c></x:row>)")); },
         "Data", {"\"Data\"", "A1", "1,5"}},
        {"missing shared string",
         [](const std::string& p) { testing::write_zip(p, testing::minimal_parts(R"(<x:row><x:c r="A1" t="s"><x:v>3</x:v></x:c></x:row>)", "<x:si><x:t>a</x:t></x:si>")); },
         "Data", {"\"Data\"", "shared string"}},
        {"missing workbook part",
         [](const std::string& p) {
             auto parts = testing::minimal_parts("");
             // The fourth pair of minimal_parts() is book/main.xml. The package relationships
             // still point to it, so the reader looks for a part that is not there.
             parts.erase(parts.begin() + 3);
             testing::write_zip(p, parts);
         },
         "Data", {"book/main.xml", "missing"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The missing sheet case reads good.xlsm as it stands; the others get numbered files of
        // their own. i++ runs in that branch only, so the numbers start at case0.
        std::string path = c.expected.size() && std::string(c.what) == "missing sheet" ? good
                                                                                     : dir + "/case" + std::to_string(i++) + ".xlsm";
        c.make(path);
        std::string msg = error_of([&] { XlsxWorkbook(path).read_sheet(c.sheet); });
        // Whatever went wrong, the message has to name the file; the pieces below add what is
        // particular to the case.
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
        for (const auto& piece : c.expected) EXPECT_NE(msg.find(piece), std::string::npos) << msg;
    }
}

// A path that is no readable file says why, before any attempt to read it as a package.
TEST(XlsxReader, PathsThatAreNoReadableFile) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    std::filesystem::create_directories(dir + "/folder.xlsm");
    std::ofstream(dir + "/locked.xlsm") << "x";
    std::filesystem::permissions(dir + "/locked.xlsm", std::filesystem::perms::none);
    // Opening a pipe for reading normally waits until something opens it for writing, so the kind
    // of file has to be checked first; otherwise this case would hang.
    ASSERT_EQ(::mkfifo((dir + "/pipe.xlsm").c_str(), 0600), 0);
    struct Case { std::string path, reason; };
    std::vector<Case> cases = {
        {dir + "/absent.xlsm", "the file does not exist"},
        {dir + "/no/such/folder/absent.xlsm", "the file does not exist"},
        {dir + "/folder.xlsm", "it is a folder, not a file"},
        {dir + "/pipe.xlsm", "it is not a regular file"},
    };
    // Permissions do not hold back a privileged user.
    if (std::FILE* f = std::fopen((dir + "/locked.xlsm").c_str(), "rb")) {
        std::fclose(f);
    } else {
        cases.push_back({dir + "/locked.xlsm", "the file cannot be read (Permission denied)"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The whole message is compared, so nothing may follow the reason.
        EXPECT_EQ(error_of([&] { XlsxWorkbook wb(c.path); }), "Cannot open workbook " + c.path + ": " + c.reason);
    }
}

TEST(XlsxReader, DamagedBytesFailCleanly) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    testing::TestBook book;
    book.row("Data", "A1", {1, "two", V::formula_num("=1+2", 3)}).set("Data", "C5", "end");
    book.save(dir + "/good.xlsx");
    const std::string good = read_file(dir + "/good.xlsx");
    // Fixed, so that each run draws the same sequence of numbers for places and byte values.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        std::string bytes = good;
        // Replaces one to four bytes, as i % 4 runs from 0 to 3. The new byte comes from the top
        // eight bits, because the low bits of such a generator repeat after short periods. Two
        // draws may hit the same place.
        for (int k = 0; k < 1 + i % 4; ++k) bytes[next() % bytes.size()] = char(next() >> 24);
        const std::string path = dir + "/damaged.xlsx";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        // Either outcome is accepted: the package still reads, or an Error names the file. Another
        // exception type would leave the test body and fail it.
        try {
            XlsxWorkbook wb(path);
            // The sheets are read too, because damage inside a sheet part may not show when the
            // workbook is opened.
            for (const auto& name : wb.sheet_names()) wb.read_sheet(name);
        } catch (const Error& e) {
            ++failures;
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // If no file were refused, the check in the handler would not have run; this makes sure that
    // it did at least once.
    EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace qv
