#include "reports/chart_workbook.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/office_convert.hpp"
#include "core/paths.hpp"
#include "reports/xlsx_book.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

// Rows of a data block: the chart's sheet name, the headings, then the values.
constexpr uint32_t ROW_CHART_NAME = 0;
constexpr uint32_t ROW_HEADING = 1;
constexpr uint32_t ROW_VALUES = 2;

// Where one chart's columns start on the data sheet.
struct Block {
    const ChartSpec* chart;
    uint32_t first_col;
};

// Lays the charts out side by side; throws Error when they do not fit a sheet.
std::vector<Block> layout(const std::vector<ChartSpec>& charts) {
    std::vector<Block> blocks;
    size_t col = 0;
    for (const ChartSpec& c : charts) {
        if (c.x.size() > size_t(xlsx::MAX_ROWS - ROW_VALUES))
            throw Error("Chart " + c.sheet + " has " + std::to_string(c.x.size()) + " points; a sheet holds " +
                        std::to_string(xlsx::MAX_ROWS - ROW_VALUES));
        if (col + 1 + c.curves.size() > xlsx::MAX_COLS)
            throw Error("The data of the charts needs more than " + std::to_string(xlsx::MAX_COLS) + " columns");
        blocks.push_back({&c, uint32_t(col)});
        col += c.curves.size() + 2;  // x, the curves, one empty column
    }
    return blocks;
}

// The chart sheet of one block, its lines pointing at the block's columns.
xlsx::LineChart line_chart(const Block& b) {
    const ChartSpec& c = *b.chart;
    xlsx::LineChart chart{c.title, c.x_title, c.y_title, CHART_DATA_SHEET, {}};
    const uint32_t last = ROW_VALUES + uint32_t(c.x.size()) - 1;
    for (size_t i = 0; i < c.curves.size(); ++i)
        chart.lines.push_back({ROW_HEADING, ROW_VALUES, last, b.first_col, b.first_col + 1 + uint32_t(i)});
    return chart;
}

// The data sheet, streamed row by row across every block.
void write_data_sheet(xlsx::Book& book, const std::vector<Block>& blocks, bool hide) {
    xlsx::Sheet ws = book.add_sheet(CHART_DATA_SHEET);
    if (hide) ws.hide();
    xlsx::FormatSpec bold_spec;
    bold_spec.bold = true;
    const xlsx::Format bold = book.format(bold_spec);
    size_t rows = 0;
    for (const Block& b : blocks) {
        rows = std::max(rows, b.chart->x.size());
        ws.set_column_width(b.first_col, 12);
    }
    for (const Block& b : blocks) ws.write_text(ROW_CHART_NAME, b.first_col, b.chart->sheet, bold);
    for (const Block& b : blocks) {
        ws.write_text(ROW_HEADING, b.first_col, b.chart->x_heading, bold);
        for (size_t i = 0; i < b.chart->curves.size(); ++i)
            ws.write_text(ROW_HEADING, b.first_col + 1 + uint32_t(i), b.chart->curves[i].name, bold);
    }
    for (size_t r = 0; r < rows; ++r) {
        const uint32_t row = ROW_VALUES + uint32_t(r);
        for (const Block& b : blocks) {
            const ChartSpec& c = *b.chart;
            if (r >= c.x.size()) continue;
            ws.write_number(row, b.first_col, c.x[r]);
            for (size_t i = 0; i < c.curves.size(); ++i)
                ws.write_number(row, b.first_col + 1 + uint32_t(i), c.curves[i].y[r]);
        }
    }
}

// Whether the option list asks for `option`.
bool asks(const RunRecord& record, const char* option) { return record.has(option); }

