#include "inputgen/feldane_translator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "core/cell_names.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace qv {

namespace {

// Fields are counted in characters, not bytes (see core/utf8.hpp).
std::string pad10(std::string s) {
    size_t n = utf8_count(s);
    if (n < 10) s.append(10 - n, ' ');
    return s;
}


// `v` correctly rounded to `decimals` places.
double round_decimals(double v, int decimals) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    double out = v;
    std::from_chars(buf, res.ptr, out);
    return out;
}

std::string cell_as_text(const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Empty: return "";
        case Cell::Kind::Number: return format_shortest(c.number);
        case Cell::Kind::Boolean: return c.number != 0 ? "True" : "False";
        default: return c.text;
    }
}

// A cell's value as a number; NaN when it holds none.
double number_or_nan(const Cell& c) {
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
void check_line_count(size_t lines, const Sheet& sheet, long row, long column) {
    if (lines >= kMaxInputLines)
        throw Error("Sheet " + sheet.name + ", cell " + cell_name(row, column) + ": the input file would grow past " +
                    std::to_string(kMaxInputLines) + " lines, far more than SES reads; a count in the workbook is too large");
}

constexpr long kRow(long excel_row) { return excel_row - 1; }
// Zero-based index of column letters written in the code.
long col(const char* letters) { return column_index_from_letters(letters); }

// Rows from `first_row` down whose column B cell holds something: the filled rows of a form table.
std::vector<long> rows_with_b(const Sheet& sheet, long first_row) {
    std::vector<long> rows;
    const size_t b = size_t(col("B"));
    for (long r = first_row; r < long(sheet.row_count()); ++r)
        if (!sheet.at(size_t(r), b).empty()) rows.push_back(r);
    return rows;
}

}  // namespace

// ---- tables ----

const std::map<std::string, double>& si_conversion() {
    static const std::map<std::string, double> table = {
        {"1", 1.0},
        {"C_F", 1.8},
        {"C_F_Increment", 1.8},
        {"C_F_Not_Zero", 0},
        {"J/kg-K_Btu/lb-F", 0.000238846},
        {"kPa_inhg", 0.2953},
        {"kg/m^3_lb/ft^3", 0.06242796},
        {"kg_lbs", 2.20462},
        {"kg_lbs/ton-mph/s", 0.000621371},
        {"kph_mph", 0.621371},
        {"Pa_inwg", 0.00401463},
        {"W/m-K_Btu/ft-hr-F", 0.577789},
        {"Rolling_C1", 0.20395356134295578},
        {"Rolling_C3", 0.3282275711159737},
        {"R_air", 287.058},
        {"m/s_fpm", 196.8504},
        {"m/s^2_mph/s", 2.236936},
        {"m^2/s_ft^2/hr", 38750.0775},
        {"m^2_ft^2", 10.7639},
        {"m^3/s_cfm", 2118.88},
        {"m_ft", 3.28084},
        {"mm_ft", 0.00328084},
        {"mm_in", 0.0393701},
        {"N-m^2_lbs-ft^2", 23.73},
        {"N_lbs", 0.224809},
        {"tonnes_tons", 1.10231},
        {"W_Btu/hr", 3.41214},
        {"Rolling_C2", 0.224808815606383},
        {"Equivalent_Mass", 0.0033510261165647583},
        {"Zero", 0},
    };
    return table;
}

