#include "reports/results_workbook.hpp"

#include <xlsxwriter.h>

#include <array>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "reports/xlsx_book.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

// Long sheet titles, looked up by the first three characters of the sheet name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> SHEET_NAMES{{
    {"SSA", "Second-by-second Aerodynamic Data (SSA)"},
    {"SST", "Second-by-second Thermodynamic data (SST)"},
    {"SSP", "Second-by-second Section Preassure Change Data (SSP)"},
    {"TRA", "Second-by-second Train Data (TRA)"},
    {"SA", "Summary of Aerodynamic Data (SA)"},
    {"ST", "Summary of Thermodynamic Data (ST)"},
    {"PER", "Percentage of Time Temperature is Above (PER)"},
    {"TES", "Train Energy Summary (TES)"},
    {"HSA", "Heat Sink Analysis (for uncontrolled zones) (HSA)"},
    {"ECS", "Environmental Control System Load Estimates (ECS)"},
    {"SA-", "Summary of Aerodynamic Data (SA)"},
    {"ST-", "Summary of Thermodynamic Data (ST)"},
}};

constexpr std::string_view NO_LONG_TITLE = "From worksheet name";
constexpr std::string_view SUPPORT_CONTACT = "the Quenvale issue tracker";

// Rows of the layout (zero-based): title block, units row, header row, first data row.
constexpr uint32_t ROW_UNITS = 3;
constexpr uint32_t ROW_HEADER = 4;
constexpr uint32_t ROW_DATA = 5;

std::string_view long_title(std::string_view sheet_name) {
    const std::string_view key = sheet_name.substr(0, 3);
    for (const auto& [k, title] : SHEET_NAMES) {
        if (k == key) return title;
    }
    return NO_LONG_TITLE;
}

// The five formats of the layout plus the look of index value cells.
struct Formats {
    lxw_format* title_label;
    lxw_format* index_header;
    lxw_format* index_column;
    lxw_format* value_header;
    lxw_format* unit;
    lxw_format* index_cell;
};

Formats make_formats(xlsx::Book& book, uint32_t header_colour) {
    using F = xlsx::FormatSpec;
    F bold;
    bold.bold = true;
    F header = bold;
    header.background = header_colour;
    F unit;
    unit.halign = F::HAlign::Centre;
    F index_cell = bold;
    index_cell.thin_border = true;
    index_cell.halign = F::HAlign::Centre;
    index_cell.valign = F::VAlign::Top;
    // The same look may serve several roles; the cache hands out one format per look.
    return Formats{book.format(bold), book.format(header), book.format(bold), book.format(header), book.format(unit),
                   book.format(index_cell)};
}

// What the title block shows, the same on every sheet.
struct RunInfo {
    std::string file_name;
    std::string file_time;
    std::string units_label;
    UnitSystem units;
};

void check(lxw_error err, const std::string& what) {
    if (err != LXW_NO_ERROR) throw Error(what + ": " + lxw_strerror(err));
}

