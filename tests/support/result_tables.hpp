// Small result tables for tests, written as rows of numbers.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/numfmt.hpp"
#include "core/table.hpp"

namespace qv::test {

using Rows = std::vector<std::vector<double>>;  // index values, then column values

// A result table: Time (decimal) and whole-number levels, then decimal columns (NaN: missing).
inline Table result_table(const std::string& name, const std::vector<std::string>& levels,
                          const std::vector<std::string>& cols, const Rows& rows) {
    Table t;
    t.name = name;
    for (size_t l = 0; l < levels.size(); ++l) t.index.emplace_back(levels[l], l == 0 ? Kind::Double : Kind::Int);
    for (const auto& c : cols) t.columns.emplace_back(c, Kind::Double);
    for (const auto& r : rows) {
        for (size_t l = 0; l < levels.size(); ++l)
            l == 0 ? t.index[l].push_double(r[l]) : t.index[l].push_int(int64_t(r[l]));
        for (size_t j = 0; j < cols.size(); ++j) {
            const double v = r[levels.size() + j];
            std::isnan(v) ? t.columns[j].push_missing() : t.columns[j].push_double(v);
        }
    }
    return t;
}

// SSA rows {time, segment, airflow, velocity} with the reader's text columns ID and Title in front.
inline Table ssa_table(const Rows& rows) {
    Table t = result_table("SSA", {"Time", "Segment"}, {"Airflow", "Air_Velocity"}, rows);
    Column id("ID", Kind::Text), title("Title", Kind::Text);
    for (const auto& r : rows) {
        id.push_text(format_decimal(r[0]) + "_" + format_int(int64_t(r[1])));
        title.push_text("SEG " + format_int(int64_t(r[1])));
    }
    t.columns.insert(t.columns.begin(), {id, title});
    return t;
}

// SSP rows {time, section, pressure change}.
inline Table ssp_table(const Rows& rows) { return result_table("SSP", {"Time", "Section"}, {"Pressure_Change"}, rows); }

// SST rows {time, segment, subsegment, air temperature}.
inline Table sst_table(const Rows& rows) { return result_table("SST", {"Time", "Segment", "Sub"}, {"Air_Temp"}, rows); }

// TRA rows {time, train, location, speed}.
inline Table tra_table(const Rows& rows) {
    return result_table("TRA", {"Time", "Train_Number"}, {"Location", "Speed"}, rows);
}

}  // namespace qv::test