const std::map<std::string, UnitsList>& form_si_2_ip() {
    auto rep = [](const char* key, size_t n) { return UnitsList(n, key); };
    static const std::map<std::string, UnitsList> table = {
        {"Form 1B", rep("1", 3)},
        {"Form 1C", rep("1", 8)},
        {"Form 1D", rep("1", 7)},
        {"Form 1E", rep("1", 8)},
        {"Form 1F", {"C_F", "C_F", "kPa_inhg", "C_F", "C_F", "C_F", "C_F", "C_F_Increment"}},
        {"Form 1G", {"kg_lbs", "1", "1", "1", "1", "kph_mph", "1", "1"}},
        {"Form 1H", rep("1", 5)},
        {"Form_3A_2", {"m_ft", "m^2_ft^2", "m_ft", "1", "1"}},
        {"Form_3B_1", rep("m_ft", 8)},
        {"Form_3B_2", rep("mm_ft", 8)},
        {"Form_3D", {"1", "1", "1", "W_Btu/hr", "W_Btu/hr", "1", "1", "1"}},
        {"Form_3E", {"1", "1", "C_F", "C_F", "C_F"}},
        {"Form_3F", {"m_ft", "m_ft", "W/m-K_Btu/ft-hr-F", "m^2/s_ft^2/hr", "W/m-K_Btu/ft-hr-F", "m^2/s_ft^2/hr", "C_F"}},
        {"Form_4B", {"W_Btu/hr", "W_Btu/hr", "1", "1", "C_F", "m^2_ft^2"}},
        {"Form_5B", {"1", "1", "m^2_ft^2", "m/s_fpm", "C_F", "C_F", "C_F", "m_ft"}},
        {"Form_5D", {"m_ft", "m^2_ft^2", "m_ft", "1", "1", "1", "1"}},
        {"Form_6B", rep("C_F_Not_Zero", 6)},
        {"Form_7A", {"1", "1", "1", "1", "kg/m^3_lb/ft^3", "1", "m^3/s_cfm", "m^3/s_cfm"}},
        {"Form_7B", {"Pa_inwg", "m^3/s_cfm", "Pa_inwg", "m^3/s_cfm", "Pa_inwg", "m^3/s_cfm", "Pa_inwg", "m^3/s_cfm"}},
        {"Form_7C", {"Thrust_2_cfm", "1", "m/s_fpm", "1", "1", "air_density", "Zero"}},
        {"Form_8A_2", {"m_ft", "1", "1", "1", "1", "kph_mph", "1"}},
        {"Form_8C", {"m_ft", "m_ft", "1", "m_ft", "kph_mph", "1", "1", "1"}},
        {"Form_8D", {"m_ft", "1", "1"}},
        {"Form_8E", {"1", "kph_mph", "1", "1", "1"}},
        {"Form_8F_1", {"1", "m_ft"}},
        {"Form_9A", {"1", "1", "1", "1", "1", "1", "m_ft", "m^2_ft^2"}},
        {"Form_9B", {"m_ft", "1", "m^2_ft^2", "1", "1"}},
        {"Form_9C", {"W_Btu/hr", "W_Btu/hr", "W_Btu/hr", "W_Btu/hr", "1", "1"}},
        {"Form_9D_1", {"kg_lbs", "kg_lbs", "mm_in", "mm_in", "m^2_ft^2", "m^2_ft^2", "m^2_ft^2", "m^2_ft^2"}},
        {"Form_9D_2", {"1", "1", "J/kg-K_Btu/lb-F", "J/kg-K_Btu/lb-F", "C_F_Not_Zero", "C_F_Not_Zero", "m/s_fpm", "m/s_fpm"}},
        {"Form_9E", {"tonnes_tons", "1", "Rolling_C1", "Rolling_C2", "Rolling_C3", "Equivalent_Mass"}},
        {"Form_9F_1", {"1", "1", "1", "1", "mm_in", "mm_in"}},
        {"Form_9F_2", rep("1", 5)},
        {"Form_9G_1", rep("kph_mph", 4)},
        {"Form_9G_2", rep("N_lbs", 4)},
        {"Form_9G_3", rep("1", 4)},
        {"Form_9G_4", rep("1", 1)},
        {"Form_9H_1", rep("1", 5)},
        {"Form_9H_2", {"1", "kph_mph", "1", "1", "1"}},
        {"Form_9I", {"kph_mph", "kph_mph", "1", "1", "1"}},
        {"Form_9J", {"m/s^2_mph/s", "m/s^2_mph/s", "kph_mph", "m/s^2_mph/s", "kph_mph", "m/s^2_mph/s"}},
        {"Form_9K", {"N-m^2_lbs-ft^2", "1", "1", "1", "1"}},
        {"Form_10", {"m_ft", "kph_mph", "1", "1", "C_F", "C_F", "1", "1"}},
        {"Form_11A", {"1", "1", "C_F", "C_F", "C_F", "C_F"}},
        {"Form_12", {"C_F_Increment", "1"}},
    };
    return table;
}

// ---- texts and numbers ----

