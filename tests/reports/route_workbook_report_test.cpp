// Route workbooks of real SES reports, in a group of their own that is skipped
// without the report collection. Midpoints and values are checked against the
// report's own Form 8F and temperature lines, read here without the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "reader/parse_file.hpp"
#include "reports/results_workbook.hpp"
#include "reports/route_data.hpp"
#include "reports/route_workbook.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CorpusRouteWorkbookTest : public ::testing::Test {
protected:
    fs::path corpus{QV_CORPUS_DIR};
    qv::test::ScratchDir dir_;
};

TEST_F(CorpusRouteWorkbookTest, EveryRouteTableIsASheet) {
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no report collection";
    for (const char* name : {"ses41/normal-41.PRN", "ses41/ok-049-v41.PRN", "ses41/SES-000-impl-impl-0.PRN"}) {
        SCOPED_TRACE(name);
        qv::CollectingSink reading;
        auto [data, meta] = qv::parse_file((corpus / name).string(), &reading);
        const std::string stem = fs::path(name).stem().string();
        meta.set("file_path", qv::MetaValue{dir_.file(stem + ".PRN")});
        qv::RunRecord settings;
        qv::CollectingSink sink;
        const std::string xlsx = dir_.file(stem + "-Routes.xlsx");
        const qv::DataMap routes = qv::create_route_data(data, meta);
        const qv::Outcome o = qv::create_route_excel(settings, data, meta, &sink);
        if (stem == "ok-049-v41") {
            // Routes in the input, but no train ever runs: no route workbook.
            // Its route tables still build and are written here directly.
            EXPECT_TRUE(o.is_skipped());
            EXPECT_EQ(sink.lines.back(), "INFO: Route Data is skipped because trains are not operating in the output file.");
            ASSERT_TRUE(qv::write_results_workbook(xlsx, routes, qv::run_title(meta), &sink).is_done());
        } else {
            ASSERT_TRUE(o.is_done()) << o.reason;
            EXPECT_EQ(sink.lines.back(), "Created Excel file " + stem + "-Routes.xlsx");
        }

        const std::string out = dir_.file("dump.json");
        const std::string cmd = "timeout 300 /usr/bin/python3 '" + std::string(QV_SOURCE_DIR) +
                                "/tests/reports/xlsx_dump.py' '" + out + "' '" + xlsx + "'";
        ASSERT_EQ(qv::test::run_shell(cmd), 0) << cmd;
        std::ifstream in(out);
        const json book = json::parse(in)[xlsx];
        ASSERT_FALSE(routes.tables.empty());
        ASSERT_EQ(book["sheets"].size(), routes.tables.size());
        for (size_t i = 0; i < routes.tables.size(); ++i) {
            const json& sheet = book["sheets"][i];
            EXPECT_EQ(sheet["name"], routes.tables[i].name);
            EXPECT_EQ(sheet["max_row"], 5 + routes.tables[i].rows());
            EXPECT_EQ(sheet["cells"]["B5"]["value"], "Mid_Point");
        }
        if (stem == "SES-000-impl-impl-0") {  // three routes
            EXPECT_EQ(routes.tables[2].name, "SST-RT3");
            EXPECT_EQ(routes.tables[3].name, "ST-RT1");  // no pressure prints
        }
    }
}

// Route 1 of SES-000 runs through segment -105 (four sub-segments): the route
// meets sub-segment 4 first. The stationing comes from the Form 8F line, the
// temperatures and the velocity from the segment's lines in the last
// second-by-second print.
TEST_F(CorpusRouteWorkbookTest, MidpointsAndValuesFollowTheReport) {
    const fs::path report = corpus / "ses41/SES-000-impl-impl-0.PRN";
    if (!fs::exists(report)) GTEST_SKIP() << "no report collection";
    std::ifstream in(report);
    std::string line;
    const std::regex f8f(R"(^\s+(?:-?\d+\s+)?(-?\d+)\s+(\d+\.\d)\s+TO\s+(\d+\.\d)\s*$)");
    const std::regex time_line(R"(^TIME\s+(\d+\.\d+) SECONDS)");
    const std::regex sub_line(R"(^ {9}105 -105 -\s+(\d+)\s+\S+\s+\S+\s+(\d+\.\d+)\s+\S+)");
    // The first sub-segment's line also carries the segment's airflow and velocity.
    const std::regex velocity_line(R"(^ {9}105 -105 -\s+1\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+(-?\d+\.\d)\s*$)");
    double backward = -1, forward = -1, velocity = NAN;
    std::vector<std::pair<int, double>> last_print;  // (sub-segment, air temperature)
    std::smatch m;
    while (std::getline(in, line)) {
        if (backward < 0 && std::regex_match(line, m, f8f) && m[1] == "-105") {
            backward = std::stod(m[2]);
            forward = std::stod(m[3]);
        } else if (std::regex_search(line, m, time_line)) {
            last_print.clear();
        } else if (std::regex_search(line, m, sub_line)) {
            last_print.emplace_back(std::stoi(m[1]), std::stod(m[2]));
            if (std::regex_search(line, m, velocity_line)) velocity = std::stod(m[1]);
        }
    }
    ASSERT_GT(backward, 0);
    ASSERT_EQ(last_print.size(), 4u);
    const double length = (forward - backward) / 4;

    qv::CollectingSink reading;
    const auto [data, meta] = qv::parse_file(report.string(), &reading);
    const qv::DataMap routes = qv::create_route_data(data, meta);
    const qv::Table& sst = *routes.find("SST-RT1");
    const double last_time = qv::level_values(*data.find("SST"), "Time").back();
    std::vector<size_t> rows;
    for (size_t r = 0; r < sst.rows(); ++r)
        if (sst.index[0].number(r) == last_time && sst.col("Segment")->number(r) == 105) rows.push_back(r);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const size_t r = rows[i - 1];
        const int sub = 5 - i;
        EXPECT_EQ(sst.index[1].number(r), std::trunc(backward + length * i - length / 2));
        EXPECT_EQ(sst.col("Sub")->number(r), sub);
        EXPECT_EQ(sst.col("Air_Temp")->number(r), last_print[sub - 1].second);
        // The route runs against the segment: the velocity along it is the printed one negated.
        EXPECT_EQ(sst.col(qv::TRAVEL_VELOCITY)->number(r), -velocity);
    }
    EXPECT_EQ(velocity, 235.5);
    EXPECT_EQ(sst.index[1].number(rows[0]), 14634.0);  // 14597.1 + 73.825 / 2, cut
}

}  // namespace
