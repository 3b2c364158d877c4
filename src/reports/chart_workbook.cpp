#include "reports/chart_workbook.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <iterator>
#include <optional>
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

// Resolution of the chart images, in dots per inch.
constexpr char IMAGE_DPI[] = "110";
// White space left around a chart when its image is trimmed, in pixels.
constexpr uint32_t IMAGE_MARGIN = 8;

// Line colours of a chart, one per line (as many as a chart holds lines).
constexpr uint32_t LINE_COLOURS[] = {0x1F77B4, 0xD62728, 0x2CA02C, 0xFF7F0E, 0x9467BD,
                                     0x8C564B, 0xE377C2, 0x7F7F7F, 0xBCBD22, 0x17BECF};
static_assert(std::size(LINE_COLOURS) >= MAX_LINES_PER_CHART && xlsx::DASH_PATTERNS >= MAX_LINES_PER_CHART);

// Where one chart's columns lie on the data sheet: the x column first, then a
// column per line, then a column per line with markers (its marked values).
struct Block {
    const ChartSpec* chart;
    uint32_t first_col;
    std::vector<std::optional<uint32_t>> marker_cols;  // one per line
};

// Lays the charts out side by side; throws Error when they do not fit a sheet.
std::vector<Block> layout(const std::vector<ChartSpec>& charts) {
    std::vector<Block> blocks;
    size_t col = 0;
    for (const ChartSpec& c : charts) {
        if (c.x.size() > size_t(xlsx::MAX_ROWS - ROW_VALUES))
            throw Error("Chart " + c.sheet + " has " + std::to_string(c.x.size()) + " points; a sheet holds " +
                        std::to_string(xlsx::MAX_ROWS - ROW_VALUES));
        Block b{&c, uint32_t(std::min<size_t>(col, xlsx::MAX_COLS)), {}};
        size_t next = col + 1 + c.curves.size();
        for (const Curve& k : c.curves) {
            b.marker_cols.push_back(k.markers.empty() ? std::nullopt : std::optional<uint32_t>(uint32_t(next)));
            next += k.markers.empty() ? 0 : 1;
        }
        if (next > xlsx::MAX_COLS)
            throw Error("The data of the charts needs more than " + std::to_string(xlsx::MAX_COLS) + " columns");
        blocks.push_back(std::move(b));
        col = next + 1;  // one empty column between blocks
    }
    return blocks;
}

// An axis titled `title`, scaled as data_axis_range says.
xlsx::ChartAxis axis(const std::string& title, double lo, double hi, bool always) {
    xlsx::ChartAxis a{title, {}, {}, {}};
    if (const auto r = data_axis_range(lo, hi, always)) {
        a.min = r->min;
        a.max = r->max;
        a.major = r->major;
    }
    return a;
}

// The chart sheet of one block, its lines pointing at the block's columns,
// each line in a colour and dash pattern of its own. The x axis spans the x
// values; the value axis spans the data when the chart asks for it or when
// zero lies far from the data.
xlsx::LineChart line_chart(const Block& b) {
    const ChartSpec& c = *b.chart;
    const std::optional<ValueSpan> span = value_span(c);
    const double lo = span ? span->lo : NaN, hi = span ? span->hi : NaN;
    xlsx::LineChart chart{c.title, axis(c.x_title, c.x.front(), c.x.back(), true), axis(c.y_title, lo, hi, c.y_spans_data),
                          CHART_DATA_SHEET, {}};
    const uint32_t last = ROW_VALUES + uint32_t(c.x.size()) - 1;
    for (size_t i = 0; i < c.curves.size(); ++i) {
        chart.lines.push_back({ROW_HEADING, ROW_VALUES, last, b.first_col, b.first_col + 1 + uint32_t(i),
                               LINE_COLOURS[i % std::size(LINE_COLOURS)], xlsx::Dash(i % xlsx::DASH_PATTERNS),
                               b.marker_cols[i]});
    }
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
        for (size_t i = 0; i < b.chart->curves.size(); ++i)
            if (b.marker_cols[i])
                ws.write_text(ROW_HEADING, *b.marker_cols[i], b.chart->curves[i].name + MARKER_HEADING, bold);
    }
    // The next marked value of every line of every block.
    std::vector<std::vector<size_t>> next(blocks.size());
    for (size_t k = 0; k < blocks.size(); ++k) next[k].assign(blocks[k].chart->curves.size(), 0);
    for (size_t r = 0; r < rows; ++r) {
        const uint32_t row = ROW_VALUES + uint32_t(r);
        for (size_t k = 0; k < blocks.size(); ++k) {
            const Block& b = blocks[k];
            const ChartSpec& c = *b.chart;
            if (r >= c.x.size()) continue;
            ws.write_number(row, b.first_col, c.x[r]);
            for (size_t i = 0; i < c.curves.size(); ++i)
                ws.write_number(row, b.first_col + 1 + uint32_t(i), c.curves[i].y[r]);
            for (size_t i = 0; i < c.curves.size(); ++i) {
                const std::vector<size_t>& marks = c.curves[i].markers;
                size_t& at = next[k][i];
                if (at < marks.size() && marks[at] == r) {
                    ws.write_number(row, *b.marker_cols[i], c.curves[i].y[r]);
                    ++at;
                }
            }
        }
    }
}

