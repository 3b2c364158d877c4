// Reading a chart workbook back with an independent reader (chart_dump.py:
// zipfile, ElementTree and openpyxl) and checking it against its charts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reports/chart_data.hpp"
#include "reports/chart_workbook.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace qv::test {

using nlohmann::json;

// Runs a python script under a time limit; false when it fails.
inline bool run_python(const std::string& script_and_args) {
    const std::string cmd = "timeout 300 /usr/bin/python3 " + script_and_args;
    return qv::test::run_shell(cmd) == 0;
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

// The scale a dumped axis should have: the bounds and step of `range`, or
// none at all when the spreadsheet chooses.
inline void expect_scale(const json& scale, const std::optional<AxisRange>& range, const char* which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(scale["crosses"], "min");  // the other axis crosses at this one's minimum
    if (!range) {
        EXPECT_TRUE(scale["min"].is_null() && scale["max"].is_null() && scale["major"].is_null()) << scale;
        return;
    }
    EXPECT_EQ(scale["min"].get<double>(), range->min);
    EXPECT_EQ(scale["max"].get<double>(), range->max);
    EXPECT_EQ(scale["major"].get<double>(), range->major);
}

// Checks a dumped workbook against the charts it was written from: chart
// sheets in order, then the data sheet; every series' name, x and y ranges,
// its colour and dash (each its own within the chart), the marker series of
// lines with markers (no line, no legend entry, the line's colour), the axes'
// scales and crossing; every value of the data sheet, the marker columns
// holding exactly the marked values.
inline void expect_book_matches(const json& book, const std::vector<ChartSpec>& charts) {
    ASSERT_TRUE(book.is_object());
    ASSERT_EQ(book["sheets"].size(), charts.size() + 1);
    const json& data_sheet = book["sheets"].back();
    EXPECT_EQ(data_sheet["name"], CHART_DATA_SHEET);
    EXPECT_EQ(data_sheet["kind"], "worksheet");
    EXPECT_FALSE(data_sheet["hidden"].get<bool>());
    const json& cells = book["data"][CHART_DATA_SHEET];
    auto cell = [&](size_t row, size_t col) { return col < cells[row].size() ? cells[row][col] : json(); };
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
        ASSERT_EQ(chart["scales"].size(), 2u);
        EXPECT_EQ(chart["scales"][0]["position"], "b");
        expect_scale(chart["scales"][0], data_axis_range(c.x.front(), c.x.back(), true), "x axis");
        double lo = INFINITY, hi = -INFINITY;
        for (const Curve& curve : c.curves)
            for (double v : curve.y)
                if (std::isfinite(v)) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        expect_scale(chart["scales"][1], data_axis_range(lo, hi, c.y_spans_data), "value axis");

        size_t marked = 0;
        for (const Curve& curve : c.curves) marked += curve.markers.empty() ? 0 : 1;
        ASSERT_EQ(chart["series"].size(), c.curves.size() + marked);
        const std::string last = std::to_string(c.x.size() + 2);
        const std::string x_col = col_letters(col);
        auto ref = [&](const std::string& column, const std::string& rows) {
            return std::string(CHART_DATA_SHEET) + "!$" + column + "$" + rows;
        };
        EXPECT_EQ(cell(0, col), c.sheet);
        EXPECT_EQ(cell(1, col), c.x_heading);
        std::set<std::string> names, colours, dashes;
        json hidden = json::array();
        size_t marker_col = col + 1 + c.curves.size(), marker_series = c.curves.size();
        for (size_t i = 0; i < c.curves.size(); ++i) {
            SCOPED_TRACE(c.curves[i].name);
            const std::string y_col = col_letters(col + 1 + i);
            const json& s = chart["series"][i];
            EXPECT_EQ(s["name"], ref(y_col, "2"));
            EXPECT_EQ(s["x"], ref(x_col, "3:$" + x_col + "$" + last));
            EXPECT_EQ(s["y"], ref(y_col, "3:$" + y_col + "$" + last));
            EXPECT_EQ(cell(1, col + 1 + i), c.curves[i].name);
            EXPECT_FALSE(s["line"]["none"].get<bool>());
            EXPECT_EQ(s["marker"]["symbol"], "none");
            names.insert(c.curves[i].name);
            colours.insert(s["line"]["colour"].get<std::string>());
            dashes.insert(s["line"]["dash"].is_null() ? "solid" : s["line"]["dash"].get<std::string>());
            if (c.curves[i].markers.empty()) continue;
            // Its marker series: the marked values of its own column, in its colour.
            const std::string m_col = col_letters(marker_col);
            const json& m = chart["series"][marker_series];
            EXPECT_EQ(m["name"], ref(y_col, "2"));
            EXPECT_EQ(m["x"], ref(x_col, "3:$" + x_col + "$" + last));
            EXPECT_EQ(m["y"], ref(m_col, "3:$" + m_col + "$" + last));
            EXPECT_TRUE(m["line"]["none"].get<bool>());
            EXPECT_EQ(m["marker"]["symbol"], "circle");
            EXPECT_EQ(m["marker"]["colour"], s["line"]["colour"]);
            EXPECT_EQ(cell(1, marker_col), c.curves[i].name + MARKER_HEADING);
            size_t next = 0;
            for (size_t r = 0; r < c.x.size(); ++r) {
                const std::vector<size_t>& marks = c.curves[i].markers;
                const json v = cell(2 + r, marker_col);
                if (next < marks.size() && marks[next] == r) {
                    EXPECT_NEAR(v.get<double>(), c.curves[i].y[r], 1e-15 * std::fabs(c.curves[i].y[r])) << r;
                    ++next;
                } else {
                    EXPECT_TRUE(v.is_null()) << r;
                }
            }
            hidden.push_back(marker_series);
            ++marker_col;
            ++marker_series;
        }
        EXPECT_EQ(names.size(), c.curves.size()) << "line names repeat";
        EXPECT_EQ(colours.size(), c.curves.size()) << "line colours repeat";
        EXPECT_EQ(dashes.size(), c.curves.size()) << "dash patterns repeat";
        EXPECT_EQ(chart["legend_hidden"], hidden);
        for (size_t r = 0; r < c.x.size(); ++r) {
            EXPECT_EQ(cell(2 + r, col).get<double>(), c.x[r]);
            for (size_t i = 0; i < c.curves.size(); ++i) {
                const double y = c.curves[i].y[r];
                const json v = cell(2 + r, col + 1 + i);
                if (std::isnan(y)) {
                    EXPECT_TRUE(v.is_null()) << r << " " << i;
                } else {
                    // The writer keeps 16 significant digits, as the results workbook does.
                    EXPECT_NEAR(v.get<double>(), y, 1e-15 * std::fabs(y)) << r << " " << i;
                }
            }
        }
        col = marker_col + 1;
    }
}

}  // namespace qv::test