std::vector<std::string> split_text_to_list(const Cell& value, int pieces) {
    std::vector<std::string> out;
    out.reserve(size_t(std::max(pieces, 0)));
    if (!value.is_text()) {
        out.assign(size_t(std::max(pieces, 0)), std::string(10, ' '));
        return out;
    }
    auto cps = utf8_decode(value.text);
    for (int k = 0; k < pieces; ++k) {
        size_t start = size_t(k) * 10;
        out.push_back(start >= cps.size() ? std::string() : utf8_encode(cps.substr(start, 10)));
    }
    return out;
}

double round_to_sig_digits_from_original(double value, double original, int extra) {
    if (value == 0 || !std::isfinite(value)) return value;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(original), std::chars_format::general, 15);
    std::string_view text(buf, size_t(res.ptr - buf));
    if (auto e = text.find_first_of("eE"); e != std::string_view::npos) text = text.substr(0, e);
    std::string digits;
    for (char ch : text)
        if (ch >= '0' && ch <= '9') digits += ch;
    auto first = digits.find_first_not_of('0');
    int s = first == std::string::npos ? 0 : int(digits.size() - first);
    s = std::max(s, 1);
    int n = std::clamp(s + extra, 1, 17);
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, n - 1);
    double out = value;
    std::from_chars(buf, res.ptr, out);
    return out;
}

double thrust_2_cfm(double thrust, double velocity, double density) {
    double m3s = std::fabs(thrust / (density * velocity));
    return round_to_sig_digits_from_original(m3s * si_conversion().at("m^3/s_cfm"), velocity, 2);
}

double cfm_2_thrust(double cfm, double velocity_fpm, double density) {
    double velocity = velocity_fpm / si_conversion().at("m/s_fpm");
    double m3s = cfm / si_conversion().at("m^3/s_cfm");
    return std::fabs(density * velocity * m3s);
}

std::string format_numeric_entry(double v, size_t field_width) {
    if (v == 0) return "0.";
    if (!std::isfinite(v)) return "";
    // One column of the field stays blank, so that the number never runs into the next field.
    const size_t limit = std::max<size_t>(field_width, 2) - 1;
    char buf[400];
    // Fixed form from 0.0001 on, with as many decimals as fit (a whole number ends with a point);
    // large numbers keep it as long as their whole digits fit, so that no digit is lost.
    if (std::fabs(v) >= 0.0001) {
        for (int d = int(limit) - 2; d >= 0; --d) {
            auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
            std::string s(buf, res.ptr);
            if (s.find('.') != std::string::npos) {
                while (s.back() == '0') s.pop_back();
                if (s.back() == '.') s.pop_back();
            }
            if (s.find('.') == std::string::npos) s += '.';
            if (s.size() <= limit) return s;
        }
    }
    // Exponent form with as many mantissa digits as fit: 1.2346E+8.
    std::string s;
    for (int d = int(limit); d >= 0; --d) {
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, d);
        std::string t(buf, res.ptr);
        auto e = t.find('e');
        std::string mantissa = t.substr(0, e);
        char sign = t[e + 1];
        std::string exponent = t.substr(e + 2);
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        s = mantissa + "E" + sign + exponent;
        if (s.size() <= limit) return s;
    }
    return s;
}

std::string format_entry(const Cell& value) {
    switch (value.kind) {
        case Cell::Kind::Empty: return std::string(10, ' ');
        case Cell::Kind::Number:
            if (!std::isfinite(value.number)) return std::string(10, ' ');
            return pad10(format_numeric_entry(value.number));
        default: return pad10(cell_as_text(value));
    }
}

std::string with_platform_line_ends(const std::string& text) {
#ifdef _WIN32
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
#else
    return text;
#endif
}

// ---- notification ----

namespace {
IterationNotifier& notifier_slot() {
    static IterationNotifier slot;
    return slot;
}
}  // namespace

void set_iteration_notifier(IterationNotifier notifier) { notifier_slot() = std::move(notifier); }

void notify_iterations_created(size_t count) {
    std::string text = std::to_string(count) + " iterations are created";
    if (notifier_slot()) {
        notifier_slot()("Iterations Created", text);
    } else {
        std::cout << text << std::endl;
    }
}

// ---- the translator ----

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

