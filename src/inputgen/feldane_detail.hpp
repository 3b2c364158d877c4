// Cell helpers shared by the translator's source files (not part of the module's interface).
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/cell_names.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "inputgen/xlsx_reader.hpp"

namespace qv::feldane_detail {

// A cell's value as the text a user sees: empty, the shortest number text, True/False or the text.
inline std::string cell_as_text(const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Empty: return "";
        case Cell::Kind::Number: return format_shortest(c.number);
        case Cell::Kind::Boolean: return c.number != 0 ? "True" : "False";
        default: return c.text;
    }
}

// A cell's value as a number; NaN when it holds none.
inline double number_or_nan(const Cell& c) {
    if (c.is_number()) return c.number;
    if (c.is_text()) {
        if (auto v = parse_double(c.text)) return *v;
    }
    return NAN;
}

// Input lines at most: SES input files hold some thousands of lines, so a count that would make
// more is a mistake in the workbook, and stopping early keeps it from exhausting memory.
constexpr size_t kMaxInputLines = 200000;

// Stops the translation when one more line would pass kMaxInputLines.
inline void check_line_count(size_t lines, const Sheet& sheet, long row, long column) {
    if (lines >= kMaxInputLines)
        throw Error("Sheet " + sheet.name + ", cell " + cell_name(row, column) + ": the input file would grow past " +
                    std::to_string(kMaxInputLines) + " lines, far more than SES reads; a count in the workbook is too large");
}

// Zero-based index of a row number as the workbook shows it.
constexpr long kRow(long excel_row) { return excel_row - 1; }
// Zero-based index of column letters written in the code.
inline long col(const char* letters) { return column_index_from_letters(letters); }

// Rows from `first_row` down whose column B cell holds something: the filled rows of a form table.
inline std::vector<long> rows_with_b(const Sheet& sheet, long first_row) {
    std::vector<long> rows;
    const size_t b = size_t(col("B"));
    for (long r = first_row; r < long(sheet.row_count()); ++r)
        if (!sheet.at(size_t(r), b).empty()) rows.push_back(r);
    return rows;
}

}  // namespace qv::feldane_detail
