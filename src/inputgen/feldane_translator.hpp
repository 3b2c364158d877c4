// The Feldane translator: an input workbook turned into SES input lines and text.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "inputgen/xlsx_reader.hpp"

namespace qv {

// One input line: eight entries, each a number, a text or missing.
using InputLine = std::array<Cell, 8>;
// Conversion key per entry of a line ("1" leaves the entry as it is).
using UnitsList = std::vector<std::string>;

// Which worksheet cell went into which input line and entry.
struct CellMapRecord {
    std::string form_name;
    long feldane_row = 0;
    long feldane_column = 0;
    long input_line = 0;
    long input_entry = 0;
    long number_of_entries = 1;
};

// Factor per conversion key: an SI value times the factor gives the IP value.
const std::map<std::string, double>& si_conversion();
// Conversion key per entry for each converted input line.
const std::map<std::string, UnitsList>& form_si_2_ip();

// Splits a text cell into `pieces` texts of ten characters; any other cell gives ten blanks each.
std::vector<std::string> split_text_to_list(const Cell& value, int pieces);
// `value` rounded to the significant digits of `original` plus `extra`.
double round_to_sig_digits_from_original(double value, double original, int extra = 0);
// Jet fan airflow in cfm from thrust (N), velocity (m/s) and density (kg/m3).
double thrust_2_cfm(double thrust, double velocity, double density);
// Jet fan thrust in N from airflow (cfm), velocity (fpm) and density (kg/m3).
double cfm_2_thrust(double cfm, double velocity_fpm, double density);
// Sheet name and zero-based row and column of an iteration column's reference such as
// ='F03'!$AB$12; nothing when the text names no sheet and cell.
std::optional<std::tuple<std::string, long, long>> parse_iteration_reference(const std::string& ref);
// Air density in kg/m3 from a temperature in deg F and a barometric pressure in inches of mercury.
double calculate_ambient_density(double temperature_f, double pressure_inhg);
// One line's entries converted for the target units ("SI_TO_IP" or "IP_TO_SI"; others leave
// the line as it is); `ambient_density` (kg/m3) serves the jet fan thrust of IP workbooks.
std::vector<Cell> convert_input_units(const std::vector<Cell>& entries, const UnitsList& units,
                                      const std::string& ses_version, double ambient_density = NAN);
// The field text of one entry: at least ten characters.
std::string format_entry(const Cell& value);
// The number text of a field `field_width` columns wide: at most one character less than the
// field, whole numbers end with a point. The fixed form is kept whenever it fits; the exponent
// form only where it does not (below 0.0001, or too many whole digits).
std::string format_numeric_entry(double v, size_t field_width = 10);

class Feldane {
public:
    // Reads the workbook, runs every form builder and renders the base text.
    Feldane(const std::string& feldane_path, const std::string& save_path, const std::string& ses_version);

    // Results of the construction.
    std::vector<InputLine> input_df;
    std::vector<CellMapRecord> map_list;
    std::map<std::tuple<std::string, long, long>, CellMapRecord> map_df;
    std::string base_string;
    std::string save_path;
    std::string feldane_path;
    std::string ses_version;
    bool convert = false;

    // Form 1 values.
    double train_performance_option = NAN;
    double temperature_humidity_option = NAN;
    double environmental_control_load = NAN;
    long sections = 0;
    long vent_sections = 0;
    long unsteady_heat_sources = 0;
    // False when form 1D describes no tunnel system (all its counts 0): trains in the open only.
    bool tunnel_system = true;
    double number_of_fan_types = NAN;
    double environment_control_zones = NAN;
    double reading_options = NAN;
    double ambient_air_temperature = NAN;
    double ambient_barometric_pressure = NAN;
    double cooling_pipes = NAN;
    Cell restart_file_name;
    double ambient_density = NAN;

    void read_in_feldane();
    const Sheet& read_worksheet(const std::string& name);

    // Horizontal block reader: one line per row of the block.
    void rows_to_input_df(const Sheet& sheet, long first_row, long first_column, long columns, long rows = 1,
                          int text_position = 0, int text_pieces = 0, const char* units = nullptr);
    // Vertical block reader: one line from a run of cells down a column.
    void columns_to_row_input(const Sheet& sheet, long first_row, long column, long rows, int text_position = 0,
                              int text_pieces = 0, const char* units = nullptr);
    std::vector<Cell> convert_input_units(const std::vector<Cell>& entries, const UnitsList& units) const;
    double calculate_ambient_density() const;
    void create_map_df();

    void form_01();
    void form_01_variables();
    void form_02();
    void form_03();
    void form_04();
    void form_05();
    void form_06();
    void form_07();
    void form_07c();
    void form_07d();
    void form_08();
    void form_09();
    void form_10();
    void form_11();
    void form_12();
    void form_13();
    void form_14();
    void form_01_restart();

    void create_base_string();
    std::string save_base_file_as_input(const std::string& path) const;
    std::vector<std::string> create_iterations(const std::string& sheet_name);
    void read_iteration(const std::string& sheet_name);
    std::vector<std::string> create_input_from_iteration();
    static void save_string_as_input(const std::string& text, const std::string& path);

private:
    // Appends one cell to a line's entries, as `text_pieces` ten-character texts when `as_text`,
    // and records which entry it became.
    void take_cell(std::vector<Cell>& entries, const Sheet& sheet, long row, long column, bool as_text,
                   int text_pieces);
    // Adds a line built from the cell at (row, column) on, converted by the `units` entry of
    // form_si_2_ip() when the workbook's units are converted.
    void append_line(std::vector<Cell> entries, const Sheet& sheet, long row, long column, const char* units);
    long count_at(const Sheet& sheet, long row, long column, const char* what) const;

    std::unique_ptr<XlsxWorkbook> workbook_;
    std::map<std::string, Sheet> sheets_;
    // Iteration table.
    struct IterationColumn {
        std::string reference;
        long column = 0;  // column of the iteration sheet
        CellMapRecord target;
    };
    std::vector<IterationColumn> iteration_columns_;
    const Sheet* iteration_sheet_ = nullptr;
    std::vector<long> iteration_rows_;  // sheet rows of the iteration table that hold anything
};

// How the "Iterations Created" notice reaches the user: title and text. The default
// prints the text on the console; a window may replace it.
using IterationNotifier = std::function<void(const std::string& title, const std::string& text)>;
void set_iteration_notifier(IterationNotifier notifier);
void notify_iterations_created(size_t count);

// The platform's line end applied to text whose lines end in "\n".
std::string with_platform_line_ends(const std::string& text);

}  // namespace qv