void Feldane::read_in_feldane() {
    try {
        workbook_ = std::make_unique<XlsxWorkbook>(feldane_path);
    } catch (const std::exception& e) {
        std::cout << "Error loading Feldane Excel file: " << e.what() << std::endl;
        throw;
    }
}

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

std::vector<Cell> Feldane::convert_input_units(const std::vector<Cell>& entries, const UnitsList& units) const {
    return qv::convert_input_units(entries, units, ses_version, ambient_density);
}

std::vector<Cell> convert_input_units(const std::vector<Cell>& entries, const UnitsList& units,
                                      const std::string& ses_version, double ambient_density) {
    const bool to_ip = ses_version == "SI_TO_IP";
    const bool to_si = ses_version == "IP_TO_SI";
    std::vector<Cell> out;
    out.reserve(entries.size());
    auto entry_number = [&](size_t i) { return i < entries.size() ? number_or_nan(entries[i]) : NAN; };
    for (size_t i = 0; i < entries.size(); ++i) {
        const Cell& e = entries[i];
        const std::string key = i < units.size() ? units[i] : "1";
        if (key == "air_density") {
            if (to_ip) out.emplace_back();
            if (!to_si && !to_ip) out.push_back(e);
            continue;  // IP to SI: the entry is left out
        }
        if (e.empty() || e.is_text() || key == "1") {
            out.push_back(e);
            continue;
        }
        if (!e.is_number()) {
            out.emplace_back();
            continue;
        }
        const double v = e.number;
        if (!to_ip && !to_si) {
            out.push_back(e);
        } else if (key == "C_F" || key == "C_F_Not_Zero") {
            if (key == "C_F_Not_Zero" && v == 0) {
                out.push_back(Cell::make_number(0));
            } else {
                out.push_back(Cell::make_number(round_decimals(to_ip ? v * 1.8 + 32 : (v - 32) / 1.8, 2)));
            }
        } else if (key == "Thrust_2_cfm") {
            if (to_ip) {
                double velocity = entry_number(2), density = entry_number(5);
                if (!(std::isfinite(velocity) && std::isfinite(density)) || velocity * density == 0)
                    throw Error("A jet fan thrust cannot be turned into an airflow without a velocity and an air "
                                "density that are numbers other than zero");
                out.push_back(Cell::make_number(thrust_2_cfm(v, velocity, density)));
            } else {
                double velocity = entry_number(2);
                if (!std::isfinite(velocity) || !std::isfinite(ambient_density))
                    throw Error("A jet fan airflow cannot be turned into a thrust without a velocity and the "
                                "ambient air temperature and pressure of form 1");
                out.push_back(Cell::make_number(cfm_2_thrust(v, velocity, ambient_density)));
            }
        } else if (key == "Zero") {
            out.push_back(Cell::make_number(0));
        } else {
            auto it = si_conversion().find(key);
            double f = it == si_conversion().end() ? 1.0 : it->second;
            double converted = to_ip ? v * f : v / f;
            out.push_back(Cell::make_number(round_to_sig_digits_from_original(converted, v, 2)));
        }
    }
    return out;
}

double Feldane::calculate_ambient_density() const {
    return qv::calculate_ambient_density(ambient_air_temperature, ambient_barometric_pressure);
}

double calculate_ambient_density(double temperature_f, double pressure_inhg) {
    double pressure_kpa = pressure_inhg / si_conversion().at("kPa_inhg");
    double temperature_k = (temperature_f - 32) / 1.8 + 273.15;
    return pressure_kpa / si_conversion().at("R_air") / temperature_k * 1000;
}

void Feldane::create_map_df() {
    map_df.clear();
    for (const auto& rec : map_list)
        map_df.emplace(std::make_tuple(rec.form_name, rec.feldane_row, rec.feldane_column), rec);
}

long Feldane::count_at(const Sheet& sheet, long row, long column, const char* what) const {
    const Cell& c = sheet.at(size_t(row), size_t(column));
    std::string where = "Sheet " + sheet.name + ", cell " + cell_name(row, column) + ": the " + what;
    if (c.empty()) throw Error(where + " is empty; it must be a whole number");
    double v = number_or_nan(c);
    if (c.is_bool() || !std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 1e9)
        throw Error(where + " must be a whole number, not \"" + cell_as_text(c) + "\"");
    return long(v);
}

