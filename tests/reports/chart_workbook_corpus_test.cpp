// Chart workbooks of real SES reports, in a group of their own that is skipped
// without the report collection: the package and data read back independently,
// and every line's values equal to the result tables (and the route tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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

// The chart of that sheet name, or every part of it ("Airflow (1 of 2)", ...).
std::vector<const ChartSpec*> parts(const std::vector<ChartSpec>& charts, const std::string& sheet) {
    std::vector<const ChartSpec*> out;
    for (const ChartSpec& c : charts)
        if (c.sheet == sheet || c.sheet.rfind(sheet + " (", 0) == 0) out.push_back(&c);
    return out;
}

// Every line of a time-history chart (all its parts) equals `column` of `table`
// for the key its name starts with ("101 ..." or "101-2"); all other points are
// empty. Every part holds at most MAX_LINES_PER_CHART lines, each key once.
void expect_time_history(const std::vector<const ChartSpec*>& chart, const Table& table, const char* column,
                         size_t key_levels) {
    ASSERT_FALSE(chart.empty());
    SCOPED_TRACE(chart.front()->sheet);
    size_t present = 0, matched = 0;
    std::set<std::string> names;
    for (const ChartSpec* part : chart) {
        EXPECT_LE(part->curves.size(), MAX_LINES_PER_CHART) << part->sheet;
        for (const Curve& c : part->curves) {
            present += size_t(std::count_if(c.y.begin(), c.y.end(), [](double v) { return !std::isnan(v); }));
            EXPECT_TRUE(names.insert(c.name).second) << c.name;
        }
    }
    for (size_t r = 0; r < table.rows(); ++r) {
        std::string key = format_int(int64_t(table.index[1].number(r)));
        if (key_levels == 2) key += "-" + format_int(int64_t(table.index[2].number(r)));
        for (const ChartSpec* part : chart) {
            for (const Curve& c : part->curves) {
                if (c.name != key && c.name.rfind(key + " ", 0) != 0) continue;
                const auto at = std::lower_bound(part->x.begin(), part->x.end(), table.index[0].number(r));
                ASSERT_NE(at, part->x.end());
                const double v = table.col(column)->number(r);
                const double y = c.y[size_t(at - part->x.begin())];
                if (std::isfinite(v)) {
                    EXPECT_EQ(y, v) << c.name << " at " << *at;
                    ++matched;
                }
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

// The chart workbook of a report with routes and trains, and of a fire run:
// more than ten lines of a chart are split over several charts.
TEST_F(CorpusChartWorkbookTest, RoutesAndFireRuns) {
    struct Case {
        const char* report;
        std::vector<std::string> sheets;
    };
    const Case cases[] = {
        {"ses41/normal-41.PRN",
         {"Airflow", "Air velocity", "Air temperature (1 of 2)", "Air temperature (2 of 2)", "RT1 air temperature",
          "RT1 air velocity", "RT2 air temperature", "RT2 air velocity", "Train speed (1 of 2)",
          "Train speed (2 of 2)"}},
        {"ses41/inferno-41.PRN",
         {"Airflow", "Air velocity", "Air temperature (1 of 4)", "Air temperature (2 of 4)", "Air temperature (3 of 4)",
          "Air temperature (4 of 4)", "RT1 air temperature", "RT1 air velocity", "Train speed", "Fire airflow",
          "Fire air temperature (1 of 2)", "Fire air temperature (2 of 2)"}},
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

        expect_time_history(parts(charts, "Airflow"), *data.find("SSA"), "Airflow", 1);
        expect_time_history(parts(charts, "Air velocity"), *data.find("SSA"), "Air_Velocity", 1);
        expect_time_history(parts(charts, "Air temperature"), *data.find("SST"), "Air_Temp", 2);
        const DataMap routes = create_route_data(data, meta);
        expect_route_profile(*find_chart(charts, "RT1 air temperature"), *routes.find("SST-RT1"));
        if (!parts(charts, "Fire air temperature").empty())
            expect_time_history(parts(charts, "Fire air temperature"), *data.find("SST"), "Air_Temp", 2);
        // Train speeds against TRA, its trains named "Train n".
        const Table& tra = *data.find("TRA");
        size_t checked = 0;
        for (size_t r = 0; r < tra.rows(); ++r) {
            const std::string name = "Train " + format_int(int64_t(tra.index[1].number(r)));
            for (const ChartSpec* speed : parts(charts, "Train speed")) {
                for (const Curve& cv : speed->curves) {
                    if (cv.name != name) continue;
                    const auto at = std::lower_bound(speed->x.begin(), speed->x.end(), tra.index[0].number(r));
                    EXPECT_EQ(cv.y[size_t(at - speed->x.begin())], tra.col("Speed")->number(r));
                    ++checked;
                }
            }
        }
        EXPECT_EQ(checked, tra.rows());
    }
}

// Route 1 of SES-000 passes 104, -105 and 106. In the last print the air moves
// the same way through all three (the report prints -235.5, 235.5 and -235.5
// fpm, 105 being numbered against the route): the profile at that time reads
// -235.5 all through them, with no reversal in 105. Stationing and velocities
// come from the report's own lines.
TEST_F(CorpusChartWorkbookTest, RouteVelocityInTheDirectionOfTravel) {
    const fs::path report = corpus / "ses41/SES-000-impl-impl-0.PRN";
    if (!fs::exists(report)) GTEST_SKIP() << "no report collection";
    std::ifstream in(report);
    const std::regex f8f(R"(^\s+(-?10[456])\s+-?10[456]\s+(\d+\.\d)\s+TO\s+(\d+\.\d)\s*$)");
    const std::regex first_sub(R"(^ {9}(10[456]) -10[456] -\s+1\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+(-?\d+\.\d)\s*$)");
    std::map<int, std::pair<double, double>> stretch;  // segment -> (backward, forward)
    std::map<int, double> velocity;                     // segment -> last printed velocity
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, f8f)) stretch.try_emplace(std::abs(std::stoi(m[1])), std::stod(m[2]), std::stod(m[3]));
        else if (std::regex_match(line, m, first_sub)) velocity[std::stoi(m[1])] = std::stod(m[2]);
    }
    ASSERT_EQ(stretch.size(), 3u);
    EXPECT_EQ(velocity, (std::map<int, double>{{104, -235.5}, {105, 235.5}, {106, -235.5}}));

    CollectingSink reading;
    const auto [data, meta] = parse_file(report.string(), &reading);
    const std::vector<ChartSpec> charts = build_charts(RunRecord{}, data, meta);
    const ChartSpec& profile = *find_chart(charts, "RT1 air velocity");
    ASSERT_EQ(profile.curves.front().name, "at 1500.0 s");
    size_t points = 0;
    for (size_t i = 0; i < profile.x.size(); ++i)
        for (const auto& [segment, ends] : stretch)
            if (profile.x[i] > ends.first && profile.x[i] < ends.second) {
                EXPECT_EQ(profile.curves.front().y[i], -235.5) << segment << " at " << profile.x[i];
                ++points;
            }
    EXPECT_EQ(points, 4u + 4u + 10u);  // the sub-segments of 104, 105 and 106
}

}  // namespace
