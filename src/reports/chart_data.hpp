// The curves of a run's charts: time histories of the chosen segments, profiles
// along each train route, train speeds and the fire segment, each chart with
// its titles and its own x values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/metadata.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// How many segments the time histories show when no segments are asked for.
inline constexpr size_t DEFAULT_CHART_SEGMENTS = 8;
// The most lines one chart holds (Excel's limit on series per chart).
inline constexpr size_t MAX_CHART_SERIES = 255;

// One line of a chart: its legend name and one y value per x value (NaN where
// the run printed nothing).
struct Curve {
    std::string name;
    std::vector<double> y;
};

// One chart: the sheet it goes on, its titles, the heading of its x column on
// the data sheet, the x values (ascending) and its lines.
struct ChartSpec {
    std::string sheet;
    std::string title;
    std::string x_title, y_title;
    std::string x_heading;
    std::vector<double> x;
    std::vector<Curve> curves;
};

// The segments the time histories show: those of segments_2_lookup that SSA
// holds, in the order asked (a missing one is reported); without that key, the
// DEFAULT_CHART_SEGMENTS segments with the largest absolute peak airflow, in
// ascending number. Throws Error when segments_2_lookup is not a list of whole
// numbers.
std::vector<int64_t> chart_segments(const RunRecord& record, const DataMap& data, StatusSink* gui = nullptr);

// Every chart the run has data for, in workbook order: airflow, air velocity,
// air temperature of the chosen segments, then per route air temperature and
// air velocity along the route, then train speed, then the fire segment's
// airflow and air temperature. A chart without data is left out.
std::vector<ChartSpec> build_charts(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                                    StatusSink* gui = nullptr);

}  // namespace qv
