#include "reports/results_workbook.hpp"

#include <array>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/keys.hpp"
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

// The long title of a sheet, or "From worksheet name" when its name has none.
std::string_view long_title(std::string_view sheet_name) {
    const std::string_view key = sheet_name.substr(0, 3);
    for (const auto& [k, title] : SHEET_NAMES) {
        if (k == key) return title;
    }
    return NO_LONG_TITLE;
}

// The five formats of the layout plus the look of index value cells.
struct Formats {
    xlsx::Format title_label;
    xlsx::Format index_header;
    xlsx::Format index_column;
    xlsx::Format value_header;
    xlsx::Format unit;
    xlsx::Format index_cell;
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

// Writes one table as one sheet: title block, units row, header row, then the rows.
void write_table_sheet(xlsx::Book& book, const Table& t, const TitleBlock& title, UnitSystem units,
                       const Formats& f) {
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
    xlsx::Sheet ws = book.add_sheet(t.name);

    ws.freeze_panes(ROW_DATA, n);
    if (n >= 1) ws.set_column_format(0, n - 1, f.index_column);
    if (n + k >= 1) ws.autofilter(ROW_HEADER, 0, n + k - 1);

    // Title block, then the unit labels; with a single index level column B is
    // also the first value column, and its unit label replaces the block's B4.
    static const std::array<std::string, 4> labels{"File Name:", "File Time:", "Data:", "Units:"};
    const std::array<std::string, 4> values{title.file_name, title.file_time, std::string(long_title(t.name)),
                                            title.units_label};
    for (uint32_t r = 0; r < 4; ++r) {
        ws.write_text(r, 0, labels[r], f.title_label);
        ws.write_text(r, 1, values[r]);
        if (r == 0 && !title.partial.empty()) ws.write_text(0, 2, title.partial, f.title_label);
    }
    for (uint32_t j = 0; j < k; ++j) {
        if (auto label = unit_label(t.columns[j].name, units)) {
            ws.write_text(ROW_UNITS, n + j, std::string(*label), f.unit);
        }
    }

    // Header row. Rows are streamed in order, so its row format is set once the
    // rows above are written and before its own cells are.
    if (k >= 1) ws.set_row_format(ROW_HEADER, f.value_header);
    for (uint32_t i = 0; i < n; ++i) ws.write_text(ROW_HEADER, i, t.index[i].name, f.index_header);
    for (uint32_t j = 0; j < k; ++j) ws.write_text(ROW_HEADER, n + j, t.columns[j].name);

    // The table, one row at a time.
    for (size_t r = 0; r < rows; ++r) {
        const uint32_t row = ROW_DATA + uint32_t(r);
        for (uint32_t i = 0; i < n; ++i) ws.write_value(row, i, t.index[i], r, f.index_cell);
        for (uint32_t j = 0; j < k; ++j) ws.write_value(row, n + j, t.columns[j], r);
    }
}

}  // namespace

std::string header_colour(std::string_view units_label) {
    if (units_label == "SI from IP") return "#4BACC6";
    if (units_label == "IP from SI") return "#8064A2";
    return "#F07F09";
}

TitleBlock run_title(const Metadata& output_meta_data) {
    return TitleBlock{file_name(output_meta_data.text(meta_key::FILE_PATH)), output_meta_data.text(meta_key::FILE_TIME),
                      output_meta_data.text(meta_key::UNITS), partial_note(output_meta_data)};
}

Outcome write_results_workbook(const std::string& path, const DataMap& data, const TitleBlock& title,
                               StatusSink* gui) {
    if (!can_write_file(path, gui)) {
        run_msg(gui, "The file " + path + " cannot be written. Try closing the file.");
        return Outcome::failed("cannot write " + path);
    }
    const std::string name = file_name(path);
    run_msg(gui, "Creating Excel file " + name);

    // A workbook whose building failed part-way is still written with the
    // sheets that succeeded, but its outcome stays failed.
    Outcome outcome = Outcome::done();
    AtomicFile out(path);
    {
        xlsx::Book book(out.temp_path());
        try {
            const Formats f = make_formats(book, xlsx::parse_colour(header_colour(title.units_label)));
            const UnitSystem units = label_system(title.units_label);
            for (const Table& t : data.tables) write_table_sheet(book, t, title, units, f);
            const std::string version(VERSION_NUMBER);
            book.set_properties({title.file_name, "SES Output in Quenvale Format", "Quenvale " + version,
                                 "Created by Quenvale " + version});
        } catch (const std::exception& e) {
            log::warning("Results workbook " + name + ": " + e.what());
            run_msg(gui, "ERROR creating Excel file " + name + " in MEMORY before writing. Contact " +
                             std::string(SUPPORT_CONTACT) + " for this strange error.");
            outcome = Outcome::failed(e.what());
        }
        const xlsx::CloseResult result = book.close();
        if (result != xlsx::CloseResult::Written) log::warning("Results workbook " + name + ": " + book.close_error());
        if (result == xlsx::CloseResult::CannotCreate) {
            run_msg(gui, "ERROR writing Excel file " + name + ". Try closing file and process again.");
            return Outcome::failed("cannot create " + name + ": " + book.close_error());
        }
        if (result == xlsx::CloseResult::WriteFailed) {
            std::cout << "Error writing " << title.file_name << ".xlsx. Try closing file and trying again." << std::endl;
            return Outcome::failed("cannot write " + name + ": " + book.close_error());
        }
    }
    try {
        out.commit();
    } catch (const std::exception& e) {
        log::warning(e.what());
        run_msg(gui, "ERROR writing Excel file " + name + ". Try closing file and process again.");
        return Outcome::failed(e.what());
    }
    run_msg(gui, "Created Excel file " + name);
    return outcome;
}

Outcome create_excel(const RunRecord&, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui) {
    if (!output_meta_data.has(meta_key::FILE_PATH)) throw Error("The run metadata has no file_path");
    return write_results_workbook(get_results_path2(output_meta_data, ".xlsx"), data, run_title(output_meta_data), gui);
}

}  // namespace qv
