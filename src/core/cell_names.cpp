/*
 * Converts between zero-based column indexes and column letters, which count in base 26 without a
 * zero digit.
 */
#include "core/cell_names.hpp"

#include <cctype>

namespace qv {

std::string column_letters(long column) {
    std::string s;
    // Column 27 starts as c = 28: 'B' is written, c becomes 27 / 26 = 1, and 'A' goes in front.
    for (long c = column + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

std::string cell_name(long row, long column) { return column_letters(column) + std::to_string(row + 1); }

long column_index_from_letters(std::string_view letters) {
    if (letters.empty()) return -1;
    long col = 0;
    for (char ch : letters) {
        if (!std::isalpha(static_cast<unsigned char>(ch))) return -1;
        col = col * 26 + (std::toupper(static_cast<unsigned char>(ch)) - 'A' + 1);
        // Stops a long run of letters before col can overflow.
        if (col > 1'000'000) return -1;
    }
    return col - 1;
}

}  // namespace qv
