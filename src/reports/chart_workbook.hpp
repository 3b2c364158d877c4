// The chart workbook of a run (<stem>-Charts.xlsx): one chart sheet per chart,
// their data on one plain sheet at the end, and on request a PDF with a page
// per chart and a PNG per chart through LibreOffice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"
#include "reports/chart_data.hpp"

namespace qv {

// Name of the sheet that holds the data of every chart.
inline constexpr char CHART_DATA_SHEET[] = "Chart_Data";
// Added to a line's name to head the column of its values drawn as markers.
inline constexpr char MARKER_HEADING[] = " (points)";
// Time limit of each program run by the chart export, in seconds.
inline constexpr double CHART_EXPORT_TIMEOUT = 180;

// Writes `charts` as a chart workbook at `path`: a chart sheet per chart in
// order, then the data sheet (hidden when `hide_data`), where each chart has a
// block of columns: a row with its sheet name, a row of headings (x heading,
// the curve names, then for every curve with markers its name and
// MARKER_HEADING), then the values (a marker column holds only the marked
// values); blocks are one empty column apart. Each line has a colour and dash
// pattern of its own within its chart; both axes cross at their minimum.
// The file appears only when it was written whole. Throws Error when the
// charts do not fit a sheet or the file cannot be written.
void write_chart_book(const std::string& path, const std::vector<ChartSpec>& charts, const std::string& run_name,
                      bool hide_data = false);

// The image of one chart: the workbook path's stem, "-" and the chart's sheet
// name with every run of characters other than letters, digits and minus signs
// made one "_" (none at the end), with extension ".png":
// "Air temperature (1 of 2)" gives "<stem>-Air_temperature_1_of_2.png".
std::string chart_image_path(const std::string& workbook_path, const std::string& sheet);

// A rectangle of pixels: its top left corner and its size.
struct PixelBox {
    uint32_t x, y, width, height;
};

// Where the ink of a binary greyscale image (PGM "P5", one byte per pixel) lies:
// the smallest rectangle holding every pixel darker than 95 % of white, widened
// by `margin` pixels on each side within the image; nothing for a blank image.
// Throws Error when the bytes are not such an image.
std::optional<PixelBox> ink_box(std::string_view pgm, uint32_t margin);

// Writes <stem>-Charts.xlsx beside the output file, then exports it as the
// options "charts_2_pdf" and "charts_2_png" ask (each image trimmed to its
// chart). Skipped, with an INFO line,
// when the run has nothing to chart. Failed when the workbook cannot be
// written or an export fails (the exported files are then all left unwritten;
// the workbook stays). Throws Error when the run metadata has no file_path.
Outcome create_chart_excel(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                           StatusSink* gui = nullptr, double export_timeout = CHART_EXPORT_TIMEOUT);

}  // namespace qv
