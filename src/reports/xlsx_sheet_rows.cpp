/*
 * Splices the rows of a table, from its second on, into the XML of a sheet that already holds the
 * first. fill_sheet_rows finds the splice points in the frame, copies the parts around them and
 * lets RowWriter append the new rows straight into the shared XmlBuffer. RowWriter tracks the
 * furthest row and column it wrote, which is why the sheet's dimension, though it stands near the
 * top, is filled in last. Positions are kept as offsets, since the buffer may move when it grows.
 */
#include "reports/xlsx_sheet_rows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cell_names.hpp"
#include "core/error.hpp"

namespace qv::xlsx {

namespace {

// Column letters of every column of a sheet.
std::vector<std::string> column_letters(uint32_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (uint32_t c = 0; c < count; ++c) out.push_back(qv::column_letters(long(c)));
    return out;
}

// Reads the one-based row and zero-based column of a cell name ("F6").
bool parse_cell(std::string_view s, uint32_t& row, uint32_t& col) {
    // "F6" splits at offset 1 into the letters "F" and the number 6, giving row 6 and column 5. A
    // name without letters or without digits is refused here.
    const size_t digits = s.find_first_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return false;
    const long c = column_index_from_letters(s.substr(0, digits));
    uint32_t r = 0;
    // The number must run to the end of the text. One too large for 32 bits leaves r at 0, so it
    // is refused together with a literal row 0.
    if (c < 0 || std::from_chars(s.data() + digits, s.data() + s.size(), r).ptr != s.data() + s.size() || r == 0)
        return false;
    row = r;
    col = uint32_t(c);
    return true;
}

// Writes the cells of a table's rows into a sheet's XML.
class RowWriter {
public:
    // The letters are built once for the index and value columns together, so a cell costs a copy
    // and not a conversion. letters_ is sized from n_ and k_, which must therefore stay declared
    // before it.
    RowWriter(XmlBuffer& out, const Table& t, uint32_t index_style)
        : out_(out), t_(t), n_(uint32_t(t.index.size())), k_(uint32_t(t.columns.size())),
          letters_(column_letters(n_ + k_)) {
        if (index_style) {
            char b[16];
            auto r = std::to_chars(b, b + sizeof b, index_style);
            // Starts with the quote that closes the r attribute and leaves its own value open,
            // because open() adds the last quote in both cases: style 3 in B7 gives <c r="B7"
            // s="3", no style gives <c r="B7".
            style_attr_ = "\" s=\"" + std::string(b, r.ptr);
        }
    }

    // Writes table rows first..end-1; max_row and max_col then hold the
    // bottom-right extent of the cells written (one-based row, zero-based column).
    void write(size_t first, size_t end) {
        for (size_t r = first; r < end; ++r) {
            // Table row 0 is sheet row 6, so row 1, the first one written by fill_sheet_rows,
            // becomes sheet row 7.
            const uint32_t row = FIRST_DATA_SHEET_ROW + uint32_t(r);
            // open() copies these digits into each cell name of the row, so they must be set
            // before the first cell() call.
            auto res = std::to_chars(row_text_, row_text_ + sizeof row_text_, row);
            row_len_ = size_t(res.ptr - row_text_);
            // Remembered so that the opening tag can be taken back if the row turns out to have no
            // cell. That happens only without index columns, as an index cell is written even when
            // its value is missing.
            const size_t mark = out_.size();
            out_.append("<row r=\"", 8);
            out_.append(row_text_, row_len_);
            out_.append("\">", 2);
            bool any = false;
            // The |= does not short-circuit, so cell() still runs for the columns after the first
            // one written.
            for (uint32_t i = 0; i < n_; ++i) any |= cell(i, t_.index[i], r, true);
            for (uint32_t j = 0; j < k_; ++j) any |= cell(n_ + j, t_.columns[j], r, false);
            if (!any) {
                // The writer writes no row without a cell.
                out_.cut(mark);
                continue;
            }
            out_.append("</row>", 6);
            max_row = std::max(max_row, row);
        }
    }

    uint32_t max_row = 0;
    int64_t max_col = -1;

private:
    // `<c r="B7"` plus the style attribute when the cell has one.
    void open(uint32_t col, bool styled) {
        const std::string& l = letters_[col];
        // Asks for the longest form at once, style included, so the copies below need no further
        // checks; advance() then commits just the bytes used.
        char* p = out_.room(8 + l.size() + row_len_ + style_attr_.size() + 1);
        char* q = p;
        std::memcpy(q, "<c r=\"", 6);
        q += 6;
        std::memcpy(q, l.data(), l.size());
        q += l.size();
        std::memcpy(q, row_text_, row_len_);
        q += row_len_;
        if (styled && !style_attr_.empty()) {
            std::memcpy(q, style_attr_.data(), style_attr_.size());
            q += style_attr_.size();
        }
        *q++ = '"';
        out_.advance(size_t(q - p));
        max_col = std::max<int64_t>(max_col, col);
    }

