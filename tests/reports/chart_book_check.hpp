// Reading a chart workbook back with an independent reader (chart_dump.py:
// zipfile, ElementTree and openpyxl) and checking it against its charts.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reports/chart_data.hpp"
#include "reports/chart_workbook.hpp"
#include "support/scratch_dir.hpp"

namespace qv::test {

using nlohmann::json;

// Runs a python script under a time limit; false when it fails.
inline bool run_python(const std::string& script_and_args) {
    const std::string cmd = "timeout 300 /usr/bin/python3 " + script_and_args;
    return std::system(cmd.c_str()) == 0;
}

// The workbook as chart_dump.py reads it.
inline json dump_book(const std::string& xlsx, const ScratchDir& dir) {
    const std::string out = dir.file("dump.json");
    if (!run_python("'" + std::string(QV_SOURCE_DIR) + "/tests/reports/chart_dump.py' '" + out + "' '" + xlsx + "'"))
        return json();
    std::ifstream in(out);
    return json::parse(in);
}

// Column letters of a zero-based column.
inline std::string col_letters(size_t c) {
    std::string s;
    for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

// Checks a dumped workbook against the charts it was written from: chart
// sheets in order, then the data sheet; every series' name, x and y ranges;
// every value of the data sheet.
inline void expect_book_matches(const json& book, const std::vector<ChartSpec>& charts) {
    ASSERT_TRUE(book.is_object());
    ASSERT_EQ(book["sheets"].size(), charts.size() + 1);
    const json& data_sheet = book["sheets"].back();
    EXPECT_EQ(data_sheet["name"], CHART_DATA_SHEET);
    EXPECT_EQ(data_sheet["kind"], "worksheet");
    EXPECT_FALSE(data_sheet["hidden"].get<bool>());
    const json& cells = book["data"][CHART_DATA_SHEET];
    size_t col = 0;
    for (size_t k = 0; k < charts.size(); ++k) {
        const ChartSpec& c = charts[k];
        SCOPED_TRACE(c.sheet);
        const json& sheet = book["sheets"][k];
        EXPECT_EQ(sheet["name"], c.sheet);
        ASSERT_EQ(sheet["kind"], "chart");
        const json& chart = sheet["chart"];
        EXPECT_EQ(chart["title"], c.title);
        EXPECT_EQ(chart["kinds"], json::array({"scatterChart"}));
        EXPECT_EQ(chart["axes"], json::array({c.x_title, c.y_title}));
        ASSERT_EQ(chart["series"].size(), c.curves.size());
        const std::string last = std::to_string(c.x.size() + 2);
        const std::string x_col = col_letters(col);
        EXPECT_EQ(cells[0][col], c.sheet);
        EXPECT_EQ(cells[1][col], c.x_heading);
        for (size_t i = 0; i < c.curves.size(); ++i) {
            const std::string y_col = col_letters(col + 1 + i);
            const json& s = chart["series"][i];
            EXPECT_EQ(s["name"], std::string(CHART_DATA_SHEET) + "!$" + y_col + "$2");
            EXPECT_EQ(s["x"], std::string(CHART_DATA_SHEET) + "!$" + x_col + "$3:$" + x_col + "$" + last);
            EXPECT_EQ(s["y"], std::string(CHART_DATA_SHEET) + "!$" + y_col + "$3:$" + y_col + "$" + last);
            EXPECT_EQ(cells[1][col + 1 + i], c.curves[i].name);
        }
        for (size_t r = 0; r < c.x.size(); ++r) {
            const json& row = cells[2 + r];
            EXPECT_EQ(row[col].get<double>(), c.x[r]);
            for (size_t i = 0; i < c.curves.size(); ++i) {
                const double y = c.curves[i].y[r];
                const json& v = col + 1 + i < row.size() ? row[col + 1 + i] : json();
                if (std::isnan(y)) {
                    EXPECT_TRUE(v.is_null()) << r << " " << i;
                } else {
                    // The writer keeps 16 significant digits, as the results workbook does.
                    EXPECT_NEAR(v.get<double>(), y, 1e-15 * std::fabs(y)) << r << " " << i;
                }
            }
        }
        col += c.curves.size() + 2;
    }
}

}  // namespace qv::test
