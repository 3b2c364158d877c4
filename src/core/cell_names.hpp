// Spreadsheet cell names: column letters and "C7"-style references.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Column letters of a zero-based column index (27 -> "AB").
std::string column_letters(long column);
// "C7"-style name of a zero-based row and column.
std::string cell_name(long row, long column);
// Zero-based column index of column letters ("A" -> 0, "AB" -> 27); -1 when not letters.
long column_index_from_letters(std::string_view letters);

}  // namespace qv
