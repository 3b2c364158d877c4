/*
 * Writes a results workbook by letting the library produce a small frame, with each table cut to
 * its first row, and then splicing the remaining rows into the frame's sheet XML. The frame is
 * read into memory and its ZIP members are listed. Worker threads take sheets from a shared
 * counter, inflate each one, add the rows through build_sheet and RowWriter, and deflate the
 * result into its table's slot. Once the threads are joined, a single pass copies the other
 * members, adds the new sheets and writes a directory with the new offsets to a temporary path,
 * which is committed last.
 */
#include "fast_workbook.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "core/cell_names.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace qv::fastxlsx {

namespace {

// Rows of the layout above the data (title block, units row, header row): the
// first data row is sheet row 6, the last row the frame writes.
constexpr uint32_t FIRST_DATA_ROW = 6;  // one-based, as in the sheet XML
// The size limits of an XLSX sheet; with five rows above the data, a table can have 1048576 - 5 =
// 1048571 rows.
constexpr uint32_t MAX_ROWS = 1048576;
constexpr uint32_t MAX_COLS = 16384;

// ---------------------------------------------------------------- text buffer

// A growing byte buffer for one sheet's XML, appended to without checks per byte.
class Buffer {
public:
    void reserve(size_t n) {
        if (n <= cap_) return;
        // At least doubling means a long run of small appends copies each byte only a few times on
        // average. The new block isn't zeroed, and reserve never shrinks.
        size_t c = std::max(n, cap_ * 2);
        std::unique_ptr<char[]> d(new char[c]);
        if (size_) std::memcpy(d.get(), data_.get(), size_);
        data_ = std::move(d);
        cap_ = c;
    }
    // Room for `n` more bytes; returns where they go (commit with advance()).
    char* room(size_t n) {
        // The pointer lasts until the next call that may grow the buffer. `n` is an upper limit;
        // the caller commits what it really wrote.
        if (size_ + n > cap_) reserve(size_ + n);
        return data_.get() + size_;
    }
    void advance(size_t n) { size_ += n; }
    // Drops everything after the first `n` bytes.
    void cut(size_t n) { size_ = n; }
    // `s` must not point into this buffer, because room() may free the block it lies in.
    void append(const char* s, size_t n) {
        std::memcpy(room(n), s, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, cap_ = 0;
};

// ---------------------------------------------------------------- ZIP parts

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
// ZIP numbers are stored low byte first. Widening before the shift keeps a top byte of 0x80 or
// more out of the sign bit of an int.
uint32_t get32(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void put16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// One member of the frame's ZIP file.
struct Member {
    std::string name;
    size_t central = 0, central_len = 0;  // its central directory record
    size_t local = 0, local_end = 0;      // its local header, data (and descriptor)
    size_t data = 0;                      // where its compressed data start
    uint16_t method = 0;
    uint32_t csize = 0, usize = 0;
    // A member with -1 is copied as it is; the others are rebuilt from the table of that number.
    int sheet = -1;  // zero-based worksheet number, or -1
};

// The members of a ZIP file in memory, in central directory order.
std::vector<Member> read_members(const std::string& zip) {
    const auto* z = reinterpret_cast<const unsigned char*>(zip.data());
    if (zip.size() < 22) throw Error("The workbook frame is not a ZIP file");
    size_t eocd = zip.size() - 22;
    // The end record takes 22 bytes and may carry a comment of up to 65535 more, so the search
    // steps backwards from the last place it can start and gives up beyond 22 + 65535 = 65557
    // bytes.
    while (get32(z + eocd) != 0x06054b50) {
        if (eocd == 0 || zip.size() - eocd > 65557) throw Error("The workbook frame has no ZIP directory");
        --eocd;
    }
    const uint16_t count = get16(z + eocd + 10);
    const uint32_t cd_size = get32(z + eocd + 12), cd_off = get32(z + eocd + 16);
    // All-ones values mark fields moved to ZIP64 records. The sum is taken in size_t so that it
    // can't wrap at 32 bits.
    if (cd_off == 0xFFFFFFFFu || count == 0xFFFF || size_t(cd_off) + cd_size > eocd)
        throw Error("The workbook frame's ZIP directory is not supported");
    std::vector<Member> out;
    size_t p = cd_off;
    for (uint16_t i = 0; i < count; ++i) {
        if (p + 46 > eocd || get32(z + p) != 0x02014b50) throw Error("Damaged ZIP directory in the workbook frame");
        Member m;
        m.method = get16(z + p + 10);
        m.csize = get32(z + p + 20);
        m.usize = get32(z + p + 24);
        const uint16_t nlen = get16(z + p + 28), xlen = get16(z + p + 30), clen = get16(z + p + 32);
        m.local = get32(z + p + 42);
        if (m.csize == 0xFFFFFFFFu || m.usize == 0xFFFFFFFFu || m.local == 0xFFFFFFFFu)
            throw Error("ZIP64 members in the workbook frame are not supported");
        m.name.assign(zip.data() + p + 46, nlen);
        m.central = p;
        m.central_len = 46 + size_t(nlen) + xlen + clen;
        p += m.central_len;
        if (m.local + 30 > cd_off || get32(z + m.local) != 0x04034b50) throw Error("Damaged ZIP member " + m.name);
        // The local header has its own name and extra lengths, and its extra field may differ from
        // the directory's, so the start of the data is worked out from the local ones.
        m.data = m.local + 30 + get16(z + m.local + 26) + get16(z + m.local + 28);
        constexpr std::string_view prefix = "xl/worksheets/sheet";
        if (m.name.size() > prefix.size() + 4 && m.name.compare(0, prefix.size(), prefix) == 0 &&
            m.name.compare(m.name.size() - 4, 4, ".xml") == 0) {
            int n = 0;
            const char* b = m.name.data() + prefix.size();
            const char* e = m.name.data() + m.name.size() - 4;
            // "xl/worksheets/sheet3.xml" gives sheet 2. The number must reach right up to ".xml",
            // so "sheet3a.xml" stays -1 and is copied.
            if (std::from_chars(b, e, n).ptr == e && n >= 1) m.sheet = n - 1;
        }
        out.push_back(std::move(m));
    }
    // Each member's bytes run to the next member's local header (or the directory).
    std::vector<size_t> starts;
    for (const Member& m : out) starts.push_back(m.local);
    std::sort(starts.begin(), starts.end());
    for (Member& m : out) {
        // Directory order need not be file order, hence the sorted starts. With starts 0, 500, 900
        // and the directory at 1200, the member at 500 ends at 900 and the one at 900 ends at
        // 1200.
        auto it = std::upper_bound(starts.begin(), starts.end(), m.local);
        m.local_end = it == starts.end() ? size_t(cd_off) : *it;
        if (m.data + m.csize > m.local_end) throw Error("Damaged ZIP member " + m.name);
    }
    return out;
}

// ---------------------------------------------------------------- sheet rows

// Column letters of every column of a sheet.
std::vector<std::string> column_letters(uint32_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (uint32_t c = 0; c < count; ++c) {
        std::string s;
        // Letters count from 1 without a zero digit, so 1 is taken off before each division: c =
        // 27 gives v = 28, then B, then v = 1 and A, so "AB".
        for (uint32_t v = c + 1; v > 0; v = (v - 1) / 26) s.insert(s.begin(), char('A' + (v - 1) % 26));
        out.push_back(std::move(s));
    }
    return out;
}

// Reads the one-based row and zero-based column of a cell name ("F6").
bool parse_cell(std::string_view s, uint32_t& row, uint32_t& col) {
    size_t i = 0;
    uint32_t c = 0;
    while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') c = c * 26 + uint32_t(s[i++] - 'A' + 1);
    // Letters alone or digits alone are refused, and row and col are left untouched on failure.
    // "F6" gives row 6, column 5.
    if (i == 0 || i == s.size()) return false;
    uint32_t r = 0;
    if (std::from_chars(s.data() + i, s.data() + s.size(), r).ptr != s.data() + s.size()) return false;
    row = r;
    col = c - 1;
    return true;
}

// Writes the cells of one sheet's rows 2.. of the table into `out`.
class RowWriter {
public:
    // An index style of 0 is the default, so no attribute is written for it.
    RowWriter(Buffer& out, const Table& t, uint32_t index_style)
        : out_(out), t_(t), n_(uint32_t(t.index.size())), k_(uint32_t(t.columns.size())),
          letters_(column_letters(n_ + k_)), index_style_(index_style) {
        if (index_style_) {
            char b[16];
            auto r = std::to_chars(b, b + sizeof b, index_style_);
            // Starts with the quote that ends the cell name and leaves its own last quote to
            // open(): style 5 turns "A7" into "A7" s="5".
            style_attr_ = "\" s=\"" + std::string(b, r.ptr);
        }
    }

    // Writes table rows first..end-1; returns through max_row/max_col the
    // bottom-right extent of the cells written (one-based row, zero-based column).
    void write(size_t first, size_t end) {
        for (size_t r = first; r < end; ++r) {
            const uint32_t row = FIRST_DATA_ROW + uint32_t(r);
            auto res = std::to_chars(row_text_, row_text_ + sizeof row_text_, row);
            row_len_ = size_t(res.ptr - row_text_);
            const size_t mark = out_.size();
            out_.append("<row r=\"", 8);
            out_.append(row_text_, row_len_);
            out_.append("\">", 2);
            bool any = false;
            // The operator |= evaluates both sides, so each cell is written even when an earlier
            // one has already set `any`.
            for (uint32_t i = 0; i < n_; ++i) any |= cell(i, t_.index[i], r, true);
            for (uint32_t j = 0; j < k_; ++j) any |= cell(n_ + j, t_.columns[j], r, false);
            if (!any) {
                // The writer writes no row without a cell.
                truncate(mark);
                continue;
            }
            out_.append("</row>", 6);
            // Reached only for rows that hold a cell, so empty rows at the end don't widen the
            // dimension.
            max_row = std::max(max_row, row);
        }
    }

    // Zero here, and -1 for the column, mean that nothing has been written.
    uint32_t max_row = 0;
    int64_t max_col = -1;

private:
    void truncate(size_t mark) { out_.cut(mark); }

    // `<c r="B7"` plus the style attribute when the cell has one.
    void open(uint32_t col, bool styled) {
        const std::string& l = letters_[col];
        char* p = out_.room(8 + l.size() + row_len_ + style_attr_.size() + 1);
        char* q = p;
        std::memcpy(q, "<c r=\"", 6);
        q += 6;
        std::memcpy(q, l.data(), l.size());
        q += l.size();
        std::memcpy(q, row_text_, row_len_);
        q += row_len_;
        if (styled && index_style_) {
            std::memcpy(q, style_attr_.data(), style_attr_.size());
            q += style_attr_.size();
        }
        *q++ = '"';
        out_.advance(size_t(q - p));
        max_col = std::max<int64_t>(max_col, col);
    }

    void number(uint32_t col, double v, bool styled) {
        open(col, styled);
        // 4 bytes before, at most 32 of number and 8 after make 44, within the 48 asked for.
        char* p = out_.room(48);
        std::memcpy(p, "><v>", 4);
        size_t len = number_text(v, p + 4);
        std::memcpy(p + 4 + len, "</v></c>", 8);
        out_.advance(12 + len);
    }

    void text(uint32_t col, std::string_view s, bool styled) {
        open(col, styled);
        scratch_.clear();
        append_escaped(scratch_, s);
        auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        // front() and back() need a text that isn't empty, which cell() sees to. Space at either
        // end needs xml:space, or a reader may drop it.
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

    // One cell under the rules of the library path: missing values leave the
    // cell out (a styled blank in the index columns), infinities are texts.
    bool cell(uint32_t col, const Column& c, size_t i, bool styled) {
        // A `break` means the value is missing and leads to the code after the switch; the result
        // says whether a cell was written.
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

    Buffer& out_;
    const Table& t_;
    const uint32_t n_, k_;
    // Built from n_ and k_, so those two must stay declared before it: members are initialised in
    // the order of declaration.
    const std::vector<std::string> letters_;
    const uint32_t index_style_;
    std::string style_attr_;
    char row_text_[16];
    size_t row_len_ = 0;
    std::string scratch_;
};

// The sheet XML of one table: the frame's sheet with the further data rows
// put in before the end of its data and its dimension widened to cover them.
void build_sheet(Buffer& out, const std::string& frame, const Table& t) {
    const size_t data_end = frame.rfind("</sheetData>");
    const size_t dim = frame.find("<dimension ref=\"");
    if (data_end == std::string::npos || dim == std::string::npos)
        throw Error("Sheet " + t.name + " of the workbook frame has no data");
    // 16 is the length of the text searched for, so `ref` is where the dimension itself begins.
    const size_t ref = dim + 16;
    const size_t ref_end = frame.find('"', ref);
    const std::string_view ref_text(frame.data() + ref, ref_end - ref);

    // The index cells' style, from the first data row the frame holds.
    uint32_t index_style = 0;
    if (!t.index.empty() && t.rows() > 1) {
        const std::string first = "<c r=\"A" + std::to_string(FIRST_DATA_ROW) + "\"";
        const size_t at = frame.find(first);
        if (at == std::string::npos) throw Error("Sheet " + t.name + " of the workbook frame has no data row");
        const size_t s = frame.find(" s=\"", at);
        const size_t close = frame.find('>', at);
        // A style found beyond the tag's end belongs to a later cell, so this one has none and
        // index_style stays 0.
        if (s != std::string::npos && s < close)
            std::from_chars(frame.data() + s + 4, frame.data() + close, index_style);
    }

    // Generous: pages reserved but never written cost no memory.
    out.reserve(frame.size() + t.rows() * (t.index.size() + t.columns.size()) * 48 + 64);
    RowWriter rows(out, t, index_style);
    // Everything up to the dimension's text.
    out.append(frame.data(), ref);
    const size_t head = out.size();
    // Room for the widest dimension ("A1:XFD1048576"), filled in once the rows are written.
    out.append("                      ", 22);
    const size_t after_ref = out.size();
    out.append(frame.data() + ref_end, data_end - ref_end);
    // Row 0 is already in the frame, so writing starts at 1.
    rows.write(1, t.rows());
    out.append(frame.data() + data_end, frame.size() - data_end);

    // The dimension: the frame's, widened to the rows written here.
    std::string new_ref(ref_text);
    if (rows.max_row > 0) {
        const size_t colon = ref_text.find(':');
        const std::string_view first = ref_text.substr(0, colon);
        uint32_t r0 = 0, c0 = 0, r1 = 0, c1 = 0;
        if (!parse_cell(first, r0, c0)) throw Error("Sheet " + t.name + ": unreadable dimension");
        if (colon == std::string_view::npos) {
            r1 = r0;
            c1 = c0;
        } else if (!parse_cell(ref_text.substr(colon + 1), r1, c1)) {
            throw Error("Sheet " + t.name + ": unreadable dimension");
        }
        r1 = std::max(r1, rows.max_row);
        c1 = std::max<uint32_t>(c1, uint32_t(rows.max_col));
        // cell_name counts rows from zero, parse_cell from one. A frame of A1:F6 and a table of
        // 100 rows, the last one in sheet row 6 + 99 = 105, give A1:F105.
        new_ref = std::string(first) + ":" + cell_name(long(r1) - 1, long(c1));
    }
    // Close the gap left for the dimension.
    char* base = const_cast<char*>(out.data());
    std::memcpy(base + head, new_ref.data(), new_ref.size());
    // For A1:F105, 7 characters, everything behind moves 22 - 7 = 15 bytes to the left. Source and
    // target overlap, so memmove is needed.
    const size_t gap = 22 - new_ref.size();
    std::memmove(base + head + new_ref.size(), base + after_ref, out.size() - after_ref);
    out.cut(out.size() - gap);
}

// The deflated form of one sheet and what its ZIP records need.
struct Packed {
    // Left uninitialised: only the pages the deflated bytes fill count as used memory.
    std::unique_ptr<char[]> data;
    size_t size = 0;
    uint32_t crc = 0, usize = 0;
};

}  // namespace

// ---------------------------------------------------------------- numbers, text

size_t number_text(double v, char* out) {
    // Whole numbers up to 15 digits print as integers under "%.16G".
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        // Negative zero would lose its sign as an integer, so it is spelled out.
        if (v == 0) {
            if (std::signbit(v)) {
                std::memcpy(out, "-0", 2);
                return 2;
            }
            out[0] = '0';
            return 1;
        }
        return size_t(std::to_chars(out, out + 32, int64_t(v)).ptr - out);
    }
    // 16 significant digits without trailing zeros: 0.1 stays 0.1, and 1e20 comes out as 1e+20,
    // whose e is then made a capital. NaN and infinity don't come here from the row writer, as
    // cell() handles them first.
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
        // Compared unsigned, so UTF-8 bytes of 0x80 and above aren't taken for control characters
        // where char is signed.
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            default: break;
        }
        if (u < 0x20 && ch != '\t' && ch != '\n') {
            char b[8];
            // Carriage return, 13, becomes _x000D_: seven characters and the end mark fill `b`
            // exactly.
            std::snprintf(b, sizeof b, "_x%04X_", unsigned(u));
            out += b;
            continue;
        }
        out.push_back(ch);
    }
}

// ---------------------------------------------------------------- the workbook

Outcome write_results_workbook_fast(const std::string& path, const DataMap& data, const TitleBlock& title,
                                    const Options& options, StatusSink* gui) {
    // Checked before anything is written, so a table that doesn't fit leaves no frame file behind.
    for (const Table& t : data.tables) {
        if (t.rows() > size_t(MAX_ROWS - (FIRST_DATA_ROW - 1)) || t.index.size() + t.columns.size() > MAX_COLS)
            return Outcome::failed("Table " + t.name + " does not fit a sheet");
    }

    // The frame: every table cut to its first row, written by the library.
    DataMap cut;
    cut.tables.reserve(data.tables.size());
    for (const Table& t : data.tables) {
        Table c;
        c.name = t.name;
        // An empty table still gets its sheet, so sheet numbers and table positions stay in step.
        const size_t keep = std::min<size_t>(t.rows(), 1);
        auto first = [keep](const Column& col) {
            Column x(col.name, col.kind);
            for (size_t i = 0; i < keep; ++i) x.push_from(col, i);
            return x;
        };
        for (const Column& col : t.index) c.index.push_back(first(col));
        for (const Column& col : t.columns) c.columns.push_back(first(col));
        cut.tables.push_back(std::move(c));
    }
    const std::string frame_path = path + ".frame.xlsx";
    Outcome framed = write_results_workbook(frame_path, cut, title, gui);
    if (!framed.is_done()) return framed;
    // The whole frame is kept in memory, since the threads inflate from it and the final pass
    // copies from it; the file can go at once, and failing to remove it isn't an error.
    std::string zip;
    {
        std::ifstream in(frame_path, std::ios::binary);
        zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove(frame_path, ec);

    try {
        const std::vector<Member> members = read_members(zip);
        std::vector<const Member*> sheets;
        for (const Member& m : members) {
            if (m.sheet < 0) continue;
            // The number indexes data.tables below, and 8 is deflate, the one method the threads
            // can inflate.
            if (size_t(m.sheet) >= data.tables.size() || m.method != 8)
                throw Error("Unexpected sheet " + m.name + " in the workbook frame");
            sheets.push_back(&m);
        }
        // Biggest sheets first, so the threads finish close together.
        std::sort(sheets.begin(), sheets.end(), [&](const Member* a, const Member* b) {
            const Table& ta = data.tables[size_t(a->sheet)];
            const Table& tb = data.tables[size_t(b->sheet)];
            return ta.rows() * (ta.index.size() + ta.columns.size()) > tb.rows() * (tb.index.size() + tb.columns.size());
        });

        // One slot per table, sized before the threads start. A thread writes only to the slots of
        // sheets it has taken, so no lock is needed.
        std::vector<Packed> packed(data.tables.size());
        std::atomic<size_t> next{0};
        // Set by the first thread to fail and read after all have been joined.
        std::exception_ptr failure;
        std::atomic<bool> failed{false};
        auto work = [&] {
            libdeflate_compressor* comp = libdeflate_alloc_compressor(options.level);
            libdeflate_decompressor* decomp = libdeflate_alloc_decompressor();
            try {
                // Inside the try, because an exception that leaves a thread's function ends the
                // program.
                if (!comp || !decomp) throw Error("Cannot start a deflate stream");
                // next++ hands out each index once. After a failure the other threads finish their
                // current sheet and take no more.
                for (size_t i = next++; i < sheets.size() && !failed; i = next++) {
                    const Member& m = *sheets[i];
                    std::string frame(m.usize, '\0');
                    size_t got = 0;
                    const auto r = libdeflate_deflate_decompress(decomp, zip.data() + m.data, m.csize, frame.data(),
                                                                 frame.size(), &got);
                    if (r != LIBDEFLATE_SUCCESS || got != m.usize) throw Error("Cannot read " + m.name + " of the frame");
                    Buffer xml;
                    build_sheet(xml, frame, data.tables[size_t(m.sheet)]);
                    // The size must fit the 32-bit field of a ZIP record without reaching the
                    // ZIP64 mark.
                    if (xml.size() >= 0xFFFFFFFFu) throw Error("Sheet " + m.name + " is too big for this writer");
                    Packed& p = packed[size_t(m.sheet)];
                    p.usize = uint32_t(xml.size());
                    p.crc = libdeflate_crc32(0, xml.data(), xml.size());
                    // The bound is the largest possible result, so the buffer can't be too small.
                    const size_t bound = libdeflate_deflate_compress_bound(comp, xml.size());
                    p.data.reset(new char[bound]);
                    p.size = libdeflate_deflate_compress(comp, xml.data(), xml.size(), p.data.get(), bound);
                    if (p.size == 0) throw Error("Cannot deflate " + m.name);
                }
            } catch (...) {
                // exchange returns the old value, so just the first failure is kept.
                if (!failed.exchange(true)) failure = std::current_exception();
            }
            libdeflate_free_compressor(comp);
            libdeflate_free_decompressor(decomp);
        };
        const unsigned wanted = options.threads ? options.threads : platform::free_cores();
        // More threads than sheets would be idle: 8 wanted for 3 sheets gives 3. The calling
        // thread is one of them, so the pool starts counting at 1.
        const unsigned threads = std::max(1u, std::min<unsigned>(wanted, unsigned(sheets.size())));
        std::vector<std::thread> pool;
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
        work();
        for (std::thread& t : pool) t.join();
        if (failure) std::rethrow_exception(failure);

        // The package: the frame's members as they are, the sheets as built here.
        AtomicFile out(path);
        {
            std::ofstream f(out.temp_path(), std::ios::binary);
            std::string central;
            size_t offset = 0;
            std::string header;
            for (const Member& m : members) {
                const size_t here = offset;
                if (m.sheet < 0) {
                    // local_end takes in a data descriptor if there is one, so the member stays
                    // complete; in its directory record just the offset changes, as the sheets
                    // before it have a new size.
                    f.write(zip.data() + m.local, std::streamsize(m.local_end - m.local));
                    offset += m.local_end - m.local;
                    std::string rec = zip.substr(m.central, m.central_len);
                    set32(rec, 42, uint32_t(here));
                    central += rec;
                } else {
                    const Packed& p = packed[size_t(m.sheet)];
                    const auto* z = reinterpret_cast<const unsigned char*>(zip.data());
                    if (p.size >= 0xFFFFFFFFu || here >= 0xFFFFFFFFu)
                        throw Error("The workbook is too big for this writer");
                    header.clear();
                    put32(header, 0x04034b50);
                    put16(header, 20);                              // version needed
                    // No flags: the checksum and sizes stand in this header, so no descriptor
                    // follows the data.
                    put16(header, 0);                               // flags
                    put16(header, 8);                               // deflated
                    put16(header, get16(z + m.central + 12));       // time
                    put16(header, get16(z + m.central + 14));       // date
                    put32(header, p.crc);
                    put32(header, uint32_t(p.size));
                    put32(header, p.usize);
                    put16(header, uint16_t(m.name.size()));
                    put16(header, 0);
                    header += m.name;
                    f.write(header.data(), std::streamsize(header.size()));
                    f.write(p.data.get(), std::streamsize(p.size));
                    offset += header.size() + p.size;
                    std::string rec = zip.substr(m.central, m.central_len);
                    // Version and flags must agree with the local header written above.
                    rec[6] = 20;
                    rec[7] = 0;
                    rec[8] = 0;
                    rec[9] = 0;
                    set32(rec, 16, p.crc);
                    set32(rec, 20, uint32_t(p.size));
                    set32(rec, 24, p.usize);
                    set32(rec, 42, uint32_t(here));
                    central += rec;
                }
            }
            // By now `offset` is where the directory will start, which has to fit 32 bits as well.
            if (offset >= 0xFFFFFFFFu) throw Error("The workbook is too big for this writer");
            std::string end;
            put32(end, 0x06054b50);
            put16(end, 0);
            put16(end, 0);
            put16(end, uint16_t(members.size()));
            put16(end, uint16_t(members.size()));
            put32(end, uint32_t(central.size()));
            put32(end, uint32_t(offset));
            put16(end, 0);
            f.write(central.data(), std::streamsize(central.size()));
            f.write(end.data(), std::streamsize(end.size()));
            f.close();
            // A stream keeps its error state, and close() flushes, so this one test covers every
            // write above.
            if (!f) throw Error("Cannot write " + out.temp_path());
        }
        // Runs after the stream is closed and checked; an exception before this skips it.
        out.commit();
    } catch (const std::exception& e) {
        return Outcome::failed(e.what());
    }
    return Outcome::done();
}

}  // namespace qv::fastxlsx
