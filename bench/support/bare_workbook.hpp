// The cells and formats of the results workbook written straight to the .xlsx
// writer, with nothing of ours in between: the yardstick for our workbook code.
#pragma once

#include <xlsxwriter.h>

#include <cmath>
#include <string>

#include "core/metadata.hpp"
#include "core/paths.hpp"
#include "reports/results_workbook.hpp"
#include "units/column_units.hpp"

namespace qv::bench {

// A negative colour means no fill, since 0 is a colour of its own (black). The workbook owns the
// format, so callers don't free it.
inline lxw_format* add_format(lxw_workbook* wb, bool bold, long colour, bool index_cell, bool centre) {
    lxw_format* f = workbook_add_format(wb);
    if (bold) format_set_bold(f);
    if (colour >= 0) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, lxw_color_t(colour));
    }
    if (index_cell) {
        format_set_border(f, LXW_BORDER_THIN);
        format_set_align(f, LXW_ALIGN_CENTER);
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    }
    if (centre) format_set_align(f, LXW_ALIGN_CENTER);
    return f;
}

inline void cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const qv::Column& col, size_t i, lxw_format* f) {
    switch (col.kind) {
        case qv::Kind::Double: {
            const double v = col.dbls[i];
            // A missing number leaves no cell, except that a cell with a format becomes a styled
            // blank; the writer ignores a blank without one.
            if (std::isnan(v)) {
                if (f) worksheet_write_blank(ws, r, c, f);
            } else if (std::isinf(v)) {
                // A number cell cannot hold an infinity, so it goes in as text.
                worksheet_write_string(ws, r, c, v > 0 ? "inf" : "-inf", f);
            } else {
                worksheet_write_number(ws, r, c, v, f);
            }
            break;
        }
        case qv::Kind::Int:
            // The writer takes numbers as doubles, which hold whole numbers exactly up to 2^53.
            if (col.valid[i]) worksheet_write_number(ws, r, c, double(col.ints[i]), f);
            break;
        case qv::Kind::Text:
            if (col.valid[i] && !col.texts[i].empty()) worksheet_write_string(ws, r, c, col.texts[i].c_str(), f);
            break;
    }
}

// The same cells and formats as the results workbook, written straight to the writer.
inline void bare_loop(const qv::DataMap& data, const qv::Metadata& meta, const std::string& path) {
    lxw_workbook_options o{};
    // In this mode the writer keeps just the current row in memory, so cells must be written row
    // by row from the top; the order of the writes below follows from that.
    o.constant_memory = LXW_TRUE;
    o.use_zip64 = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &o);
    const std::string units = meta.text("ses_version");
    // Drops the leading character and reads the rest as hexadecimal: "#0000FF" gives 255.
    const long colour = std::stol(qv::header_colour(units).substr(1), nullptr, 16);
    lxw_format* bold = add_format(wb, true, -1, false, false);
    lxw_format* header = add_format(wb, true, colour, false, false);
    lxw_format* unit = add_format(wb, false, -1, false, true);
    lxw_format* index_cell = add_format(wb, true, -1, true, false);
    const qv::UnitSystem sys = qv::label_system(units);
    const std::string run_name = qv::file_name(meta.text("file_path"));
    const std::string file_time = meta.text("file_time");
    for (const qv::Table& t : data.tables) {
        // Index columns come first, so value column j sits in sheet column n + j.
        const lxw_col_t n = lxw_col_t(t.index.size()), k = lxw_col_t(t.columns.size());
        lxw_worksheet* ws = workbook_add_worksheet(wb, t.name.c_str());
        worksheet_freeze_panes(ws, 5, n);
        worksheet_set_column(ws, 0, n - 1, LXW_DEF_COL_WIDTH, bold);
        worksheet_autofilter(ws, 4, 0, 4, n + k - 1);
        const char* labels[4] = {"File Name:", "File Time:", "Data:", "Units:"};
        const std::string values[4] = {run_name, file_time, "Second-by-second Aerodynamic Data (SSA)", units};
        for (lxw_row_t r = 0; r < 4; ++r) {
            worksheet_write_string(ws, r, 0, labels[r], bold);
            worksheet_write_string(ws, r, 1, values[r].c_str(), nullptr);
        }
        for (lxw_col_t j = 0; j < k; ++j) {
            // Row 3 is the row the title loop ended on, so it can still be written to. A column
            // without a unit label gets no cell.
            if (auto l = qv::unit_label(t.columns[j].name, sys)) worksheet_write_string(ws, 3, n + j, std::string(*l).c_str(), unit);
        }
        // The row's own format applies to cells written without one, which is why the value column
        // names below pass nullptr and still look like headers.
        worksheet_set_row(ws, 4, LXW_DEF_ROW_HEIGHT, header);
        for (lxw_col_t i = 0; i < n; ++i) worksheet_write_string(ws, 4, i, t.index[i].name.c_str(), header);
        for (lxw_col_t j = 0; j < k; ++j) worksheet_write_string(ws, 4, n + j, t.columns[j].name.c_str(), nullptr);
        const size_t rows = t.rows();
        for (size_t r = 0; r < rows; ++r) {
            for (lxw_col_t i = 0; i < n; ++i) cell(ws, lxw_row_t(5 + r), i, t.index[i], r, index_cell);
            for (lxw_col_t j = 0; j < k; ++j) cell(ws, lxw_row_t(5 + r), n + j, t.columns[j], r, nullptr);
        }
    }
    // Writes the file and frees the workbook with its formats.
    workbook_close(wb);
}

}  // namespace qv::bench
