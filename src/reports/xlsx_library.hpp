// The workbook library's functions, loaded with the first workbook: a run that
// writes none (a result store only, a job-array task, a pool worker between
// workbooks) loads neither it nor the libraries it brings, the crypto library
// above all, whose start-up binding is most of what loading costs.
#pragma once

#include <xlsxwriter.h>

namespace qv::xlsx {

#define QV_XLSX_LIBRARY_FUNCTIONS(X)                                                                                \
    X(workbook_new_opt) X(workbook_close) X(workbook_add_format) X(workbook_add_worksheet) X(workbook_add_chartsheet) \
    X(workbook_add_chart) X(workbook_validate_sheet_name) X(workbook_set_properties) X(lxw_strerror)                 \
    X(format_set_bold) X(format_set_underline) X(format_set_pattern) X(format_set_bg_color) X(format_set_border)     \
    X(format_set_align) X(chart_title_set_name) X(chart_axis_set_name) X(chart_axis_set_min) X(chart_axis_set_max)   \
    X(chart_axis_set_major_unit) X(chart_axis_set_crossing_min) X(chart_axis_major_gridlines_set_visible)            \
    X(chart_legend_set_position) X(chart_legend_delete_series) X(chart_add_series) X(chart_series_set_categories)    \
    X(chart_series_set_values) X(chart_series_set_name_range) X(chart_series_set_line)                               \
    X(chart_series_set_marker_type) X(chart_series_set_marker_size) X(chart_series_set_marker_fill)                  \
    X(chart_series_set_marker_line) X(chartsheet_set_landscape) X(chartsheet_set_chart) X(worksheet_hide)            \
    X(worksheet_freeze_panes) X(worksheet_set_column) X(worksheet_autofilter) X(worksheet_set_row)                   \
    X(worksheet_write_blank) X(worksheet_write_string) X(worksheet_write_number)

struct XlsxLibrary {
#define QV_XLSX_POINTER(name) decltype(&::name) name = nullptr;
    QV_XLSX_LIBRARY_FUNCTIONS(QV_XLSX_POINTER)
#undef QV_XLSX_POINTER
};

// The functions, the library loaded on first use. Throws qv::Error naming the
// library when it cannot be loaded or lacks a function.
const XlsxLibrary& xlsx_library();

}  // namespace qv::xlsx
