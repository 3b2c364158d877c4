// Forms 8 to 10: train routes, train types and form 10 lines.
#include "inputgen/feldane_translator.hpp"

#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

// Form 8 lines from sheets F08A to F08F: each train route and its blocks, side by side per route.
void Feldane::form_08() {
    // Written as a negated comparison so that NaN, which an empty or non-numeric option cell
    // gives, also returns here.
    if (!(train_performance_option > 0)) return;
    const double option = train_performance_option;
    const Sheet& f08a = read_worksheet("F08A");
    // Counts the filled routes and shifts the column blocks of the other sheets. A blank row in
    // F08A takes no block, so the blocks must follow each other without gaps.
    long k = 0;
    for (long r : rows_with_b(f08a, kRow(5))) {
        rows_to_input_df(f08a, r, col("B"), 1, 1, 1, 7);
        rows_to_input_df(f08a, r, col("C"), 7, 1, 0, 0, "Form_8A_2");
        long groups = count_at(f08a, r, col("D"), "number of train groups");
        // The sheet holds the groups after the first: 4 groups give 3 lines. Blocks are 3 columns
        // wide, so the third route (k = 2) starts at column H.
        if (groups > 1) rows_to_input_df(read_worksheet("F08B"), kRow(4), col("B") + 3 * k, 3, groups - 1);
        // Option 1 takes the track sections and the stops, option 2 the track sections and the
        // speed-time points, option 3 the points alone.
        if (option == 1 || option == 2) {
            long tracks = count_at(f08a, r, col("E"), "number of track sections");
            if (tracks > 0) rows_to_input_df(read_worksheet("F08C"), kRow(5), col("B") + 8 * k, 8, tracks, 0, 0, "Form_8C");
        }
        if (option == 1) {
            const Sheet& f08d = read_worksheet("F08D");
            // Two cells below each other become one line; the upper one is also the number of
            // stops read next.
            columns_to_row_input(f08d, kRow(2), col("D") + 3 * k, 2);
            long stops = count_at(f08d, kRow(2), col("D") + 3 * k, "number of scheduled stops");
            if (stops > 0) rows_to_input_df(f08d, kRow(7), col("B") + 3 * k, 3, stops, 0, 0, "Form_8D");
        }
        if (option == 2 || option == 3) {
            const Sheet& f08e = read_worksheet("F08E");
            // The count stands above the last column of its 5-column block: for k = 1 it is in K2,
            // while the points start at G6.
            rows_to_input_df(f08e, kRow(2), col("F") + 5 * k, 1);
            long points = count_at(f08e, kRow(2), col("F") + 5 * k, "number of speed-time points");
            if (points > 0) rows_to_input_df(f08e, kRow(6), col("B") + 5 * k, 5, points, 0, 0, "Form_8E");
        }
        // The sections a route passes through: SES reads no form 8F without a tunnel system.
        if (tunnel_system) {
            const Sheet& f08f = read_worksheet("F08F");
            columns_to_row_input(f08f, kRow(2), col("D") + 3 * k, 2, 0, 0, "Form_8F_1");
            long track_sections = count_at(f08f, kRow(2), col("D") + 3 * k, "number of sections");
            // One section per line, read downwards in the same column as the count.
            if (track_sections > 0) rows_to_input_df(f08f, kRow(5), col("D") + 3 * k, 1, track_sections);
        }
        // Advances even when a route has no stops, points or groups, so the next route still finds
        // its own columns.
        ++k;
    }
}

// Form 9 lines from sheet F09: each train type column, as its controller and options ask.
void Feldane::form_09() {
    if (!(train_performance_option > 0)) return;
    const double option = train_performance_option;
    const Sheet& s = read_worksheet("F09");
    for (long c = col("F"); c < long(s.column_count()); ++c) {
        if (s.at(size_t(kRow(3)), size_t(c)).empty()) continue;
        // Turns the rows first to last of this train type's column, both included, into one input
        // line: 3 to 7 gives five cells. Lines are appended in call order, so the calls below must
        // keep the order of the forms.
        auto vertical = [&](long first, long last, int text_position, int pieces, const char* units) {
            columns_to_row_input(s, kRow(first), c, last - first + 1, text_position, pieces, units);
        };
        vertical(3, 7, 1, 4, "Form_9A");
        vertical(8, 12, 0, 0, "Form_9B");
        vertical(13, 18, 0, 0, "Form_9C");
        vertical(19, 26, 0, 0, "Form_9D_1");
        vertical(27, 34, 0, 0, "Form_9D_2");
        vertical(35, 40, 0, 0, "Form_9E");
        // Stays 1 unless controller 2 reads a value below, so the other controllers never write
        // the form 9K lines.
        double flywheel = 1;
        if (option != 3) {
            vertical(41, 43, 1, 4, "Form_9F_1");
            vertical(44, 48, 0, 0, "Form_9F_2");
            vertical(49, 52, 0, 0, "Form_9G_1");
            vertical(53, 56, 0, 0, "Form_9G_2");
            vertical(57, 60, 0, 0, "Form_9G_3");
            vertical(61, 61, 0, 0, "Form_9G_4");
            double controller = number_or_nan(s.at(size_t(kRow(61)), size_t(c)));
            if (controller == 2) {
                vertical(62, 66, 0, 0, "Form_9H_1");
                vertical(67, 71, 0, 0, "Form_9H_2");
                // Row 71 is also the last cell of the 9H line just written; an empty cell gives
                // NaN, which does not equal 2 and leaves out form 9K.
                flywheel = number_or_nan(s.at(size_t(kRow(71)), size_t(c)));
            } else if (controller == 3) {
                vertical(72, 76, 0, 0, nullptr);
                vertical(77, 81, 0, 0, nullptr);
                vertical(82, 86, 0, 0, nullptr);
            }
            vertical(87, 91, 0, 0, "Form_9I");
        }
        if (option == 1) vertical(92, 96, 0, 0, "Form_9J");
        if (option != 3 && flywheel == 2) {
            vertical(97, 101, 0, 0, "Form_9K");
            vertical(102, 108, 0, 0, nullptr);
        }
    }
}

// Form 10 lines from sheet F10.
void Feldane::form_10() {
    if (!(train_performance_option > 0)) return;
    const Sheet& s = read_worksheet("F10");
    // Rows with an empty column B are passed over, so gaps in the table add no lines.
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 8, 1, 0, 0, "Form_10");
    }
}

}  // namespace qv
