// The data rows of a results sheet written as sheet XML directly, with the
// .xlsx writer's cell rules: the writer lays out a sheet's frame (title
// block, units and header rows, formats and its first data row) and this code
// adds every further row to that frame's XML, as the writer would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/table.hpp"

namespace qv::xlsx {

// The text the writer gives a finite double (printf "%.16G"): at most 16
// significant digits, no trailing zeros, an exponent written "E+05".
// `out` holds at least 32 characters; returns the length.
size_t number_text(double v, char* out);

// Appends `text` as the body of an inline string cell, escaped as the writer
// escapes it (control characters as _xHHHH_, then &, <, >).
void append_escaped(std::string& out, std::string_view text);

// A growing byte buffer, appended to without a check per byte.
class XmlBuffer {
public:
    void reserve(size_t n);
    // Room for `n` more bytes; returns where they go (commit with advance()).
    char* room(size_t n) {
        if (size_ + n > cap_) reserve(size_ + n);
        return data_.get() + size_;
    }
    void advance(size_t n) { size_ += n; }
    // Drops everything after the first `n` bytes.
    void cut(size_t n) { size_ = n; }
    void append(const char* s, size_t n);
    void append(std::string_view s) { append(s.data(), s.size()); }
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, cap_ = 0;
};

// One-based sheet row of a table's first data row (below the title block,
// the units row and the header row).
inline constexpr uint32_t FIRST_DATA_SHEET_ROW = 6;

// The sheet XML of table `t` into `out`: `frame`, the writer's XML of the
// sheet holding only the table's first row, with rows 2.. of the table put in
// before the end of its data and its dimension widened to cover them.
// Throws Error when the frame is not laid out as expected.
void fill_sheet_rows(XmlBuffer& out, const std::string& frame, const Table& t);

}  // namespace qv::xlsx
