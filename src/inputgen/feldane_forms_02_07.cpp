// Forms 2 to 7: sections, line segments, unsteady heat sources, ventilation shafts, nodes, fan types and jet fans.
#include "inputgen/feldane_translator.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

// Form 2: the plain sections (F02A), then the ventilation shaft sections (F02B).
void Feldane::form_02() {
    const Sheet& f02a = read_worksheet("F02A");
    const long plain = std::max(0L, sections - vent_sections);
    rows_to_input_df(f02a, kRow(5), col("B"), 5, plain);
    if (vent_sections > 0) rows_to_input_df(read_worksheet("F02B"), kRow(5), col("B"), 4, vent_sections);
}

// Form 3 lines from sheet F03: each line segment with its heat sources and subsegment groups.
void Feldane::form_03() {
    const Sheet& s = read_worksheet("F03");
    const long b = col("B");
    long r = kRow(5);
    while (r < long(s.row_count())) {
        if (s.at(size_t(r), size_t(b)).empty()) { ++r; continue; }
        rows_to_input_df(s, r, b, 3, 1, 3, 6);
        rows_to_input_df(s, r, col("E"), 5, 1, 0, 0, "Form_3A_2");
        rows_to_input_df(s, r, col("J"), 8, 1, 0, 0, "Form_3B_1");
        rows_to_input_df(s, r, col("R"), 8, 1, 0, 0, "Form_3B_2");
        rows_to_input_df(s, r, col("Z"), 7);
        long n = count_at(s, r, col("AE"), "number of subsegments");
        long h = count_at(s, r, col("AF"), "number of heat sources");
        if (h > 0) rows_to_input_df(s, r, col("AG"), 6, h, 6, 3, "Form_3D");
        long groups = 0;
        if (n > 0) {
            for (;;) {
                long row = r + groups;
                if (row >= long(s.row_count()))
                    throw Error("Sheet F03, row " + std::to_string(r + 1) + ": the subsegment groups in column AN "
                                "end before subsegment " + std::to_string(n) + " is reached");
                rows_to_input_df(s, row, col("AM"), 5, 1, 0, 0, "Form_3E");
                ++groups;
                double last = number_or_nan(s.at(size_t(row), size_t(col("AN"))));
                if (last >= double(n)) break;
            }
        }
        // Without the temperature simulation SES turns the load evaluation off and reads no 3F line.
        const bool temperatures = temperature_humidity_option == 1 || temperature_humidity_option == 2;
        if (temperatures && (environmental_control_load == 1 || environmental_control_load == 2))
            rows_to_input_df(s, r, col("AR"), 7, 1, 0, 0, "Form_3F");
        r += std::max({1L, groups, h});
    }
}

// Form 4 lines from sheet F04: one pair per unsteady heat source.
void Feldane::form_04() {
    const Sheet& s = read_worksheet("F04");
    for (long i = 0; i < unsteady_heat_sources; ++i) {
        long r = kRow(5) + i;
        rows_to_input_df(s, r, col("B"), 3, 1, 1, 4);
        rows_to_input_df(s, r, col("E"), 6, 1, 0, 0, "Form_4B");
    }
}

// Form 5 lines from sheet F05: each ventilation shaft, its fan or type 3 cells and its subsegments.
void Feldane::form_05() {
    const Sheet& s = read_worksheet("F05");
    const long b = col("B");
    long r = kRow(5);
    while (r < long(s.row_count())) {
        if (s.at(size_t(r), size_t(b)).empty()) { ++r; continue; }
        rows_to_input_df(s, r, b, 3, 1, 3, 6);
        double segment_type = number_or_nan(s.at(size_t(r), size_t(col("C"))));
        rows_to_input_df(s, r, col("E"), 8, 1, 0, 0, "Form_5B");
        long n = count_at(s, r, col("E"), "number of subsegments");
        if (segment_type == 3) {
            rows_to_input_df(s, r, col("Q"), 4);
        } else if (number_of_fan_types > 0) {
            rows_to_input_df(s, r, col("M"), 4);
        }
        if (n > 0) rows_to_input_df(s, r, col("U"), 7, n, 0, 0, "Form_5D");
        r += std::max(n, 1L);
    }
}

// Form 6 lines from sheet F06: each node with the block of its aerodynamic and thermodynamic types.
void Feldane::form_06() {
    const Sheet& s = read_worksheet("F06");
    struct Block { int type; const char* first; long cells; };
    // Type 6 is reserved: SES reads no line for it (a line written there would be
    // read as the next node), so its cells AN..AS are not written.
    static const Block blocks[] = {{1, "K", 5}, {2, "P", 3}, {3, "S", 4}, {4, "W", 5},
                                   {5, "AB", 5}, {8, "AT", 6}};
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 3);
        double a = number_or_nan(s.at(size_t(r), size_t(col("C"))));
        double t = number_or_nan(s.at(size_t(r), size_t(col("D"))));
        if (t == 3) rows_to_input_df(s, r, col("E"), 6, 1, 0, 0, "Form_6B");
        for (const auto& blk : blocks)
            if (a == blk.type) rows_to_input_df(s, r, col(blk.first), blk.cells);
        // Thermodynamic type 2: the cells from AG up to the type 6 block at AN.
        if (t == 2) rows_to_input_df(s, r, col("AG"), 7);
    }
}

// Form 7 lines from sheet F07: each fan type and its two lines of fan curve points.
void Feldane::form_07() {
    const Sheet& s = read_worksheet("F07");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 5, 1, 1, 4, "Form_7A");
        rows_to_input_df(s, r, col("G"), 8, 1, 0, 0, "Form_7B");
        rows_to_input_df(s, r, col("O"), 8, 1, 0, 0, "Form_7B");
    }
}

// Form 7C lines from sheet F07C: the jet fan types (with the ambient density for IP to SI).
void Feldane::form_07c() {
    const Sheet& s = read_worksheet("F07C");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 7, 1, 0, 0, "Form_7C");
        if (ses_version == "IP_TO_SI") {
            auto& line = input_df.back();
            line[5] = Cell::make_number(ambient_density);
            line[6] = Cell();
            line[7] = Cell();
        }
    }
}

// Form 7D lines from sheet F07D.
void Feldane::form_07d() {
    const Sheet& s = read_worksheet("F07D");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 8);
    }
}

}  // namespace qv
