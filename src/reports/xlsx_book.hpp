// Thin layer over the .xlsx writer: one workbook with a format cache, sheets
// with checked writes, and the cell rules for table values (missing -> empty
// cell, infinities -> "inf"/"-inf", text stays text). The writer's own types
// and headers stay behind this layer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/table.hpp"

// The writer's own types, declared here only for the private members below.
struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;
struct lxw_chartsheet;

namespace qv::xlsx {

// Rows and columns of one sheet (Excel's limits).
inline constexpr uint32_t MAX_ROWS = 1048576;
inline constexpr uint32_t MAX_COLS = 16384;

// The look of a cell format. A colour of NO_COLOUR means no background fill.
struct FormatSpec {
    static constexpr uint32_t NO_COLOUR = 0xFFFFFFFFu;
    enum class HAlign : uint8_t { None, Left, Centre, Right };
    enum class VAlign : uint8_t { None, Top, Centre, Bottom };

    bool bold = false;
    bool underline = false;  // single underline
    uint32_t background = NO_COLOUR;  // 0xRRGGBB
    bool thin_border = false;
    HAlign halign = HAlign::None;
    VAlign valign = VAlign::None;

    auto key() const { return std::tuple(bold, underline, background, thin_border, halign, valign); }
    bool operator<(const FormatSpec& o) const { return key() < o.key(); }
};

// "#4BACC6" -> 0x4BACC6; throws Error on anything else.
uint32_t parse_colour(std::string_view hex);

// The document properties shown in the workbook's summary information; empty
// texts are left out.
struct Properties {
    std::string title, subject, author, comments;
};

// While alive, numbers that the calling thread formats use a full stop as the
// decimal point whatever the process locale is (the writer formats numbers and
// column widths with the C library, which follows the locale).
class CNumericLocale {
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    void* c_locale_ = nullptr;
    void* previous_ = nullptr;
};

// Dash patterns of chart lines, from the plainest.
enum class Dash : uint8_t {
    Solid,
    Dash,
    LongDash,
    DashDot,
    RoundDot,
    LongDashDot,
    LongDashDotDot,
    SquareDot,
    SystemDashDot,
    SystemDashDotDot,
};
// How many dash patterns there are.
inline constexpr size_t DASH_PATTERNS = 10;

// One line of a chart: its x and y values are rows first_row..last_row of
// columns x_col and y_col of the data sheet; its legend name is the cell in
// row `name_row` of column y_col; it is drawn in `colour` (0xRRGGBB, not black)
// with `dash`. With a `marker_col`, the values of that column (same rows) are
// drawn as round markers in the line's colour, with no line and no legend
// entry of their own.
struct ChartLine {
    uint32_t name_row, first_row, last_row, x_col, y_col;
    uint32_t colour = 0x1F77B4;
    Dash dash = Dash::Solid;
    std::optional<uint32_t> marker_col;
};

// One axis of a chart: its title and, when given, its bounds and step (the
// spreadsheet chooses what is not given).
struct ChartAxis {
    std::string title;
    std::optional<double> min, max, major;
};

// An x-y chart with straight lines: its title, its axes (each crossing the
// other at its minimum, so the labels stay at the bottom and on the left), the
// sheet its data lie on, and its lines.
struct LineChart {
    std::string title;
    ChartAxis x, y;
    std::string data_sheet;
    std::vector<ChartLine> lines;
};

// The most series (lines and their marker series) one chart holds.
inline constexpr size_t MAX_CHART_SERIES = 255;

// How closing (packing and writing the file) ended.
enum class CloseResult { Written, CannotCreate, WriteFailed };

class Book;
class Sheet;

// A cell format made by a Book; a default-constructed one means "no format".
class Format {
public:
    Format() = default;
    explicit operator bool() const { return f_ != nullptr; }

private:
    friend class Book;
    friend class Sheet;
    explicit Format(lxw_format* f) : f_(f) {}
    lxw_format* f_ = nullptr;
};

// One sheet of a Book, valid while the Book is open. Every call throws Error
// with the writer's reason when the writer refuses it.
class Sheet {
public:
    // Keeps rows above `row` and columns left of `col` in view.
    void freeze_panes(uint32_t row, uint32_t col);
    // Gives columns first_col..last_col a column format (default width).
    void set_column_format(uint32_t first_col, uint32_t last_col, Format fmt);
    // Gives column `col` a width in characters (no column format).
    void set_column_width(uint32_t col, double width);
    // Puts a filter on row `row` from first_col to last_col.
    void autofilter(uint32_t row, uint32_t first_col, uint32_t last_col);
    // Gives a whole row a row format (default height). Rows are streamed in
    // ascending order, so call it before writing any cell of that row.
    void set_row_format(uint32_t row, Format fmt);

    // Checked cell writes: each throws Error naming the cell and the writer's reason.
    void write_text(uint32_t row, uint32_t col, const std::string& text, Format fmt = {});
    void write_number(uint32_t row, uint32_t col, double v, Format fmt = {});
    void write_blank(uint32_t row, uint32_t col, Format fmt);
    // Writes row i of a column: whole numbers and finite decimals as numbers,
    // infinities as the texts "inf" / "-inf", text as text; a missing value
    // leaves the cell empty (a blank cell carrying `fmt` when a format is given).
    void write_value(uint32_t row, uint32_t col, const Column& c, size_t i, Format fmt = {});
    // Hides the sheet (it is still read by charts, but not shown or printed).
    void hide();

private:
    friend class Book;
    explicit Sheet(lxw_worksheet* ws) : ws_(ws) {}
    lxw_worksheet* ws_;
};

// One workbook being built. Rows of a sheet must be written in ascending order
// (the writer streams each sheet to a scratch file to keep memory flat); the
// file appears at `path` only when close() succeeds.
class Book {
public:
    explicit Book(const std::string& path);
    ~Book();  // closes (and so writes) the workbook when close() was not called
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    // The cached format of that look (made once per workbook).
    Format format(const FormatSpec& spec);
    // Adds a sheet; throws Error when the name is not a valid, unused sheet name.
    Sheet add_sheet(const std::string& name);
    // Adds a chart sheet holding one chart; the data sheet may be added later.
    // Throws Error when the name cannot be used, the chart has no line or more
    // series than MAX_CHART_SERIES.
    void add_chart_sheet(const std::string& name, const LineChart& chart);
    void set_properties(const Properties& p);
    // Packs the workbook and writes the file. Call once.
    CloseResult close();
    // The writer's text for the last close() failure.
    const std::string& close_error() const { return close_error_; }

private:
    CNumericLocale numeric_locale_;  // first member: covers the workbook's whole life
    lxw_workbook* wb_ = nullptr;
    std::map<FormatSpec, lxw_format*> formats_;
    std::string close_error_;
    bool closed_ = false;
};

}  // namespace qv::xlsx
