// The workbook reader against an independent reader (openpyxl, stored formula results).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/numfmt.hpp"
#include "feldane_book.hpp"
#include "inputgen/xlsx_reader.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace qv {
namespace {

// One line per stored cell: sheet, row, column, kind and value, separated by tabs.
const char* const kDumpScript = R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], data_only=True)
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                v = c.value
                kind = "b" if isinstance(v, bool) else "n" if isinstance(v, (int, float)) else "e" if c.data_type == "e" else "s"
                text = ("1" if v else "0") if kind == "b" else repr(float(v)) if kind == "n" else str(v)
                out.write("%s\t%d\t%d\t%s\t%s\n" % (ws.title, c.row - 1, c.column - 1, kind, text.replace("\n", "\\n")))
)";

// Builds the same lines as the dump script, so that the two sets can be compared as text:
// zero-based row and column, the kind letters n, b, e and s, and tabs between.
std::set<std::string> our_cells(const std::string& path) {
    std::set<std::string> out;
    XlsxWorkbook wb(path);
    for (const auto& name : wb.sheet_names()) {
        Sheet s = wb.read_sheet(name);
        for (const auto& [r, c, cell] : s.cells()) {
            // Lookup by position must hand back the very cell that the iteration shows, hence the
            // comparison of addresses.
            EXPECT_EQ(&s.at(r, c), &cell);
            std::string kind, text;
            switch (cell.kind) {
                case Cell::Kind::Number: kind = "n"; text = format_decimal(cell.number); break;
                case Cell::Kind::Boolean: kind = "b"; text = cell.number != 0 ? "1" : "0"; break;
                case Cell::Kind::Error: kind = "e"; text = cell.text; break;
                default: kind = "s"; text = cell.text; break;
            }
            out.insert(name + "\t" + std::to_string(r) + "\t" + std::to_string(c) + "\t" + kind + "\t" + text);
        }
    }
    return out;
}

TEST(XlsxReaderOpenpyxl, SameCellsAsAnIndependentReader) {
    if (qv::test::run_shell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1", qv::Seconds(60)) != 0)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    test::ScratchDir scratch;
    auto dir = scratch.root();
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python runs it.
    std::ofstream(dir + "/dump.py") << kDumpScript;
    auto book = testing::feldane_book();
    // Adds a boolean, a fraction with no exact decimal form, non-ASCII text and numbers of extreme
    // size to the fixture.
    book.row("Extra", "A1", {testing::V::boolean(true), testing::V::formula_num("=1/3", 1.0 / 3), "Ünïcödé", -1e-300, 1e300});
    // One round with shared strings, one with inline strings.
    for (bool constant_memory : {false, true}) {
        SCOPED_TRACE(constant_memory);
        const std::string path = dir + "/book.xlsm";
        book.save(path, constant_memory);
        const std::string cmd = "timeout 120 /usr/bin/python3 " + dir + "/dump.py " + path + " " + dir + "/cells.txt";
        ASSERT_EQ(qv::test::run_shell(cmd), 0) << cmd;
        std::set<std::string> theirs;
        std::ifstream in(dir + "/cells.txt");
        for (std::string line; std::getline(in, line);) {
            // Numbers compare by value: the two sides spell them differently (0.0008, 8e-04).
            auto tab = line.rfind('\t');
            // The character before the last tab is the kind, so the comparison picks out number
            // lines. The test on tab keeps tab - 2 from going below zero.
            if (tab != std::string::npos && tab >= 2 && line.compare(tab - 2, 3, "\tn\t") == 0) {
                auto v = parse_double(line.substr(tab + 1));
                ASSERT_TRUE(v) << line;
                // Reading the number and writing it with format_decimal gives it the spelling that
                // our_cells() uses.
                line = line.substr(0, tab + 1) + format_decimal(*v);
            }
            theirs.insert(line);
        }
        auto ours = our_cells(path);
        // Two empty sets would also agree; this bound makes sure that cells were read at all.
        EXPECT_GT(ours.size(), 1000u);
        std::vector<std::string> only_ours, only_theirs;
        // set_difference needs sorted input, which std::set supplies.
        std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only_ours));
        std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
        // The message is built when the check fails, and then the vector has an element for
        // front() to return.
        EXPECT_TRUE(only_ours.empty()) << only_ours.size() << " only ours, first: " << only_ours.front();
        EXPECT_TRUE(only_theirs.empty()) << only_theirs.size() << " only theirs, first: " << only_theirs.front();
    }
}

}  // namespace
}  // namespace qv