// ---- form 1 ----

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

void Feldane::form_01_restart() {
    if (!std::isfinite(reading_options) || std::trunc(reading_options) <= 0) return;
    rows_to_input_df(read_worksheet("F01"), kRow(48), col("G"), 1, 1, 1, 8);
    // After the file name SES reads one more line, to learn whether the restart data follow in
    // the input file itself; a blank line sends it to the named file instead of past the end.
    input_df.emplace_back();
}

// ---- forms 2 to 7 ----

void Feldane::form_02() {
    const Sheet& f02a = read_worksheet("F02A");
    const long plain = std::max(0L, sections - vent_sections);
    rows_to_input_df(f02a, kRow(5), col("B"), 5, plain);
    if (vent_sections > 0) rows_to_input_df(read_worksheet("F02B"), kRow(5), col("B"), 4, vent_sections);
}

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

void Feldane::form_04() {
    const Sheet& s = read_worksheet("F04");
    for (long i = 0; i < unsteady_heat_sources; ++i) {
        long r = kRow(5) + i;
        rows_to_input_df(s, r, col("B"), 3, 1, 1, 4);
        rows_to_input_df(s, r, col("E"), 6, 1, 0, 0, "Form_4B");
    }
}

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

void Feldane::form_06() {
    const Sheet& s = read_worksheet("F06");
    struct Block { int type; const char* first; long cells; };
    static const Block blocks[] = {{1, "K", 5}, {2, "P", 3}, {3, "S", 4}, {4, "W", 5},
                                   {5, "AB", 5}, {6, "AN", 6}, {8, "AT", 6}};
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

void Feldane::form_07() {
    const Sheet& s = read_worksheet("F07");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 5, 1, 1, 4, "Form_7A");
        rows_to_input_df(s, r, col("G"), 8, 1, 0, 0, "Form_7B");
        rows_to_input_df(s, r, col("O"), 8, 1, 0, 0, "Form_7B");
    }
}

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

void Feldane::form_07d() {
    const Sheet& s = read_worksheet("F07D");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 8);
    }
}

// ---- forms 8 to 10: routes and trains ----

void Feldane::form_08() {
    if (!(train_performance_option > 0)) return;
    const double option = train_performance_option;
    const Sheet& f08a = read_worksheet("F08A");
    long k = 0;
    for (long r : rows_with_b(f08a, kRow(5))) {
        rows_to_input_df(f08a, r, col("B"), 1, 1, 1, 7);
        rows_to_input_df(f08a, r, col("C"), 7, 1, 0, 0, "Form_8A_2");
        long groups = count_at(f08a, r, col("D"), "number of train groups");
        if (groups > 1) rows_to_input_df(read_worksheet("F08B"), kRow(4), col("B") + 3 * k, 3, groups - 1);
        if (option == 1 || option == 2) {
            long tracks = count_at(f08a, r, col("E"), "number of track sections");
            if (tracks > 0) rows_to_input_df(read_worksheet("F08C"), kRow(5), col("B") + 8 * k, 8, tracks, 0, 0, "Form_8C");
        }
        if (option == 1) {
            const Sheet& f08d = read_worksheet("F08D");
            columns_to_row_input(f08d, kRow(2), col("D") + 3 * k, 2);
            long stops = count_at(f08d, kRow(2), col("D") + 3 * k, "number of scheduled stops");
            if (stops > 0) rows_to_input_df(f08d, kRow(7), col("B") + 3 * k, 3, stops, 0, 0, "Form_8D");
        }
        if (option == 2 || option == 3) {
            const Sheet& f08e = read_worksheet("F08E");
            rows_to_input_df(f08e, kRow(2), col("F") + 5 * k, 1);
            long points = count_at(f08e, kRow(2), col("F") + 5 * k, "number of speed-time points");
            if (points > 0) rows_to_input_df(f08e, kRow(6), col("B") + 5 * k, 5, points, 0, 0, "Form_8E");
        }
        // The sections a route passes through: SES reads no form 8F without a tunnel system.
        if (tunnel_system) {
            const Sheet& f08f = read_worksheet("F08F");
            columns_to_row_input(f08f, kRow(2), col("D") + 3 * k, 2, 0, 0, "Form_8F_1");
            long track_sections = count_at(f08f, kRow(2), col("D") + 3 * k, "number of sections");
            if (track_sections > 0) rows_to_input_df(f08f, kRow(5), col("D") + 3 * k, 1, track_sections);
        }
        ++k;
    }
}

