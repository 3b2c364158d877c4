/*
 * Builds an xlsx workbook through libxlsxwriter, whose functions are called through the table that
 * lib() returns, and turns the status codes it checks into Error. A Book holds one open workbook
 * from its constructor to close(); Sheet and Format are thin handles on objects inside that
 * workbook and are of no use once it is closed. The workbook is opened in constant memory mode, so
 * cells have to be written in ascending row order. The file is complete only after close() has
 * returned Written. CNumericLocale stands apart from the book and switches the calling thread's
 * number format for as long as it lives.
 */
#include "reports/xlsx_book.hpp"

#include <cerrno>

#include "core/platform.hpp"

#include "reports/xlsx_library.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <locale.h>
// Selects the per-thread locale switch further down; where it is not defined, CNumericLocale does
// nothing.
#define QV_HAVE_USELOCALE 1
#endif

#include <cmath>
#include <string>
#include <vector>

#include "core/cell_names.hpp"
#include "core/error.hpp"

namespace qv::xlsx {

namespace {

const XlsxLibrary& lib() { return xlsx_library(); }

// Turns a writer status into an Error naming the cell.
void check(lxw_error err, uint32_t row, uint32_t col) {
    if (err != LXW_NO_ERROR) throw Error("Cannot write cell " + cell_name(long(row), long(col)) + ": " + lib().lxw_strerror(err));
}

// Turns a writer status for a sheet-wide setting into an Error.
void check_sheet(lxw_error err, const char* what) {
    if (err != LXW_NO_ERROR) throw Error(std::string(what) + ": " + lib().lxw_strerror(err));
}

// Book::format() does not call this for HAlign::None, so the default is just a fallback that
// leaves the alignment unset.
uint8_t to_lxw(FormatSpec::HAlign a) {
    switch (a) {
        case FormatSpec::HAlign::Left: return LXW_ALIGN_LEFT;
        case FormatSpec::HAlign::Centre: return LXW_ALIGN_CENTER;
        case FormatSpec::HAlign::Right: return LXW_ALIGN_RIGHT;
        default: return LXW_ALIGN_NONE;
    }
}

uint8_t to_lxw(FormatSpec::VAlign a) {
    switch (a) {
        case FormatSpec::VAlign::Top: return LXW_ALIGN_VERTICAL_TOP;
        case FormatSpec::VAlign::Centre: return LXW_ALIGN_VERTICAL_CENTER;
        case FormatSpec::VAlign::Bottom: return LXW_ALIGN_VERTICAL_BOTTOM;
        default: return LXW_ALIGN_NONE;
    }
}

// A chart text as shown: the writer reads a text starting with "=" as a formula.
std::string chart_text(const std::string& text) { return !text.empty() && text[0] == '=' ? " " + text : text; }

uint8_t to_lxw(Dash d) {
    switch (d) {
        case Dash::Solid: return LXW_CHART_LINE_DASH_SOLID;
        case Dash::Dash: return LXW_CHART_LINE_DASH_DASH;
        case Dash::LongDash: return LXW_CHART_LINE_DASH_LONG_DASH;
        case Dash::DashDot: return LXW_CHART_LINE_DASH_DASH_DOT;
        case Dash::RoundDot: return LXW_CHART_LINE_DASH_ROUND_DOT;
        case Dash::LongDashDot: return LXW_CHART_LINE_DASH_LONG_DASH_DOT;
        case Dash::LongDashDotDot: return LXW_CHART_LINE_DASH_LONG_DASH_DOT_DOT;
        case Dash::SquareDot: return LXW_CHART_LINE_DASH_SQUARE_DOT;
        case Dash::SystemDashDot: return LXW_CHART_LINE_DASH_SYSTEM_DASH_DOT;
        case Dash::SystemDashDotDot: return LXW_CHART_LINE_DASH_SYSTEM_DASH_DOT_DOT;
    }
    // A value without a case above is drawn as a solid line.
    return LXW_CHART_LINE_DASH_SOLID;
}

// Titles and scales one chart axis; the other axis crosses it at its minimum,
// so that the other axis and its labels stay at the bottom (or left) whatever
// the signs of the values.
void set_axis(lxw_chart_axis* axis, const ChartAxis& a) {
    lib().chart_axis_set_name(axis, chart_text(a.title).c_str());
    // A limit or step that is not given is not passed on, which leaves the writer's automatic
    // scaling in force for it.
    if (a.min) lib().chart_axis_set_min(axis, *a.min);
    if (a.max) lib().chart_axis_set_max(axis, *a.max);
    if (a.major) lib().chart_axis_set_major_unit(axis, *a.major);
    lib().chart_axis_set_crossing_min(axis);
}

}  // namespace

// Takes exactly "#" and six hex digits in either case and returns them as 0xRRGGBB; anything else
// throws. "#F07F09" gives 0xF07F09, which is 15761161.
uint32_t parse_colour(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') throw Error("Not a colour: " + std::string(hex));
    uint32_t v = 0;
    for (char ch : hex.substr(1)) {
        uint32_t d;
        if (ch >= '0' && ch <= '9') d = uint32_t(ch - '0');
        else if (ch >= 'A' && ch <= 'F') d = uint32_t(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f') d = uint32_t(ch - 'a' + 10);
        else throw Error("Not a colour: " + std::string(hex));
        // Shifts the digits read so far up by one hex place: F, 0, 7 give 15, 240, 3847. Six
        // digits reach 0xFFFFFF at most, so 32 bits cannot overflow.
        v = v * 16 + d;
    }
    return v;
}

#ifdef QV_HAVE_USELOCALE
// Makes printf-style number formatting on this thread use a decimal point whatever the user's
// locale is. The other locale categories stay as they were, because the new locale is built on a
// copy of the current one. If a locale cannot be made, the thread keeps its own.
CNumericLocale::CNumericLocale() {
    // The thread's current locale with only the number format replaced.
    locale_t base = duplocale(uselocale(locale_t(0)));
    if (base == locale_t(0)) return;
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", base);
    // newlocale() takes over `base` when it succeeds, so `base` is freed here only on failure.
    if (c == locale_t(0)) {
        freelocale(base);
        return;
    }
    c_locale_ = c;
    previous_ = uselocale(c);
}

// Must run on the thread that ran the constructor, because uselocale() acts on the calling thread
// alone. The old locale is put back first, since a locale still in use must not be freed.
CNumericLocale::~CNumericLocale() {
    if (!c_locale_) return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(c_locale_));
}
#else
CNumericLocale::CNumericLocale() = default;
CNumericLocale::~CNumericLocale() = default;
#endif

Book::Book(const std::string& path) {
    lxw_workbook_options options{};
    // In this mode the writer flushes a row to a temporary file as soon as a later row is begun,
    // which keeps memory use low for long tables but rules out going back to an earlier row.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = nullptr;
    // Lets the package and the parts inside it grow beyond the 4 GB limit of plain ZIP.
    options.use_zip64 = LXW_TRUE;
    wb_ = lib().workbook_new_opt(path.c_str(), &options);
    if (!wb_) throw Error("Cannot start a workbook for " + path);
}

// Closing is also what frees the writer's memory, so a book abandoned by an exception is closed
// here too. The status is dropped because a destructor must not throw. This may still produce a
// file at the path, so a caller that gives up has to discard it, as write_summary_workbook() does
// by not reaching commit().
Book::~Book() {
    if (!closed_) lib().workbook_close(wb_);
}

// Equal specs share one writer format, found again through formats_. A format handed out must
// therefore not be altered later, as that would restyle the other cells using it.
Format Book::format(const FormatSpec& spec) {
    auto it = formats_.find(spec);
    if (it != formats_.end()) return Format(it->second);
    lxw_format* f = lib().workbook_add_format(wb_);
    if (!f) throw Error("Cannot add a cell format");
    if (spec.bold) lib().format_set_bold(f);
    if (spec.underline) lib().format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (spec.background != FormatSpec::NO_COLOUR) {
        lib().format_set_pattern(f, LXW_PATTERN_SOLID);
        lib().format_set_bg_color(f, spec.background);
    }
    if (spec.thin_border) lib().format_set_border(f, LXW_BORDER_THIN);
    if (spec.halign != FormatSpec::HAlign::None) lib().format_set_align(f, to_lxw(spec.halign));
    if (spec.valign != FormatSpec::VAlign::None) lib().format_set_align(f, to_lxw(spec.valign));
    formats_.emplace(spec, f);
    return Format(f);
}

Sheet Book::add_sheet(const std::string& name) {
    if (name.empty()) throw Error("A sheet needs a name");
    // Validating first gives the reason for a refusal, such as a duplicate name or one over 31
    // characters; adding the sheet would just return null.
    const lxw_error err = lib().workbook_validate_sheet_name(wb_, name.c_str());
    if (err != LXW_NO_ERROR) throw Error("Sheet name " + name + " cannot be used: " + lib().lxw_strerror(err));
    lxw_worksheet* ws = lib().workbook_add_worksheet(wb_, name.c_str());
    if (!ws) throw Error("Cannot add sheet " + name);
    return Sheet(ws);
}

void Book::add_chart_sheet(const std::string& name, const LineChart& chart) {
    if (chart.lines.empty()) throw Error("Chart " + name + " has no line");
    // A line takes one series, plus a second if it has a marker column: three lines, two of them
    // with markers, need five. The count is checked before the writer is called, so a refused
    // chart adds nothing to the workbook.
    size_t series = chart.lines.size();
    for (const ChartLine& l : chart.lines) series += l.marker_col ? 1 : 0;
    if (series > MAX_CHART_SERIES)
        throw Error("Chart " + name + " needs " + std::to_string(series) + " series; a chart holds " +
                    std::to_string(MAX_CHART_SERIES));
    if (name.empty()) throw Error("A sheet needs a name");
    const lxw_error err = lib().workbook_validate_sheet_name(wb_, name.c_str());
    if (err != LXW_NO_ERROR) throw Error("Sheet name " + name + " cannot be used: " + lib().lxw_strerror(err));
    lxw_chartsheet* sheet = lib().workbook_add_chartsheet(wb_, name.c_str());
    lxw_chart* c = lib().workbook_add_chart(wb_, LXW_CHART_SCATTER_STRAIGHT);
    if (!sheet || !c) throw Error("Cannot add chart sheet " + name);
    // The writer copies every text it is given.
    lib().chart_title_set_name(c, chart_text(chart.title).c_str());
    set_axis(c->x_axis, chart.x);
    set_axis(c->y_axis, chart.y);
    lib().chart_axis_major_gridlines_set_visible(c->x_axis, LXW_TRUE);
    lib().chart_legend_set_position(c, LXW_CHART_LEGEND_BOTTOM);
    const char* data = chart.data_sheet.c_str();
    // The lines first, so that the legend lists them in order; then the marker series.
    auto add = [&](const ChartLine& l, uint32_t y_col) {
        // The series starts without ranges; the calls below set them from row and column numbers,
        // so no formula text has to be built or quoted here.
        lxw_chart_series* s = lib().chart_add_series(c, nullptr, nullptr);
        if (!s) throw Error("Cannot add a line to chart " + name);
        lib().chart_series_set_categories(s, data, l.first_row, lxw_col_t(l.x_col), l.last_row, lxw_col_t(l.x_col));
        lib().chart_series_set_values(s, data, l.first_row, lxw_col_t(y_col), l.last_row, lxw_col_t(y_col));
        // The name comes from the line's own column even when `y_col` is the marker column, so a
        // marker series carries the name of its line.
        lib().chart_series_set_name_range(s, data, l.name_row, lxw_col_t(l.y_col));
        return s;
    };
    for (const ChartLine& l : chart.lines) {
        lxw_chart_series* s = add(l, l.y_col);
        lxw_chart_line line{};
        line.color = l.colour;
        line.width = 1.75;
        line.dash_type = to_lxw(l.dash);
        lib().chart_series_set_line(s, &line);
        lib().chart_series_set_marker_type(s, LXW_CHART_MARKER_NONE);
    }
    std::vector<int16_t> hidden;  // legend entries of the marker series, then the end mark
    for (const ChartLine& l : chart.lines) {
        if (!l.marker_col) continue;
        // Series are numbered from 0 in the order they were added, and the lines came first. With
        // three lines, the first marker series is 3 + 0 = 3 and the next 3 + 1 = 4. Adding marker
        // series among the lines would hide the wrong entries.
        hidden.push_back(int16_t(chart.lines.size() + hidden.size()));
        lxw_chart_series* s = add(l, *l.marker_col);
        // The chart type joins points with straight lines, so the line is switched off to leave
        // just the circles.
        lxw_chart_line none{};
        none.none = LXW_TRUE;
        lib().chart_series_set_line(s, &none);
        lib().chart_series_set_marker_type(s, LXW_CHART_MARKER_CIRCLE);
        lib().chart_series_set_marker_size(s, 4);
        lxw_chart_fill fill{};
        fill.color = l.colour;
        lxw_chart_line edge{};
        edge.color = l.colour;
        lib().chart_series_set_marker_fill(s, &fill);
        lib().chart_series_set_marker_line(s, &edge);
    }
    if (!hidden.empty()) {
        // The writer reads the list up to -1; two marker series after three lines give 3, 4, -1.
        hidden.push_back(-1);
        check_sheet(lib().chart_legend_delete_series(c, hidden.data()), "Chart legend");
    }
    lib().chartsheet_set_landscape(sheet);
    check_sheet(lib().chartsheet_set_chart(sheet, c), "Chart sheet");
}

void Book::set_properties(const Properties& p) {
    // The writer copies the texts, so pointers into `p` need only live for the call.
    lxw_doc_properties props{};
    // An empty text leaves that property out.
    auto text = [](const std::string& s) { return s.empty() ? nullptr : const_cast<char*>(s.c_str()); };
    props.title = text(p.title);
    props.subject = text(p.subject);
    props.author = text(p.author);
    props.comments = text(p.comments);
    const lxw_error err = lib().workbook_set_properties(wb_, &props);
    if (err != LXW_NO_ERROR) throw Error(std::string("Cannot set the workbook properties: ") + lib().lxw_strerror(err));
}

// Writes the file and frees the workbook, whether or not the writing succeeds. Call it once, after
// the last sheet, format and property.
CloseResult Book::close() {
    // Set before the call so that the destructor cannot close the freed workbook a second time.
    closed_ = true;
    // Cleared so that an error left by some earlier call is not reported as the cause, and copied
    // straight after closing, before another call can change it.
    errno = 0;
    const lxw_error err = lib().workbook_close(wb_);
    const int system_error = errno;
    wb_ = nullptr;
    if (err == LXW_NO_ERROR) return CloseResult::Written;
    close_error_ = lib().lxw_strerror(err);
    // The library's text for a failed file or ZIP operation leaves out the
    // system's reason ("No space left on device", "File too large"): add it.
    const bool file_operation = err == LXW_ERROR_CREATING_XLSX_FILE || err == LXW_ERROR_CREATING_TMPFILE ||
                                err == LXW_ERROR_ZIP_FILE_OPERATION || err == LXW_ERROR_ZIP_FILE_ADD ||
                                err == LXW_ERROR_ZIP_CLOSE;
    if (file_operation && system_error != 0) close_error_ += ": " + platform::error_text(system_error);
    // CannotCreate means the target file itself could not be created; other failures, temporary
    // files included, count as WriteFailed.
    return err == LXW_ERROR_CREATING_XLSX_FILE ? CloseResult::CannotCreate : CloseResult::WriteFailed;
}

void Sheet::hide() { lib().worksheet_hide(ws_); }

// The writer's function returns no status, so the range is checked here, before the column is
// narrowed to lxw_col_t. Row 1, column 0 keeps just the top row in view.
void Sheet::freeze_panes(uint32_t row, uint32_t col) {
    if (row >= MAX_ROWS || col >= MAX_COLS) throw Error("Cannot freeze panes at " + cell_name(long(row), long(col)));
    lib().worksheet_freeze_panes(ws_, row, lxw_col_t(col));
}

// Shares one writer call with set_column_width(), and that call sets width and format together. On
// the same column the later of the two replaces the earlier: this one restores the default width,
// the other clears the format.
void Sheet::set_column_format(uint32_t first_col, uint32_t last_col, Format fmt) {
    check_sheet(lib().worksheet_set_column(ws_, lxw_col_t(first_col), lxw_col_t(last_col), LXW_DEF_COL_WIDTH, fmt.f_),
                "Column format");
}

void Sheet::set_column_width(uint32_t col, double width) {
    check_sheet(lib().worksheet_set_column(ws_, lxw_col_t(col), lxw_col_t(col), width, nullptr), "Column width");
}

// The filter range is the single row given, with both columns included: five columns from 0 need a
// `last_col` of 4.
void Sheet::autofilter(uint32_t row, uint32_t first_col, uint32_t last_col) {
    check_sheet(lib().worksheet_autofilter(ws_, row, lxw_col_t(first_col), row, lxw_col_t(last_col)), "Autofilter");
}

// Has to come before a later row is begun, since the row has been flushed by then.
void Sheet::set_row_format(uint32_t row, Format fmt) {
    check_sheet(lib().worksheet_set_row(ws_, row, LXW_DEF_ROW_HEIGHT, fmt.f_), "Row format");
}

void Sheet::write_text(uint32_t row, uint32_t col, const std::string& text, Format fmt) {
    if (text.empty()) {
        // The writer stores no empty strings; keep the cell's format, if any.
        if (fmt) check(lib().worksheet_write_blank(ws_, row, lxw_col_t(col), fmt.f_), row, col);
        return;
    }
    // A text over Excel's limit of 32,767 characters is refused by the writer and ends in an Error
    // naming the cell.
    check(lib().worksheet_write_string(ws_, row, lxw_col_t(col), text.c_str(), fmt.f_), row, col);
}

// An xlsx number cell can hold neither NaN nor infinity. NaN becomes an empty cell, kept only if
// it has a format, and infinity becomes the text "inf" or "-inf".
void Sheet::write_number(uint32_t row, uint32_t col, double v, Format fmt) {
    if (std::isnan(v)) {
        if (fmt) write_blank(row, col, fmt);
        return;
    }
    if (std::isinf(v)) {
        check(lib().worksheet_write_string(ws_, row, lxw_col_t(col), v > 0 ? "inf" : "-inf", fmt.f_), row, col);
        return;
    }
    check(lib().worksheet_write_number(ws_, row, lxw_col_t(col), v, fmt.f_), row, col);
}

void Sheet::write_blank(uint32_t row, uint32_t col, Format fmt) {
    check(lib().worksheet_write_blank(ws_, row, lxw_col_t(col), fmt.f_), row, col);
}

// Missing values are handled before the switch, so the typed arrays are read only for values that
// are present.
void Sheet::write_value(uint32_t row, uint32_t col, const Column& c, size_t i, Format fmt) {
    if (c.missing(i)) {
        if (fmt) write_blank(row, col, fmt);
        return;
    }
    switch (c.kind) {
        case Kind::Double: write_number(row, col, c.dbls[i], fmt); return;
        // Excel keeps numbers as doubles, so whole numbers beyond 2^53 (9007199254740992) may be
        // rounded.
        case Kind::Int: write_number(row, col, double(c.ints[i]), fmt); return;
        case Kind::Text: write_text(row, col, c.texts[i], fmt); return;
    }
}

}  // namespace qv::xlsx
