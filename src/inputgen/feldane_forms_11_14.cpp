// Forms 11 to 14: environmental control zones, control groups, form 13 lines and cooling pipes.
#include "inputgen/feldane_translator.hpp"

#include <algorithm>

#include "core/numfmt.hpp"
#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

// Form 11 lines: each environmental control zone (F11A) and, with several zones, its sections (F11B).
void Feldane::form_11() {
    const Sheet& f11a = read_worksheet("F11A");
    const Sheet& f11b = read_worksheet("F11B");
    long z = 0;
    for (long r : rows_with_b(f11a, kRow(5))) {
        rows_to_input_df(f11a, r, col("B"), 6, 1, 0, 0, "Form_11A");
        if (environment_control_zones > 1) {
            long m = count_at(f11a, r, col("C"), "number of sections of the zone");
            for (long first = 0; first < m; first += 8)
                columns_to_row_input(f11b, kRow(3) + first, col("B") + z, std::min(8L, m - first));
        }
        ++z;
    }
}

// Form 12 lines from sheet F12: the first line, then one per control group.
void Feldane::form_12() {
    const Sheet& s = read_worksheet("F12");
    columns_to_row_input(s, kRow(2), col("D"), 2, 0, 0, "Form_12");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 7);
    }
}

// Form 13 lines from sheet F13.
void Feldane::form_13() {
    const Sheet& s = read_worksheet("F13");
    for (long r : rows_with_b(s, kRow(4))) {
        rows_to_input_df(s, r, col("B"), 4);
    }
}

// Form 14 lines: each cooling pipe (F14AB) with its inlets and the pipe sections of F14C.
void Feldane::form_14() {
    if (!(cooling_pipes > 0)) return;
    const Sheet& ab = read_worksheet("F14AB");
    const Sheet& c14 = read_worksheet("F14C");
    long pipe_column = col("B");
    long r = kRow(4);
    while (r < long(ab.row_count())) {
        if (ab.at(size_t(r), size_t(col("B"))).empty()) { ++r; continue; }
        rows_to_input_df(ab, r, col("B"), 1, 1, 1, 8);
        rows_to_input_df(ab, r, col("C"), 7);
        long inlets = count_at(ab, r, col("C"), "number of inlets");
        long pipe_sections = count_at(ab, r, col("D"), "number of pipe sections");
        if (inlets > 0) rows_to_input_df(ab, r, col("J"), 3, inlets);
        if (!c14.at(size_t(kRow(4)), size_t(pipe_column)).empty()) {
            for (long i = 0; i < pipe_sections; ++i) {
                check_line_count(input_df.size(), c14, kRow(4) + i, pipe_column);
                Cell v = c14.at(size_t(kRow(4) + i), size_t(pipe_column));
                // Numbers too large for a whole-number text stay numbers.
                if (v.is_number() && v.number > 0 && v.number < 1e18)
                    v = Cell::make_text("+" + format_int(int64_t(v.number)) + ".");
                InputLine line;
                line[0] = std::move(v);
                input_df.push_back(std::move(line));
            }
            ++pipe_column;
        }
        r += inlets > 0 ? inlets : 1;
    }
}

}  // namespace qv