// Writes one table as one sheet: title block, units row, header row, then the rows.
void write_table_sheet(xlsx::Book& book, const Table& t, const RunInfo& run, const Formats& f) {
    const uint32_t n = uint32_t(t.index.size());
    const uint32_t k = uint32_t(t.columns.size());
    const size_t rows = t.rows();
    if (rows > size_t(xlsx::MAX_ROWS - ROW_DATA)) {
        throw Error("Table " + t.name + " has " + std::to_string(rows) + " rows; a sheet holds " +
                    std::to_string(xlsx::MAX_ROWS - ROW_DATA) + " below its header");
    }
    if (size_t(n) + k > xlsx::MAX_COLS) {
        throw Error("Table " + t.name + " has " + std::to_string(n + k) + " columns; a sheet holds " +
                    std::to_string(xlsx::MAX_COLS));
    }
    lxw_worksheet* ws = book.add_sheet(t.name);

    worksheet_freeze_panes(ws, ROW_DATA, lxw_col_t(n));
    if (n >= 1) check(worksheet_set_column(ws, 0, lxw_col_t(n - 1), LXW_DEF_COL_WIDTH, f.index_column), "Column format");
    if (n + k >= 1) check(worksheet_autofilter(ws, ROW_HEADER, 0, ROW_HEADER, lxw_col_t(n + k - 1)), "Autofilter");

    // Title block, then the unit labels; with a single index level column B is
    // also the first value column, and its unit label replaces the block's B4.
    static const std::array<std::string, 4> labels{"File Name:", "File Time:", "Data:", "Units:"};
    const std::array<std::string, 4> values{run.file_name, run.file_time, std::string(long_title(t.name)),
                                            run.units_label};
    for (uint32_t r = 0; r < 4; ++r) {
        xlsx::write_text(ws, r, 0, labels[r], f.title_label);
        xlsx::write_text(ws, r, 1, values[r]);
    }
    for (uint32_t j = 0; j < k; ++j) {
        if (auto label = unit_label(t.columns[j].name, run.units)) {
            xlsx::write_text(ws, ROW_UNITS, n + j, std::string(*label), f.unit);
        }
    }

    // Header row. Rows are streamed in order, so its row format is set once the
    // rows above are written and before its own cells are.
    if (k >= 1) check(worksheet_set_row(ws, ROW_HEADER, LXW_DEF_ROW_HEIGHT, f.value_header), "Header row format");
    for (uint32_t i = 0; i < n; ++i) xlsx::write_text(ws, ROW_HEADER, i, t.index[i].name, f.index_header);
    for (uint32_t j = 0; j < k; ++j) xlsx::write_text(ws, ROW_HEADER, n + j, t.columns[j].name);

    // The table, one row at a time.
    for (size_t r = 0; r < rows; ++r) {
        const uint32_t row = ROW_DATA + uint32_t(r);
        for (uint32_t i = 0; i < n; ++i) xlsx::write_value(ws, row, i, t.index[i], r, f.index_cell);
        for (uint32_t j = 0; j < k; ++j) xlsx::write_value(ws, row, n + j, t.columns[j], r);
    }
}

}  // namespace

std::string header_colour(std::string_view units_label) {
    if (units_label == "SI from IP") return "#4BACC6";
    if (units_label == "IP from SI") return "#8064A2";
    return "#F07F09";
}

void create_excel(Settings&, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui) {
    if (!output_meta_data.has("file_path")) throw Error("The run metadata has no file_path");
    const std::string run_path = output_meta_data.text("file_path");
    const std::string path = get_results_path2(output_meta_data, ".xlsx");
    if (!can_write_file(path, gui)) {
        run_msg(gui, "The file " + path + " cannot be written. Try closing the file.");
        return;
    }
    const std::string name = file_name(path);
    run_msg(gui, "Creating Excel file " + name);

    RunInfo run;
    run.file_name = file_name(run_path);
    run.file_time = output_meta_data.text("file_time");
    run.units_label = output_meta_data.text("ses_version");
    run.units = label_system(run.units_label);

    AtomicFile out(path);
    xlsx::CloseResult result;
    {
        xlsx::Book book(out.temp_path());
        try {
            const Formats f = make_formats(book, xlsx::parse_colour(header_colour(run.units_label)));
            for (const Table& t : data.tables) write_table_sheet(book, t, run, f);
            const std::string version(VERSION_NUMBER);
            book.set_properties({run.file_name, "SES Output in Quenvale Format", "Quenvale " + version,
                                 "Created by Quenvale " + version});
        } catch (const std::exception& e) {
            log::warning("Results workbook " + name + ": " + e.what());
            run_msg(gui, "ERROR creating Excel file " + name + " in MEMORY before writing. Contact " +
                             std::string(SUPPORT_CONTACT) + " for this strange error.");
        }
        result = book.close();
        if (result != xlsx::CloseResult::Written) log::warning("Results workbook " + name + ": " + book.close_error());
    }
    if (result == xlsx::CloseResult::CannotCreate) {
        run_msg(gui, "ERROR writing Excel file " + name + ". Try closing file and process again.");
        return;
    }
    if (result == xlsx::CloseResult::WriteFailed) {
        std::cout << "Error writing " << run.file_name << ".xlsx. Try closing file and trying again." << std::endl;
        return;
    }
    try {
        out.commit();
    } catch (const std::exception& e) {
        log::warning(e.what());
        run_msg(gui, "ERROR writing Excel file " + name + ". Try closing file and process again.");
        return;
    }
    run_msg(gui, "Created Excel file " + name);
}

}  // namespace qv