    void number(uint32_t col, double v, bool styled) {
        open(col, styled);
        // 48 bytes cover the 4 of the opening tags, up to 32 of number text and the 8 of the
        // closing tags.
        char* p = out_.room(48);
        std::memcpy(p, "><v>", 4);
        const size_t len = number_text(v, p + 4);
        std::memcpy(p + 4 + len, "</v></c>", 8);
        out_.advance(12 + len);
    }

    void text(uint32_t col, std::string_view s, bool styled) {
        open(col, styled);
        scratch_.clear();
        append_escaped(scratch_, s);
        // Leading or trailing white space would be lost on reading without xml:space="preserve".
        // The test reads the first and last character, so the text must not be empty; cell() sees
        // to that.
        auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        if (space(scratch_.front()) || space(scratch_.back()))
            out_.append(" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
        else
            out_.append(" t=\"inlineStr\"><is><t>");
        out_.append(scratch_);
        out_.append("</t></is></c>", 13);
    }

    void blank(uint32_t col) {
        open(col, true);
        out_.append("/>", 2);
    }

    // One cell: missing values leave the cell out (a styled blank in the index
    // columns), infinities are texts.
    bool cell(uint32_t col, const Column& c, size_t i, bool styled) {
        // A break means the value is missing and falls through to the blank handling below the
        // switch; a return means a cell was written. NaN counts as missing for decimals, and an
        // empty text is treated like a missing one.
        switch (c.kind) {
            case Kind::Double: {
                const double v = c.dbls[i];
                if (std::isnan(v)) break;
                if (std::isinf(v)) text(col, v > 0 ? "inf" : "-inf", styled);
                else number(col, v, styled);
                return true;
            }
            case Kind::Int:
                if (!c.valid[i]) break;
                // Whole numbers pass through double, so those beyond 2^53 may be rounded to the
                // nearest representable value.
                number(col, double(c.ints[i]), styled);
                return true;
            case Kind::Text:
                if (!c.valid[i] || c.texts[i].empty()) break;
                text(col, c.texts[i], styled);
                return true;
        }
        if (!styled) return false;
        blank(col);
        return true;
    }

    XmlBuffer& out_;
    const Table& t_;
    const uint32_t n_, k_;
    const std::vector<std::string> letters_;
    std::string style_attr_;
    char row_text_[16];
    size_t row_len_ = 0;
    std::string scratch_;
};

}  // namespace

size_t number_text(double v, char* out) {
    // Whole numbers up to 15 digits print as integers under "%.16G".
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        if (v == 0) {
            // Handled apart because the integer conversion would drop the sign of negative zero.
            if (std::signbit(v)) {
                std::memcpy(out, "-0", 2);
                return 2;
            }
            out[0] = '0';
            return 1;
        }
        return size_t(std::to_chars(out, out + 32, int64_t(v)).ptr - out);
    }
    // Precision 16 in general form gives 0.1 as "0.1" and 1e20 as "1e+20"; the loop below then
    // raises the exponent letter to give "1E+20".
    char* end = std::to_chars(out, out + 32, v, std::chars_format::general, 16).ptr;
    for (char* p = out; p != end; ++p) {
        if (*p == 'e') {
            *p = 'E';
            break;
        }
    }
    return size_t(end - out);
}

void append_escaped(std::string& out, std::string_view text) {
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            default: break;
        }
        // Tab and line feed stay as they are. Other control characters become text, so a carriage
        // return (13) is written as _x000D_.
        if (u < 0x20 && ch != '\t' && ch != '\n') {
            char b[8];
            std::snprintf(b, sizeof b, "_x%04X_", unsigned(u));
            out += b;
            continue;
        }
        out.push_back(ch);
    }
}

void XmlBuffer::reserve(size_t n) {
    if (n <= cap_) return;
    // At least doubles the capacity, so many small appends copy the existing bytes only a few
    // times. Pointers from room() or data() are invalid afterwards.
    const size_t c = std::max(n, cap_ * 2);
    std::unique_ptr<char[]> d(new char[c]);
    if (size_) std::memcpy(d.get(), data_.get(), size_);
    data_ = std::move(d);
    cap_ = c;
}

