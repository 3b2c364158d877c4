#include "reports/results_workbook.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"
#include "core/utf8.hpp"
#include "reports/xlsx_book.hpp"
#include "reports/xlsx_sheet_rows.hpp"
#include "reports/xlsx_zip.hpp"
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
static_assert(ROW_DATA + 1 == xlsx::FIRST_DATA_SHEET_ROW);

// Deflate level of the sheets written directly: packs a little tighter than the writer's.
constexpr int DEFLATE_LEVEL = 5;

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

// How writing a workbook through the writer went.
struct BookWrite {
    std::string build_error;  // why a sheet could not be laid out; empty when all were
    xlsx::CloseResult close = xlsx::CloseResult::Written;
    std::string close_error;
};

// Writes every table of `data` through the writer at `file`. When a table
// cannot be laid out, the sheets before it are still written.
BookWrite write_with_writer(const std::string& file, const DataMap& data, const TitleBlock& title) {
    BookWrite result;
    xlsx::Book book(file);
    try {
        const Formats f = make_formats(book, xlsx::parse_colour(header_colour(title.units_label)));
        const UnitSystem units = label_system(title.units_label);
        for (const Table& t : data.tables) write_table_sheet(book, t, title, units, f);
        const std::string version(VERSION_NUMBER);
        book.set_properties({title.file_name, "SES Output in Quenvale Format", "Quenvale " + version,
                             "Created by Quenvale " + version});
    } catch (const std::exception& e) {
        result.build_error = e.what();
    }
    result.close = book.close();
    result.close_error = book.close_error();
    return result;
}

// The most characters the writer takes in one text cell.
constexpr size_t MAX_CELL_TEXT = 32767;

// True when every table fits a sheet and every text a cell, so that no cell
// the writer would refuse is left to the direct rows.
bool fits_direct_rows(const DataMap& data) {
    const auto fits = [](const std::string& s) { return s.size() <= MAX_CELL_TEXT || utf8_count(s) <= MAX_CELL_TEXT; };
    for (const Table& t : data.tables) {
        if (t.rows() > size_t(xlsx::MAX_ROWS - ROW_DATA) || t.index.size() + t.columns.size() > xlsx::MAX_COLS)
            return false;
        for (const auto* cols : {&t.index, &t.columns})
            for (const Column& c : *cols)
                for (const std::string& s : c.texts)
                    if (!fits(s)) return false;
    }
    return true;
}

// `data` with every table cut to its first row.
DataMap first_rows(const DataMap& data) {
    DataMap cut;
    cut.tables.reserve(data.tables.size());
    for (const Table& t : data.tables) {
        Table c;
        c.name = t.name;
        const size_t keep = std::min<size_t>(t.rows(), 1);
        const auto first = [keep](const Column& col) {
            Column x(col.name, col.kind);
            for (size_t i = 0; i < keep; ++i) x.push_from(col, i);
            return x;
        };
        for (const Column& col : t.index) c.index.push_back(first(col));
        for (const Column& col : t.columns) c.columns.push_back(first(col));
        cut.tables.push_back(std::move(c));
    }
    return cut;
}