void Feldane::form_09() {
    if (!(train_performance_option > 0)) return;
    const double option = train_performance_option;
    const Sheet& s = read_worksheet("F09");
    for (long c = col("F"); c < long(s.column_count()); ++c) {
        if (s.at(size_t(kRow(3)), size_t(c)).empty()) continue;
        auto vertical = [&](long first, long last, int text_position, int pieces, const char* units) {
            columns_to_row_input(s, kRow(first), c, last - first + 1, text_position, pieces, units);
        };
        vertical(3, 7, 1, 4, "Form_9A");
        vertical(8, 12, 0, 0, "Form_9B");
        vertical(13, 18, 0, 0, "Form_9C");
        vertical(19, 26, 0, 0, "Form_9D_1");
        vertical(27, 34, 0, 0, "Form_9D_2");
        vertical(35, 40, 0, 0, "Form_9E");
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

void Feldane::form_10() {
    if (!(train_performance_option > 0)) return;
    const Sheet& s = read_worksheet("F10");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 8, 1, 0, 0, "Form_10");
    }
}

// ---- forms 11 to 14 ----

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

void Feldane::form_12() {
    const Sheet& s = read_worksheet("F12");
    columns_to_row_input(s, kRow(2), col("D"), 2, 0, 0, "Form_12");
    for (long r : rows_with_b(s, kRow(5))) {
        rows_to_input_df(s, r, col("B"), 7);
    }
}

void Feldane::form_13() {
    const Sheet& s = read_worksheet("F13");
    for (long r : rows_with_b(s, kRow(4))) {
        rows_to_input_df(s, r, col("B"), 4);
    }
}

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

// ---- text and files ----

void Feldane::create_base_string() {
    std::string text;
    for (const auto& line : input_df) {
        std::string rendered;
        for (const auto& e : line) rendered += format_entry(e);
        auto end = rendered.find_last_not_of(' ');
        rendered.erase(end == std::string::npos ? 0 : end + 1);
        text += rendered;
        text += '\n';
    }
    base_string = std::move(text);
}

void Feldane::save_string_as_input(const std::string& text, const std::string& path) {
    if (!can_write_file(path, nullptr)) throw Error("The input file " + path + " cannot be written");
    write_file_atomically(path, with_platform_line_ends(text));
}

std::string Feldane::save_base_file_as_input(const std::string& path) const {
    save_string_as_input(base_string, path);
    return path;
}

std::vector<std::string> Feldane::create_iterations(const std::string& sheet_name) {
    create_map_df();
    read_iteration(sheet_name);
    if (convert && !iteration_columns_.empty()) {
        const char* target = ses_version == "SI_TO_IP" ? "IP" : "SI";
        log::warning(std::string("Iteration values are written unconverted: give them in the units of the input file (") +
                     target + "), not in those of the workbook");
    }
    return create_input_from_iteration();
}

std::optional<std::tuple<std::string, long, long>> parse_iteration_reference(const std::string& ref) {
    auto bang = ref.find('!');
    if (bang == std::string::npos) return std::nullopt;
    std::string sheet = ref.substr(0, bang);
    auto strip = [](char ch) { return ch == '=' || ch == '\''; };
    while (!sheet.empty() && strip(sheet.front())) sheet.erase(sheet.begin());
    while (!sheet.empty() && strip(sheet.back())) sheet.pop_back();
    std::string cell;
    for (char ch : ref.substr(bang + 1))
        if (ch != '$') cell += ch;
    size_t i = 0;
    while (i < cell.size() && std::isalpha(static_cast<unsigned char>(cell[i]))) ++i;
    long column = column_index_from_letters(cell.substr(0, i));
    long row = -1;
    size_t digits_start = cell.find_first_of("0123456789");
    if (digits_start != std::string::npos) {
        size_t digits_end = cell.find_first_not_of("0123456789", digits_start);
        std::string digits = cell.substr(digits_start, digits_end - digits_start);
        if (digits.size() < 8) row = std::stol(digits) - 1;
    }
    if (column < 0 || row < 0) return std::nullopt;
    return std::make_tuple(sheet, row, column);
}

