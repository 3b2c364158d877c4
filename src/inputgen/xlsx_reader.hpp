// Reads .xlsx/.xlsm worksheets as raw cell grids (no header row, stored formula results).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cell_names.hpp"

namespace qv {

// One worksheet cell as stored: nothing, a number, a text, a boolean or an error value.
struct Cell {
    enum class Kind { Empty, Number, Text, Boolean, Error };
    Kind kind = Kind::Empty;
    double number = 0.0;  // Number; Boolean as 0 or 1
    std::string text;     // Text; Error as its code, e.g. "#N/A"

    static Cell make_number(double v) { Cell c; c.kind = Kind::Number; c.number = v; return c; }
    static Cell make_text(std::string s) { Cell c; c.kind = Kind::Text; c.text = std::move(s); return c; }
    static Cell make_bool(bool b) { Cell c; c.kind = Kind::Boolean; c.number = b ? 1 : 0; return c; }
    static Cell make_error(std::string s) { Cell c; c.kind = Kind::Error; c.text = std::move(s); return c; }

    bool empty() const { return kind == Kind::Empty; }
    bool is_number() const { return kind == Kind::Number; }
    // Texts and error codes both read as text.
    bool is_text() const { return kind == Kind::Text || kind == Kind::Error; }
    bool is_bool() const { return kind == Kind::Boolean; }
    bool operator==(const Cell& o) const = default;
};

// A worksheet as a grid: row index 0 is the sheet's row 1, column index 0 is column A.
// Rows end at the last row holding anything; every row is as wide as the widest row.
struct Sheet {
    std::string name;
    std::vector<std::vector<Cell>> rows;

    size_t row_count() const { return rows.size(); }
    size_t column_count() const { return rows.empty() ? 0 : rows.front().size(); }
    // The cell at (row, column); cells outside the grid read as empty.
    const Cell& at(size_t row, size_t column) const;
};

// An opened workbook package: the sheet list and shared strings are read on open,
// the sheets themselves on request.
class XlsxWorkbook {
public:
    // Opens the package; throws Error naming the file when it is not a readable workbook.
    explicit XlsxWorkbook(const std::string& path);
    ~XlsxWorkbook();
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

    const std::string& path() const { return path_; }
    // Sheet names in workbook order.
    std::vector<std::string> sheet_names() const;
    bool has_sheet(const std::string& name) const;
    // Reads one sheet by name; throws Error naming the file and the sheet when the sheet
    // is missing or its part is damaged.
    Sheet read_sheet(const std::string& name) const;

private:
    std::string read_part(const std::string& part) const;

    std::string path_;
    void* zip_ = nullptr;
    std::vector<std::pair<std::string, std::string>> sheets_;  // name, part path
    std::vector<std::string> shared_strings_;
};


}  // namespace qv
