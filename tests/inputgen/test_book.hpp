// Test fixtures: workbooks written by the tests themselves (libxlsxwriter, or raw parts zipped by hand).
#pragma once

#include <minizip/zip.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "inputgen/xlsx_reader.hpp"

namespace qv::testing {

// One value to store: nothing, a number, a text, or a formula with its stored result.
struct V {
    // The kind decides which fields count: num holds a number, a formula's numeric result or a
    // boolean as 0 or 1, and str holds a text or a formula's text result.
    enum Kind { None, Num, Str, FormulaNum, FormulaStr, Bool } kind = None;
    double num = 0;
    std::string str;
    std::string formula;

    V() = default;
    V(std::nullptr_t) {}
    // The constructors are implicit so that plain values can stand in a braced list. The int
    // overload is an exact match for a literal 0, which could otherwise turn into a double or a
    // null pointer equally well.
    V(int v) : kind(Num), num(v) {}
    V(double v) : kind(Num), num(v) {}
    V(const char* s) : kind(Str), str(s) {}
    V(std::string s) : kind(Str), str(std::move(s)) {}
    // libxlsxwriter does not calculate formulas, so the result given here is what a reader finds
    // stored, whether or not it matches the formula.
    static V formula_num(std::string f, double result) { V v; v.kind = FormulaNum; v.formula = std::move(f); v.num = result; return v; }
    static V formula_str(std::string f, std::string result) { V v; v.kind = FormulaStr; v.formula = std::move(f); v.str = std::move(result); return v; }
    // A named maker, because a bare true would pick the int constructor by promotion and be
    // written as the number 1.
    static V boolean(bool b) { V v; v.kind = Bool; v.num = b; return v; }
};

// Zero-based (row, column) of an A1 reference.
inline std::pair<int, int> a1(const std::string& ref) {
    // The leading letters give the column and the rest the row: "B3" splits into "B" and "3" and
    // gives (2, 1). A reference without digits makes std::stoi throw.
    size_t i = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
    long c = column_index_from_letters(ref.substr(0, i));
    int r = std::stoi(ref.substr(i)) - 1;
    return {r, int(c)};
}

// A workbook described cell by cell and written with libxlsxwriter.
class TestBook {
public:
    TestBook& sheet(const std::string& name) {
        // The test has to come before the next line creates the map entry. A repeated call then
        // adds nothing, and both members know the same sheets.
        if (!sheets_.count(name)) order_.push_back(name);
        sheets_[name];
        return *this;
    }
    TestBook& set(const std::string& sheet_name, const std::string& ref, V v) {
        // Going through sheet() puts a new name into order_; save() walks that list and would
        // otherwise pass over the cells.
        sheet(sheet_name);
        sheets_[sheet_name][a1(ref)] = std::move(v);
        return *this;
    }
    // Leaves a sheet out of the workbook.
    TestBook& drop(const std::string& name) {
        sheets_.erase(name);
        // Both members have to forget the name: save() looks up each name of order_ with at(),
        // which throws if the entry is gone.
        order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
        return *this;
    }
    // Values across a row, starting at `ref`.
    TestBook& row(const std::string& sheet_name, const std::string& ref, std::initializer_list<V> values) {
        auto [r, c] = a1(ref);
        sheet(sheet_name);
        for (const auto& v : values) sheets_[sheet_name][{r, c++}] = v;
        return *this;
    }
    // Values down a column, starting at `ref`.
    TestBook& column(const std::string& sheet_name, const std::string& ref, std::initializer_list<V> values) {
        auto [r, c] = a1(ref);
        sheet(sheet_name);
        for (const auto& v : values) sheets_[sheet_name][{r++, c}] = v;
        return *this;
    }
    // The ASSERT macros return from this method on failure, which is why it returns void; the
    // calling test carries on with the failure recorded.
    void save(const std::string& path, bool constant_memory = false) const {
        lxw_workbook_options options{};
        // In this mode libxlsxwriter stores texts inline instead of in the shared string table and
        // writes out rows as it goes, so they must come in ascending order. The map walked below
        // is sorted by (row, column) and supplies that.
        options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
        lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
        ASSERT_NE(wb, nullptr);
        for (const auto& name : order_) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
            for (const auto& [pos, v] : sheets_.at(name)) {
                auto r = lxw_row_t(pos.first);
                auto c = lxw_col_t(pos.second);
                switch (v.kind) {
                    case V::None: break;
                    case V::Num: worksheet_write_number(ws, r, c, v.num, nullptr); break;
                    case V::Str: worksheet_write_string(ws, r, c, v.str.c_str(), nullptr); break;
                    case V::FormulaNum: worksheet_write_formula_num(ws, r, c, v.formula.c_str(), nullptr, v.num); break;
                    case V::FormulaStr:
                        worksheet_write_formula_str(ws, r, c, v.formula.c_str(), nullptr, v.str.c_str());
                        break;
                    case V::Bool: worksheet_write_boolean(ws, r, c, int(v.num), nullptr); break;
                }
            }
        }
        // Closing is what writes the file; it also frees the workbook with its worksheets.
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    }

private:
    // Sheet names in the order of first mention, which becomes the tab order; the map beside it
    // sorts by name.
    std::vector<std::string> order_;
    std::map<std::string, std::map<std::pair<int, int>, V>> sheets_;
};

// Writes a ZIP package from (part name, content) pairs, for hand-made workbook parts.
inline void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& [name, content] : parts) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, content.data(), unsigned(content.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    // The ZIP directory is written here, after the last part; without it the package cannot be
    // opened.
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// The package parts of a minimal workbook whose one sheet "Data" holds `sheet_data` (inside <sheetData>).
inline std::vector<std::pair<std::string, std::string>> minimal_parts(const std::string& sheet_data,
                                                                      const std::string& shared_strings = "") {
    // The order is relied on: a reader test erases the fourth pair to leave out book/main.xml. The
    // element names carry the prefix x:, so the sheet data passed in needs it too.
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="book/main.xml"/></Relationships>)"},
        {"book/_rels/main.xml.rels",
         std::string(R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="sheets/one.xml"/>)") +
             (shared_strings.empty() ? "" : R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/book/strings.xml"/>)") +
             "</Relationships>"},
        {"book/main.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><x:sheets><x:sheet name="Data" sheetId="1" rel:id="rId7"/></x:sheets></x:workbook>)"},
        {"book/sheets/one.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)" +
             sheet_data + "</x:sheetData></x:worksheet>"},
    };
    // Added at the end, so the places of the other parts stay the same, and under the same
    // condition as its relationship rId8 above.
    if (!shared_strings.empty())
        parts.emplace_back("book/strings.xml",
                           R"(<?xml version="1.0" encoding="UTF-8"?><x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                               shared_strings + "</x:sst>");
    return parts;
}

}  // namespace qv::testing