void Feldane::read_iteration(const std::string& sheet_name) {
    const Sheet& s = read_worksheet(sheet_name);
    iteration_columns_.clear();
    iteration_rows_.clear();
    iteration_sheet_ = &s;
    const size_t title_row = size_t(kRow(3));
    long last_column = -1;
    for (const auto& e : s.row_cells(title_row)) last_column = long(e.column);
    long last_row = -1;
    for (const auto& e : s.cells())
        if (e.column == 1 && e.row >= kRow(6)) last_row = long(e.row);

    for (long c = 2; c <= last_column; ++c) {
        const Cell& head = s.at(title_row, size_t(c));
        if (!head.is_text() || head.text.empty() || head.text.front() != '=') continue;
        const std::string& ref = head.text;
        const std::string where = "Sheet " + sheet_name + ", cell " + cell_name(long(title_row), c) +
                                  ": the reference \"" + ref + "\"";
        auto target = parse_iteration_reference(ref);
        if (!target) throw Error(where + " does not name a sheet and a cell (for example ='F03'!$J$5)");
        auto it = map_df.find(*target);
        if (it == map_df.end() && !workbook_->has_sheet(std::get<0>(*target)))
            throw Error(where + " names a sheet that the workbook does not have");
        if (it == map_df.end())
            throw Error(where + " names a cell that no line of the input file is built from");
        iteration_columns_.push_back({ref, c, it->second});
    }
    // Rows that hold nothing at all are passed over without a word.
    for (long r = kRow(6); r <= last_row; ++r)
        if (!s.row_cells(size_t(r)).empty()) iteration_rows_.push_back(r);
}

std::vector<std::string> Feldane::create_input_from_iteration() {
    std::vector<std::u32string> base_lines;
    {
        size_t start = 0;
        while (start < base_string.size()) {
            size_t end = base_string.find('\n', start);
            if (end == std::string::npos) end = base_string.size();
            base_lines.push_back(utf8_decode(base_string.substr(start, end - start)));
            start = end + 1;
        }
    }
    // File names first, so that a bad name stops the run before any file is written.
    const Sheet& sheet = *iteration_sheet_;
    std::vector<std::string> names(iteration_rows_.size());
    for (size_t i = 0; i < iteration_rows_.size(); ++i) {
        const size_t row = size_t(iteration_rows_[i]);
        std::string name = cell_as_text(sheet.at(row, 1));
        if (name.empty()) {
            log::warning("Iteration row " + std::to_string(row + 1) + " has no file name; no file is written for it");
            continue;
        }
        if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
            throw Error("Iteration row " + std::to_string(row + 1) + ": the file name \"" + name +
                        "\" must not hold a folder");
        names[i] = name;
    }
    std::vector<std::string> written;
    for (size_t i = 0; i < iteration_rows_.size(); ++i) {
        if (names[i].empty()) continue;
        auto lines = base_lines;
        for (const auto& column : iteration_columns_) {
            const Cell& value = sheet.at(size_t(iteration_rows_[i]), size_t(column.column));
            const long w = column.target.number_of_entries;
            std::string rendered;
            if (w == 1) {
                rendered = format_entry(value);
            } else {
                for (auto& piece : split_text_to_list(value, int(w))) rendered += format_entry(Cell::make_text(piece));
            }
            auto& line = lines[size_t(column.target.input_line)];
            const size_t from = size_t(column.target.input_entry) * 10;
            const size_t to = std::min(line.size(), size_t(column.target.input_entry + w) * 10);
            if (line.size() < from) line.resize(from, U' ');
            line.replace(from, std::max(from, to) - from, utf8_decode(rendered));
        }
        // Every line ends with a line end, the last one too: SES reads each with a Fortran READ.
        std::string text;
        for (const auto& line : lines) {
            text += utf8_encode(line);
            text += '\n';
        }
        auto path = (fs::path(save_path) / (names[i] + ".inp")).string();
        save_string_as_input(text, path);
        written.push_back(path);
    }
    return written;
}

}  // namespace qv
