// Form 1: titles, general data and options, and the restart file line.
#include "inputgen/feldane_translator.hpp"

#include <algorithm>
#include <cmath>

#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

// Form 1 lines from sheet F01: the title lines (trailing blank ones dropped), then 1B to 1H.
void Feldane::form_01() {
    const Sheet& f01 = read_worksheet("F01");
    const long d = col("D");
    const size_t first_line = input_df.size();
    const size_t first_record = map_list.size();
    for (long r = kRow(3); r <= kRow(22); ++r) rows_to_input_df(f01, r, d, 1, 1, 1, 8);
    // Blank title lines at the end go, the first title line stays.
    const std::string blank(10, ' ');
    for (size_t i = 19; i >= 1; --i) {
        const auto& line = input_df[first_line + i];
        bool is_blank = std::all_of(line.begin(), line.end(), [&](const Cell& c) { return c.text == blank; });
        if (!is_blank) break;
        input_df.erase(input_df.begin() + long(first_line + i));
        map_list.erase(map_list.begin() + long(first_record + i));
    }

    columns_to_row_input(f01, kRow(23), d, 3, 0, 0, "Form 1B");
    columns_to_row_input(f01, kRow(26), d, 8, 0, 0, "Form 1C");
    if (ses_version == "SI" || ses_version == "IP_TO_SI") {
        columns_to_row_input(f01, kRow(34), d, 7, 0, 0, "Form 1D");
    } else if (ses_version == "IP" || ses_version == "SI_TO_IP") {
        columns_to_row_input(f01, kRow(34), d, 7);
        auto& line = input_df.back();
        line[7] = line[6];
        line[6] = line[5];
        line[5] = Cell::make_number(0);
        // The last two cells now sit one entry further right.
        for (auto it = map_list.rbegin(); it != map_list.rbegin() + 2; ++it) it->input_entry += 1;
    }
    columns_to_row_input(f01, kRow(41), d, 8, 0, 0, "Form 1E");
    columns_to_row_input(f01, kRow(49), d, 8, 0, 0, "Form 1F");
    columns_to_row_input(f01, kRow(57), d, 8, 0, 0, "Form 1G");
    if (ses_version == "SI" || ses_version == "IP_TO_SI") columns_to_row_input(f01, kRow(65), d, 5, 0, 0, "Form 1H");
}

// Reads the form 1 values that steer the other forms; appends no line.
void Feldane::form_01_variables() {
    const Sheet& f01 = read_worksheet("F01");
    const long d = col("D");
    auto num = [&](long excel_row) { return number_or_nan(f01.at(size_t(kRow(excel_row)), size_t(d))); };
    train_performance_option = num(26);
    temperature_humidity_option = num(27);
    environmental_control_load = num(29);
    sections = count_at(f01, kRow(35), d, "number of sections");
    vent_sections = count_at(f01, kRow(36), d, "number of ventilation shaft sections");
    unsteady_heat_sources = count_at(f01, kRow(39), d, "number of unsteady heat sources");
    // SES reads an empty field as 0; with no segments, sections, nodes or junctions there is no
    // tunnel system, only trains in the open.
    auto zero_or_empty = [&](long excel_row) { double v = num(excel_row); return !(v < 0 || v > 0); };
    tunnel_system = !(zero_or_empty(34) && sections == 0 && vent_sections == 0 && zero_or_empty(37) &&
                      zero_or_empty(38));
    number_of_fan_types = num(40);
    environment_control_zones = num(43);
    reading_options = num(48);
    ambient_air_temperature = num(49);
    ambient_barometric_pressure = num(51);
    cooling_pipes = num(69);
    restart_file_name = f01.at(size_t(kRow(48)), size_t(col("G")));
    if (ses_version == "IP_TO_SI") ambient_density = calculate_ambient_density();
}

// The restart file name line and the blank line SES reads after it, when form 1 asks for one.
void Feldane::form_01_restart() {
    if (!std::isfinite(reading_options) || std::trunc(reading_options) <= 0) return;
    rows_to_input_df(read_worksheet("F01"), kRow(48), col("G"), 1, 1, 1, 8);
    // After the file name SES reads one more line, to learn whether the restart data follow in
    // the input file itself; a blank line sends it to the named file instead of past the end.
    input_df.emplace_back();
}

}  // namespace qv
