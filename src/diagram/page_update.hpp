// Page update of a diagram template: the simulation time, title texts, flow
// labels, and the fixed order in which every result shape of a page is updated.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/metadata.hpp"
#include "core/status.hpp"
#include "core/table.hpp"
#include "core/value.hpp"
#include "diagram/page_xml.hpp"

namespace qv {

// Airflow and velocity of one segment at the chosen time.
struct SegmentFlow {
    double airflow = NaN;
    double velocity = NaN;
};
// SSA rows at one time, by segment number.
using FlowRows = std::unordered_map<int64_t, SegmentFlow>;

// Temperatures and corrected airflow of one subsegment (NaN when not printed).
struct SubsegmentTemps {
    double air_temp = NaN;
    double wall_temp = NaN;
    double actual_airflow = NaN;
};
// SST rows at one time, by (segment, subsegment).
using TempRows = std::map<std::pair<int64_t, int64_t>, SubsegmentTemps>;

// The output file's stem with "_SI" / "_IP" for converted runs; reports
// "Error checking SES version" and gives the bare stem without a units label.
std::string simulation_name(const std::string& stem, const Metadata& output_meta_data, StatusSink* gui);

// SSA rows at the time; throws Error when the results hold no SSA table.
FlowRows flow_rows_at(const DataMap& data, double simtime);
// SST rows at the time; throws Error when there is no SST or no row at that time.
TempRows temp_rows_at(const DataMap& data, double simtime);

// The whole-number value of a marker row of a shape (first matching row among
// the shape's descendants; its first Cell, or for "Tunnel_Segment_GL01" its
// Cell "Value"). A cell without a value gives -1. Throws Error when the row or
// cell is missing or the value is not a whole number.
int64_t marker_value(pugi::xml_node shape, std::string_view marker);

// Arrowhead on the shape's Arrow_GL02 by the sign of a flow value (end when the
// value is absent).
void set_flow_arrow(pugi::xml_node shape, std::optional<double> value);
// The label text of a flow value: its absolute value to one decimal, or
// `unavailable`.
std::string flow_text(std::optional<double> value, std::string_view unavailable);

void update_airflow_GL02(const FlowRows& ssa, pugi::xml_node shape);
void update_velocity_GL02(const FlowRows& ssa, pugi::xml_node shape);
void update_temperature_GL02(const FlowRows& ssa, const TempRows& sst, pugi::xml_node shape);

// Updates one page of the template and returns its tree. The metadata gets an
// empty jet_fan_data entry when it has none. Failures of single shapes are
// reported and skipped; malformed pages, a missing SST time and failures of the
// segment info table are thrown.
PageTree emod_visXML(std::string_view page_bytes, const DataMap& data, const std::string& file_stem,
                     double simtime, Metadata& output_meta_data, StatusSink* gui,
                     std::string_view member_name = {});

}  // namespace qv
