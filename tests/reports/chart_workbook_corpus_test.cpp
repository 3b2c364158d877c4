// Chart workbooks of real SES reports, in a group of their own that is skipped
// without the report collection: the package and data read back independently,
// and every line's values equal to the result tables (and the route tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "chart_book_check.hpp"
#include "core/numfmt.hpp"
#include "reader/parse_file.hpp"
#include "reports/chart_data.hpp"
#include "reports/chart_workbook.hpp"
#include "reports/route_data.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;
using namespace qv;

namespace {

class CorpusChartWorkbookTest : public ::testing::Test {
protected:
    fs::path corpus{QV_CORPUS_DIR};
    test::ScratchDir dir_;
};

const ChartSpec* find_chart(const std::vector<ChartSpec>& charts, const std::string& sheet) {
    for (const ChartSpec& c : charts)
        if (c.sheet == sheet) return &c;
    return nullptr;
}

// Every line of a time-history chart equals `column` of `table` for the key
// its name starts with ("101 ..." or "101-2"); all other points are empty.
void expect_time_history(const ChartSpec& chart, const Table& table, const char* column, size_t key_levels) {
    SCOPED_TRACE(chart.sheet);
    size_t present = 0, matched = 0;
    for (const Curve& c : chart.curves)
        present += size_t(std::count_if(c.y.begin(), c.y.end(), [](double v) { return !std::isnan(v); }));
    for (size_t r = 0; r < table.rows(); ++r) {
        std::string key = format_int(int64_t(table.index[1].number(r)));
        if (key_levels == 2) key += "-" + format_int(int64_t(table.index[2].number(r)));
        for (const Curve& c : chart.curves) {
            if (c.name != key && c.name.rfind(key + " ", 0) != 0) continue;
            const auto at = std::lower_bound(chart.x.begin(), chart.x.end(), table.index[0].number(r));
            ASSERT_NE(at, chart.x.end());
            const double v = table.col(column)->number(r);
            const double y = c.y[size_t(at - chart.x.begin())];
            if (std::isfinite(v)) {
                EXPECT_EQ(y, v) << c.name << " at " << *at;
                ++matched;
            }
        }
    }
    EXPECT_EQ(matched, present);
    EXPECT_GT(matched, 0u);
}

// A route profile's temperature lines equal the route table's rows at the line's time.
void expect_route_profile(const ChartSpec& chart, const Table& route_table) {
    SCOPED_TRACE(chart.sheet);
    for (const Curve& c : chart.curves) {
        const double t = *parse_double(c.name.substr(3, c.name.find(" s") - 3));
        std::vector<std::pair<double, double>> expected, shown;
        for (size_t r = 0; r < route_table.rows(); ++r)
            if (route_table.index[0].number(r) == t)
                expected.emplace_back(route_table.index[1].number(r), route_table.col("Air_Temp")->number(r));
        for (size_t i = 0; i < chart.x.size(); ++i) shown.emplace_back(chart.x[i], c.y[i]);
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expected) << c.name;
    }
}

// The chart workbook of a report with routes and trains, and of a fire run.
TEST_F(CorpusChartWorkbookTest, RoutesAndFireRuns) {
    struct Case {
        const char* report;
        std::vector<std::string> sheets;
    };
    const Case cases[] = {
        {"ses41/normal-41.PRN",
         {"Airflow", "Air velocity", "Air temperature", "RT1 air temperature", "RT1 air velocity",
          "RT2 air temperature", "RT2 air velocity", "Train speed"}},
        {"ses41/inferno-41.PRN",
         {"Airflow", "Air velocity", "Air temperature", "RT1 air temperature", "RT1 air velocity", "Train speed",
          "Fire airflow", "Fire air temperature"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        if (!fs::exists(corpus / c.report)) GTEST_SKIP() << "no report collection";
        CollectingSink reading;
        auto [data, meta] = parse_file((corpus / c.report).string(), &reading);
        const std::string stem = fs::path(c.report).stem().string();
        meta.set("file_path", MetaValue{dir_.file(stem + ".PRN")});
        RunRecord settings;
        CollectingSink sink;
        const Outcome o = create_chart_excel(settings, data, meta, &sink);
        ASSERT_TRUE(o.is_done()) << o.reason;
        const std::vector<ChartSpec> charts = build_charts(settings, data, meta);
        std::vector<std::string> sheets;
        for (const ChartSpec& ch : charts) sheets.push_back(ch.sheet);
        EXPECT_EQ(sheets, c.sheets);
        test::expect_book_matches(test::dump_book(dir_.file(stem + "-Charts.xlsx"), dir_), charts);

        expect_time_history(*find_chart(charts, "Airflow"), *data.find("SSA"), "Airflow", 1);
        expect_time_history(*find_chart(charts, "Air velocity"), *data.find("SSA"), "Air_Velocity", 1);
        expect_time_history(*find_chart(charts, "Air temperature"), *data.find("SST"), "Air_Temp", 2);
        const DataMap routes = create_route_data(data, meta);
        expect_route_profile(*find_chart(charts, "RT1 air temperature"), *routes.find("SST-RT1"));
        if (const ChartSpec* fire = find_chart(charts, "Fire air temperature"))
            expect_time_history(*fire, *data.find("SST"), "Air_Temp", 2);
        // Train speeds against TRA, its trains named "Train n".
        const ChartSpec& speed = *find_chart(charts, "Train speed");
        const Table& tra = *data.find("TRA");
        size_t checked = 0;
        for (size_t r = 0; r < tra.rows(); ++r) {
            const std::string name = "Train " + format_int(int64_t(tra.index[1].number(r)));
            for (const Curve& cv : speed.curves) {
                if (cv.name != name) continue;
                const auto at = std::lower_bound(speed.x.begin(), speed.x.end(), tra.index[0].number(r));
                EXPECT_EQ(cv.y[size_t(at - speed.x.begin())], tra.col("Speed")->number(r));
                ++checked;
            }
        }
        EXPECT_EQ(checked, tra.rows());
    }
}

}  // namespace