void XmlBuffer::append(const char* s, size_t n) {
    // room() may replace the storage before the copy, so s must not point into this buffer.
    std::memcpy(room(n), s, n);
    size_ += n;
}

void fill_sheet_rows(XmlBuffer& out, const std::string& frame, const Table& t) {
    // Searched from the back, so the last closing tag is the splice point for the new rows.
    const size_t data_end = frame.rfind("</sheetData>");
    const size_t dim = frame.find("<dimension ref=\"");
    if (data_end == std::string::npos || dim == std::string::npos || dim > data_end)
        throw Error("Sheet " + t.name + " of the workbook frame has no data");
    // 16 is the length of the searched text, so ref is the first character of the range itself,
    // such as the A of "A1:F6".
    const size_t ref = dim + 16;
    const size_t ref_end = frame.find('"', ref);
    if (ref_end == std::string::npos || ref_end > data_end)
        throw Error("Sheet " + t.name + " of the workbook frame has no dimension");
    const std::string_view ref_text(frame.data() + ref, ref_end - ref);

    // The index cells' style, from the first data row the frame holds.
    uint32_t index_style = 0;
    // With a single table row nothing is added, so no style is needed and the frame is not
    // searched for one.
    if (!t.index.empty() && t.rows() > 1) {
        const std::string first = "<c r=\"A" + std::to_string(FIRST_DATA_SHEET_ROW) + "\"";
        const size_t at = frame.find(first);
        if (at == std::string::npos) throw Error("Sheet " + t.name + " of the workbook frame has no data row");
        // A style counts only if it stands before the end of this cell's tag; otherwise a later
        // cell's style would be picked up. Without one the style stays 0 and RowWriter writes no s
        // attribute.
        const size_t s = frame.find(" s=\"", at);
        const size_t close = frame.find('>', at);
        if (s != std::string::npos && s < close) std::from_chars(frame.data() + s + 4, frame.data() + close, index_style);
    }

    // Generous: pages reserved but never written cost no memory.
    out.reserve(frame.size() + t.rows() * (t.index.size() + t.columns.size()) * 48 + 64);
    RowWriter rows(out, t, index_style);
    // Everything up to the dimension's text.
    out.append(frame.data(), ref);
    const size_t head = out.size();
    // Room for the widest dimension ("A1:XFD1048576"), filled in once the rows are written.
    constexpr size_t GAP = 22;
    out.append("                      ", GAP);
    const size_t after_ref = out.size();
    out.append(frame.data() + ref_end, data_end - ref_end);
    // Starts at 1 because the frame already holds table row 0.
    rows.write(1, t.rows());
    out.append(frame.data() + data_end, frame.size() - data_end);

    // The dimension: the frame's, widened to the rows written here.
    std::string new_ref(ref_text);
    // Stays 0 when no row was added, and the frame's dimension is then kept as it is.
    if (rows.max_row > 0) {
        const size_t colon = ref_text.find(':');
        const std::string_view first = ref_text.substr(0, colon);
        uint32_t r0 = 0, c0 = 0, r1 = 0, c1 = 0;
        if (!parse_cell(first, r0, c0)) throw Error("Sheet " + t.name + ": unreadable dimension");
        // A dimension of one cell, such as "A1", has no colon; that cell is then both corners.
        if (colon == std::string_view::npos) {
            r1 = r0;
            c1 = c0;
        } else if (!parse_cell(ref_text.substr(colon + 1), r1, c1)) {
            throw Error("Sheet " + t.name + ": unreadable dimension");
        }
        // The maximum keeps frame cells that reach further than the table, such as a wide title
        // block. With "A1:F6" and 101 table rows in the same columns, the last sheet row is 106
        // and the result is "A1:F106".
        r1 = std::max(r1, rows.max_row);
        c1 = std::max<uint32_t>(c1, uint32_t(rows.max_col));
        new_ref = std::string(first) + ":" + cell_name(long(r1) - 1, long(c1));
    }
    if (new_ref.size() > GAP) throw Error("Sheet " + t.name + ": unreadable dimension");
    // Close the gap left for the dimension.
    char* base = out.data();
    std::memcpy(base + head, new_ref.data(), new_ref.size());
    // The ranges can overlap, hence memmove. For "A1:F106", 7 characters long, the tail moves 15
    // bytes left and the buffer is cut by the same 15.
    std::memmove(base + head + new_ref.size(), base + after_ref, out.size() - after_ref);
    out.cut(out.size() - (GAP - new_ref.size()));
}

}  // namespace qv::xlsx