// Writes the workbook at `file` with the data rows as sheet XML of our own:
// the writer lays out the frame (every table cut to its first row), then each
// longer table's sheet gets its further rows and is packed again, several
// sheets at once. Gives the same sheets as the writer alone would, in less
// time. Returns why not when something of it failed or is not covered (the
// writer then writes the workbook alone, with the messages its failures get).
std::string write_rows_directly(const std::string& file, const DataMap& data, const TitleBlock& title, unsigned threads) {
    try {
        if (!fits_direct_rows(data)) return "a table or a text is too big for a sheet";
        const BookWrite frame = write_with_writer(file, first_rows(data), title);
        if (!frame.build_error.empty()) return frame.build_error;
        if (frame.close != xlsx::CloseResult::Written) return frame.close_error;
        // The frame is done when no table has a second row.
        std::vector<size_t> longer;
        for (size_t i = 0; i < data.tables.size(); ++i)
            if (data.tables[i].rows() > 1) longer.push_back(i);
        if (longer.empty()) return {};

        const std::string zip = read_file(file);
        const std::vector<xlsx::ZipMember> members = xlsx::read_zip_members(zip);
        std::vector<const xlsx::ZipMember*> sheet_of(data.tables.size(), nullptr);
        for (const xlsx::ZipMember& m : members) {
            if (m.sheet < 0) continue;
            if (size_t(m.sheet) >= data.tables.size() || sheet_of[size_t(m.sheet)])
                throw Error("Unexpected sheet " + m.name + " in the workbook frame");
            sheet_of[size_t(m.sheet)] = &m;
        }
        for (size_t i : longer)
            if (!sheet_of[i]) throw Error("Sheet " + data.tables[i].name + " is missing from the workbook frame");
        // Biggest sheets first, so that the threads finish close together.
        const auto cells = [&](size_t i) {
            const Table& t = data.tables[i];
            return t.rows() * (t.index.size() + t.columns.size());
        };
        std::stable_sort(longer.begin(), longer.end(), [&](size_t a, size_t b) { return cells(a) > cells(b); });

        std::vector<xlsx::DeflatedMember> packed(data.tables.size());
        const unsigned wanted = threads ? threads : platform::free_cores();
        for_each_index(longer.size(), wanted, [&](size_t k) {
            const size_t i = longer[k];
            xlsx::XmlBuffer xml;
            xlsx::fill_sheet_rows(xml, xlsx::inflate_member(zip, *sheet_of[i]), data.tables[i]);
            packed[i] = xlsx::deflate_member(xml.data(), xml.size(), DEFLATE_LEVEL);
        });
        xlsx::write_repacked(file, zip, members, packed);
        return {};
    } catch (const std::exception& e) {
        return e.what();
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
                               StatusSink* gui, const WorkbookOptions& options) {
    if (!can_write_file(path, gui)) {
        run_msg(gui, "The file " + path + " cannot be written. Try closing the file.");
        return Outcome::failed("cannot write " + path);
    }
    const std::string name = file_name(path);
    run_msg(gui, "Creating Excel file " + name);

    AtomicFile out(path);
    if (options.rows != SheetRows::Writer) {
        std::string why = write_rows_directly(out.temp_path(), data, title, options.threads);
        if (why.empty()) {
            try {
                out.commit();
                run_msg(gui, "Created Excel file " + name);
                return Outcome::done();
            } catch (const std::exception& e) {
                why = e.what();
            }
        }
        if (options.rows == SheetRows::DirectOnly) return Outcome::failed("rows not written directly: " + why);
        log::debug("Results workbook " + name + ": rows not written directly (" + why + "); all through the writer");
    }

    // Everything through the writer: the path for what the direct rows do not
    // take, and the one whose messages and outcome a failure gets. A workbook
    // whose building failed part-way is still written with the sheets that
    // succeeded, but its outcome stays failed.
    Outcome outcome = Outcome::done();
    const BookWrite written = write_with_writer(out.temp_path(), data, title);
    if (!written.build_error.empty()) {
        log::warning("Results workbook " + name + ": " + written.build_error);
        run_msg(gui, "ERROR creating Excel file " + name + " in MEMORY before writing. Contact " +
                         std::string(SUPPORT_CONTACT) + " for this strange error.");
        outcome = Outcome::failed(written.build_error);
    }
    if (written.close != xlsx::CloseResult::Written) log::warning("Results workbook " + name + ": " + written.close_error);
    if (written.close == xlsx::CloseResult::CannotCreate) {
        run_msg(gui, "ERROR writing Excel file " + name + ". Try closing file and process again.");
        return Outcome::failed("cannot create " + name + ": " + written.close_error);
    }
    if (written.close == xlsx::CloseResult::WriteFailed) {
        std::cout << "Error writing " << title.file_name << ".xlsx. Try closing file and trying again." << std::endl;
        return Outcome::failed("cannot write " + name + ": " + written.close_error);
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
