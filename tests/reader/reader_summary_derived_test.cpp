// Derived columns: Actual_Airflow_QV of SST and Average_Dry_Bulb_QV of ST.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "reader/summary.hpp"

using namespace qv;
using namespace qv::reader;

namespace {

// A table indexed by Time, Segment (and Sub when `subs` is given) with one value column.
Table make(const std::vector<double>& times, const std::vector<int64_t>& segments, const std::vector<int64_t>& subs,
           const std::string& column, const std::vector<double>& values) {
    Table t;
    Column time("Time", Kind::Double), seg("Segment", Kind::Int), sub("Sub", Kind::Int);
    Column v(column, Kind::Double);
    for (size_t i = 0; i < times.size(); ++i) {
        time.push_double(times[i]);
        seg.push_int(segments[i]);
        if (!subs.empty()) sub.push_int(subs[i]);
        v.push_double(values[i]);
    }
    t.index.push_back(std::move(time));
    t.index.push_back(std::move(seg));
    if (!subs.empty()) t.index.push_back(std::move(sub));
    t.columns.push_back(std::move(v));
    return t;
}

}  // namespace

// (Air_Temp + offset) x Airflow / (ambient + offset): 273.15 for SI, 459.69 for IP.
TEST(ReaderSummaryDerived, ActualAirflow) {
    struct Case {
        const char* version;
        double air_temp, ambient, airflow, expected;
    } cases[] = {
        {"SI", 35.0, 25.0, 100.0, 308.15 / 298.15 * 100.0},
        {"IP", 95.0, 77.0, 200.0, 554.69 / 536.69 * 200.0},
        {"IP", 77.0, 77.0, -12.5, -12.5},
    };
    for (const auto& c : cases) {
        Table sst = make({60.0}, {101}, {1}, "Air_Temp", {c.air_temp});
        Table ssa = make({60.0}, {101}, {}, "Airflow", {c.airflow});
        calculate_actual_airflow(sst, ssa, c.ambient, c.version);
        ASSERT_EQ(sst.columns.back().name, "Actual_Airflow_QV");
        EXPECT_NEAR(sst.columns.back().number(0), c.expected, 1e-9) << c.version;
    }
    // 308.15 / 298.15 x 100, to three decimals.
    Table sst = make({60.0}, {101}, {1}, "Air_Temp", {35.0});
    calculate_actual_airflow(sst, make({60.0}, {101}, {}, "Airflow", {100.0}), 25.0, "SI");
    EXPECT_NEAR(sst.columns.back().number(0), 103.354, 5e-4);
}

// Each SST row takes the airflow of its own time and segment; a row without an SSA
// row, or with a missing temperature, gets a missing value.
TEST(ReaderSummaryDerived, ActualAirflowMatchesTimeAndSegment) {
    Table sst = make({0, 0, 0, 60, 60, 60, 90}, {1, 1, 2, 1, 2, 3, 1}, {1, 2, 1, 1, 1, 1, 1}, "Air_Temp",
                     {0, 0, 0, 0, NAN, 0, 0});
    Table ssa = make({0, 0, 60, 60, 90}, {1, 2, 1, 2, 1}, {}, "Airflow", {10, 20, 30, 40, 50});
    calculate_actual_airflow(sst, ssa, 0.0, "SI");
    const Column& c = sst.columns.back();
    const double expected[] = {10, 10, 20, 30, NAN, NAN, 50};
    for (size_t r = 0; r < 7; ++r) {
        if (std::isnan(expected[r]))
            EXPECT_TRUE(std::isnan(c.number(r))) << r;
        else
            EXPECT_DOUBLE_EQ(c.number(r), expected[r]) << r;
    }
    // The same result when the SST rows are not in index order.
    Table shuffled = make({60, 0, 90, 0}, {2, 1, 1, 2}, {1, 2, 1, 1}, "Air_Temp", {0, 0, 0, 0});
    calculate_actual_airflow(shuffled, ssa, 0.0, "SI");
    const double expected2[] = {40, 10, 50, 20};
    for (size_t r = 0; r < 4; ++r) EXPECT_DOUBLE_EQ(shuffled.columns.back().number(r), expected2[r]) << r;
}

TEST(ReaderSummaryDerived, ActualAirflowNeedsAmbientTemperature) {
    Table sst = make({60.0}, {101}, {1}, "Air_Temp", {35.0});
    Table ssa = make({60.0}, {101}, {}, "Airflow", {1.0});
    try {
        calculate_actual_airflow(sst, ssa, std::nullopt, "SI", "tunnel.OUT");
        ADD_FAILURE() << "no failure without an ambient temperature";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot compute Actual_Airflow_QV: the report gives no ambient air dry-bulb temperature [tunnel.OUT]");
    }
    // Nothing to compute: no failure.
    Table empty;
    EXPECT_NO_THROW(calculate_actual_airflow(empty, ssa, std::nullopt, "SI"));
}

TEST(ReaderSummaryDerived, AverageDryBulb) {
    Table st = make({360, 360, 450}, {1, 2, 1}, {1, 1, 1}, "Average_Positive_Dry_Bulb", {30, 30, 30});
    Column neg("Average_Negative_Dry_Bulb", Kind::Double);
    for (double v : {20.0, 20.0, 20.0}) neg.push_double(v);
    st.columns.push_back(std::move(neg));
    Table sa = make({360, 450}, {1, 1}, {}, "Airflow_Direction_Positive", {75, 0});
    Column dn("Airflow_Direction_Negative", Kind::Double);
    dn.push_double(25);
    dn.push_double(100);
    sa.columns.push_back(std::move(dn));
    calculate_average_dry_bulb(st, sa);
    const Column& c = st.columns.back();
    EXPECT_EQ(c.name, "Average_Dry_Bulb_QV");
    EXPECT_DOUBLE_EQ(c.number(0), 27.5);
    EXPECT_TRUE(std::isnan(c.number(1)));  // segment 2 has no SA row
    EXPECT_DOUBLE_EQ(c.number(2), 20.0);
}
