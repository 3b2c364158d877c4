// The translator: construction, sheet reading and the block readers every form builder uses.
#include "inputgen/feldane_translator.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/cell_names.hpp"
#include "core/error.hpp"
#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

Feldane::Feldane(const std::string& feldane_path_, const std::string& save_path_, const std::string& ses_version_)
    : save_path(save_path_), feldane_path(feldane_path_), ses_version(ses_version_) {
    // Any other value would give a file without its form 1D line.
    if (ses_version != "SI" && ses_version != "IP" && ses_version != "SI_TO_IP" && ses_version != "IP_TO_SI")
        throw Error("Unknown target units '" + ses_version +
                    "' (ses_version): use SI, IP, SI_TO_IP or IP_TO_SI; no input file was written");
    convert = ses_version == "SI_TO_IP" || ses_version == "IP_TO_SI";
    read_in_feldane();
    form_01();
    form_01_variables();
    form_02();
    form_03();
    form_04();
    form_05();
    form_06();
    form_07();
    form_07c();
    form_07d();
    form_08();
    form_09();
    form_10();
    form_11();
    form_12();
    form_13();
    form_14();
    form_01_restart();
    create_base_string();
}

// Opens the workbook; a failure is also said on the console.
void Feldane::read_in_feldane() {
    try {
        workbook_ = std::make_unique<XlsxWorkbook>(feldane_path);
    } catch (const std::exception& e) {
        std::cout << "Error loading Feldane Excel file: " << e.what() << std::endl;
        throw;
    }
}

// The named sheet, read once and kept.
const Sheet& Feldane::read_worksheet(const std::string& name) {
    auto it = sheets_.find(name);
    if (it != sheets_.end()) return it->second;
    return sheets_.emplace(name, workbook_->read_sheet(name)).first->second;
}

void Feldane::append_line(std::vector<Cell> entries, const Sheet& sheet, long row, long column, const char* units) {
    if (units) {
        const UnitsList& unit_list = form_si_2_ip().at(units);
        if (convert) entries = convert_input_units(entries, unit_list);
    }
    if (entries.size() > 8)
        throw Error("Sheet " + sheet.name + ", cell " + cell_name(row, column) + ": the line would hold " +
                    std::to_string(entries.size()) + " entries, and an input line holds at most 8");
    check_line_count(input_df.size(), sheet, row, column);
    InputLine line;
    for (size_t i = 0; i < entries.size(); ++i) line[i] = std::move(entries[i]);
    input_df.push_back(std::move(line));
}

void Feldane::take_cell(std::vector<Cell>& entries, const Sheet& sheet, long row, long column, bool as_text,
                        int text_pieces) {
    const long line_number = long(input_df.size());
    const long entry = long(entries.size());
    if (as_text) {
        for (auto& piece : split_text_to_list(sheet.at(size_t(row), size_t(column)), text_pieces))
            entries.push_back(Cell::make_text(std::move(piece)));
        map_list.push_back({sheet.name, row, column, line_number, entry, text_pieces});
    } else {
        entries.push_back(sheet.at(size_t(row), size_t(column)));
        map_list.push_back({sheet.name, row, column, line_number, entry, 1});
    }
}

void Feldane::rows_to_input_df(const Sheet& sheet, long first_row, long first_column, long columns, long rows,
                               int text_position, int text_pieces, const char* units) {
    // The text cell ends the line, unless it leads it.
    const long last_column = text_position > 1 ? std::min<long>(columns, text_position) : columns;
    for (long k = 0; k < rows; ++k) {
        long r = first_row + k;
        std::vector<Cell> entries;
        for (long j = 0; j < last_column; ++j)
            take_cell(entries, sheet, r, first_column + j, j == text_position - 1, text_pieces);
        append_line(std::move(entries), sheet, r, first_column, units);
    }
}

void Feldane::columns_to_row_input(const Sheet& sheet, long first_row, long column, long rows, int text_position,
                                   int text_pieces, const char* units) {
    std::vector<Cell> entries;
    for (long k = 0; k < rows; ++k)
        take_cell(entries, sheet, first_row + k, column, text_position == 1 && k == 0, text_pieces);
    append_line(std::move(entries), sheet, first_row, column, units);
}

// A line's entries converted to the target units with this workbook's ambient density.
std::vector<Cell> Feldane::convert_input_units(const std::vector<Cell>& entries, const UnitsList& units) const {
    return qv::convert_input_units(entries, units, ses_version, ambient_density);
}

// Ambient air density in kg/m3 from the form 1 temperature and pressure.
double Feldane::calculate_ambient_density() const {
    return qv::calculate_ambient_density(ambient_air_temperature, ambient_barometric_pressure);
}

// Indexes the cell records by sheet, row and column.
void Feldane::create_map_df() {
    map_df.clear();
    for (const auto& rec : map_list)
        map_df.emplace(std::make_tuple(rec.form_name, rec.feldane_row, rec.feldane_column), rec);
}

// The whole number in a count cell; an empty or other cell stops the translation naming `what`.
long Feldane::count_at(const Sheet& sheet, long row, long column, const char* what) const {
    const Cell& c = sheet.at(size_t(row), size_t(column));
    std::string where = "Sheet " + sheet.name + ", cell " + cell_name(row, column) + ": the " + what;
    if (c.empty()) throw Error(where + " is empty; it must be a whole number");
    double v = number_or_nan(c);
    if (c.is_bool() || !std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 1e9)
        throw Error(where + " must be a whole number, not \"" + cell_as_text(c) + "\"");
    return long(v);
}

}  // namespace qv