// Exports the workbook's charts: a PDF of a page per chart and a PNG per chart,
// made in a private folder from a copy whose data sheet is hidden (so that it
// prints no pages), checked, and only then put beside the workbook.
void export_charts(const std::string& workbook, const std::vector<ChartSpec>& charts, const std::string& run_name,
                   bool pdf, bool png, double timeout) {
    ConversionFolder work;
    const std::string copy = (work.path() / fs::path(workbook).filename()).string();
    write_chart_book(copy, charts, run_name, true);
    const fs::path printed = office_convert(copy, "pdf", ".pdf", work.path(), timeout);

    std::vector<std::pair<fs::path, std::string>> made;  // (made here, its place)
    if (pdf) made.emplace_back(printed, get_file_path_with_suffix(workbook, ".pdf"));
    if (png) {
        for (size_t i = 0; i < charts.size(); ++i) {
            const std::string page = std::to_string(i + 1);
            const fs::path stem = work.path() / ("chart-" + page);
            run_tool({"pdftocairo", "-png", "-r", "110", "-singlefile", "-f", page, "-l", page, printed.string(),
                      stem.string()},
                     timeout);
            made.emplace_back(fs::path(stem.string() + ".png"), chart_image_path(workbook, charts[i].sheet));
        }
    }
    for (const auto& [from, to] : made) {
        std::error_code ec;
        if (!fs::is_regular_file(from, ec) || fs::file_size(from, ec) == 0)
            throw Error("The converter wrote no " + fs::path(to).extension().string() + " file for " + to);
    }
    for (const auto& [from, to] : made) place_file(from, to);
}

}  // namespace

void write_chart_book(const std::string& path, const std::vector<ChartSpec>& charts, const std::string& run_name,
                      bool hide_data) {
    const std::vector<Block> blocks = layout(charts);
    AtomicFile out(path);
    {
        xlsx::Book book(out.temp_path());
        for (const Block& b : blocks) book.add_chart_sheet(b.chart->sheet, line_chart(b));
        write_data_sheet(book, blocks, hide_data);
        const std::string version(VERSION_NUMBER);
        book.set_properties({run_name + " charts", "SES Output Charts in Quenvale Format", "Quenvale " + version,
                             "Created by Quenvale " + version});
        if (book.close() != xlsx::CloseResult::Written)
            throw Error("Cannot write " + file_name(path) + ": " + book.close_error());
    }
    out.commit();
}

std::string chart_image_path(const std::string& workbook_path, const std::string& sheet) {
    std::string name = sheet;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    const fs::path p(workbook_path);
    return (p.parent_path() / (p.stem().string() + "-" + name + ".png")).string();
}

Outcome create_chart_excel(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui,
                           double export_timeout) {
    if (!output_meta_data.has(meta_key::FILE_PATH)) throw Error("The run metadata has no file_path");
    const std::string run_name = file_name(output_meta_data.text(meta_key::FILE_PATH));
    const std::vector<ChartSpec> charts = build_charts(record, data, output_meta_data, gui);
    if (charts.empty()) {
        run_msg(gui, "INFO: Charts are skipped because the output file has no data to chart.");
        return Outcome::skipped("the output file has no data to chart");
    }
    const std::string path = get_results_path2(output_meta_data, "-Charts.xlsx");
    if (!can_write_file(path, gui)) {
        run_msg(gui, "The file " + path + " cannot be written. Try closing the file.");
        return Outcome::failed("cannot write " + path);
    }
    const std::string name = file_name(path);
    run_msg(gui, "Creating Excel file " + name);
    try {
        write_chart_book(path, charts, run_name);
    } catch (const std::exception& e) {
        log::warning("Chart workbook " + name + ": " + e.what());
        run_msg(gui, "ERROR writing Excel file " + name + ". Try closing file and process again.");
        return Outcome::failed(e.what());
    }
    run_msg(gui, "Created Excel file " + name + " with " + std::to_string(charts.size()) + " charts");

    const bool pdf = asks(record, output_option::CHARTS_PDF);
    const bool png = asks(record, output_option::CHARTS_PNG);
    if (!pdf && !png) return Outcome::done();
    run_msg(gui, "Exporting the charts of " + name);
    try {
        export_charts(path, charts, run_name, pdf, png, export_timeout);
    } catch (const std::exception& e) {
        log::warning(std::string("Chart export failed: ") + e.what());
        run_msg(gui, "Error creating PDF or PNG for " + path + ": " + e.what());
        return Outcome::failed(std::string("the chart export failed: ") + e.what());
    }
    if (pdf) run_msg(gui, "Created PDF of " + name);
    if (png) run_msg(gui, "Created PNG of each chart of " + name);
    return Outcome::done();
}

}  // namespace qv