// Whether the option list asks for `option`.
bool asks(const RunRecord& record, const char* option) { return record.has(option); }

// The image of one page of the printed charts, trimmed to the chart: the page
// is rendered in grey first to find where the chart lies, then as a PNG of
// just that part (the whole page when it is blank).
fs::path chart_image(const fs::path& printed, size_t page_number, const fs::path& work, double timeout) {
    const std::string page = std::to_string(page_number);
    const fs::path grey = work / ("grey-" + page), stem = work / ("chart-" + page);
    run_tool({"pdftoppm", "-gray", "-r", IMAGE_DPI, "-singlefile", "-f", page, "-l", page, printed.string(), grey.string()},
             timeout);
    const std::optional<PixelBox> box = ink_box(read_file(grey.string() + ".pgm"), IMAGE_MARGIN);
    std::vector<std::string> argv{"pdftocairo", "-png", "-r", IMAGE_DPI, "-singlefile", "-f", page, "-l", page};
    if (box) {
        const std::pair<const char*, uint32_t> crop[] = {
            {"-x", box->x}, {"-y", box->y}, {"-W", box->width}, {"-H", box->height}};
        for (const auto& [flag, v] : crop) {
            argv.push_back(flag);
            argv.push_back(std::to_string(v));
        }
    }
    argv.push_back(printed.string());
    argv.push_back(stem.string());
    run_tool(argv, timeout);
    return fs::path(stem.string() + ".png");
}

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
            const fs::path image = chart_image(printed, i + 1, work.path(), timeout);
            made.emplace_back(image, chart_image_path(workbook, charts[i].sheet));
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
    std::string name;
    for (const char c : sheet) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        if (kept) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    const fs::path p(workbook_path);
    return (p.parent_path() / (p.stem().string() + "-" + name + ".png")).string();
}

std::optional<PixelBox> ink_box(std::string_view pgm, uint32_t margin) {
    // Header: "P5", width, height, largest grey value, each after white space
    // (comments from '#' to the end of the line), then one white space byte.
    size_t at = 0;
    auto fail = [](const std::string& why) { return Error("Not a greyscale image: " + why); };
    auto skip_space = [&] {
        while (at < pgm.size()) {
            if (pgm[at] == '#') {
                while (at < pgm.size() && pgm[at] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(pgm[at]))) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](const char* what) {
        skip_space();
        uint64_t v = 0;
        const size_t start = at;
        while (at < pgm.size() && std::isdigit(static_cast<unsigned char>(pgm[at])) && v < (uint64_t(1) << 32))
            v = v * 10 + uint64_t(pgm[at++] - '0');
        if (at == start || v == 0 || v >= (uint64_t(1) << 32)) throw fail(std::string("no ") + what);
        return uint32_t(v);
    };
    if (pgm.substr(0, 2) != "P5") throw fail("no P5 mark");
    at = 2;
    const uint32_t width = number("width"), height = number("height"), top = number("largest grey value");
    if (top > 255) throw fail("more than one byte per pixel");
    if (at >= pgm.size() || !std::isspace(static_cast<unsigned char>(pgm[at]))) throw fail("no pixels");
    ++at;
    if ((pgm.size() - at) / width < height) throw fail("fewer pixels than " + std::to_string(width) + " x " + std::to_string(height));

    // Ink: pixels darker than 95 % of white (faint edges of smoothing are not ink).
    const uint32_t ink_below = uint32_t(std::ceil(top * 0.95));
    uint32_t left = width, right = 0, upper = height, lower = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(pgm.data() + at + size_t(y) * width);
        for (uint32_t x = 0; x < width; ++x) {
            if (row[x] >= ink_below) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            upper = std::min(upper, y);
            lower = std::max(lower, y);
        }
    }
    if (left > right) return std::nullopt;
    const uint32_t x0 = left > margin ? left - margin : 0, y0 = upper > margin ? upper - margin : 0;
    const uint32_t x1 = std::min(width - 1, right + margin), y1 = std::min(height - 1, lower + margin);
    return PixelBox{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Outcome create_chart_excel(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui,
                           double export_timeout) {
    if (!output_meta_data.has(meta_key::FILE_PATH)) throw Error("The run metadata has no file_path");
    const std::string run_name = file_name(output_meta_data.text(meta_key::FILE_PATH));
    std::vector<ChartSpec> charts = build_charts(record, data, output_meta_data, gui);
    // Results of a run that SES did not finish say so on every chart.
    if (const std::string partial = partial_note(output_meta_data); !partial.empty())
        for (ChartSpec& c : charts) c.title += " (" + partial + ")";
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
