// Reads .xlsx/.xlsm worksheets as raw cell grids (no header row, stored formula results).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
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

// A worksheet: the cells that hold something. Row index 0 is the sheet's row 1, column index 0
// is column A. Only the cells present are stored, so one far cell costs no more than a near one.
struct Sheet {
    // One stored cell.
    struct Entry {
        uint32_t row = 0;
        uint32_t column = 0;
        Cell cell;
    };

    Sheet() = default;
    // A sheet of the given cells in any order; of two cells at one place the later one counts.
    Sheet(std::string name, std::vector<Entry> cells);

    std::string name;

    // Rows up to the last row holding anything; columns up to the rightmost cell of any row.
    size_t row_count() const { return rows_; }
    size_t column_count() const { return columns_; }
    // The cell at (row, column); cells not stored read as empty.
    const Cell& at(size_t row, size_t column) const;
    // The stored cells, row by row, each row from left to right.
    const std::vector<Entry>& cells() const { return cells_; }
    // The stored cells of one row, from left to right.
    std::span<const Entry> row_cells(size_t row) const;

private:
    std::vector<Entry> cells_;
    size_t rows_ = 0;
    size_t columns_ = 0;
};

// Limits that keep a damaged or hostile package from exhausting memory. Real input workbooks
// stay far below them: their largest part inflates to a few MiB and a sheet holds some
// thousands of cells. Parsing a part costs up to about 16 times its inflated size.
struct WorkbookLimits {
    // Inflated size of one package part: 256 MiB.
    uint64_t max_part_bytes = uint64_t(256) << 20;
    // Inflated bytes per compressed byte, once a part has inflated past `ratio_grace_bytes`
    // (1 MiB): XML compresses about 10:1, a decompression bomb about 1000:1.
    uint64_t max_ratio = 100;
    uint64_t ratio_grace_bytes = uint64_t(1) << 20;
    // Cells with values on one sheet: 4194304; the lengths of their texts together: 256 MiB.
    size_t max_sheet_cells = size_t(1) << 22;
    uint64_t max_sheet_text_bytes = uint64_t(256) << 20;
};

// An opened workbook package: the sheet list and shared strings are read on open,
// the sheets themselves on request.
class XlsxWorkbook {
public:
    // Opens the package; throws Error naming the file when it is not a readable workbook.
    explicit XlsxWorkbook(const std::string& path, const WorkbookLimits& limits = {});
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
    WorkbookLimits limits_;
    void* zip_ = nullptr;
    std::vector<std::pair<std::string, std::string>> sheets_;  // name, part path
    std::vector<std::string> shared_strings_;
};


}  // namespace qv
