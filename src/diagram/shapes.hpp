// Equipment and tunnel-segment shapes, and the segment info table they rest on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "core/metadata.hpp"
#include "diagram/page_update.hpp"

namespace qv {

// One segment at the chosen time: its flow, and whether a fire burns and a
// train stands in it.
struct SegmentInfoRow {
    double airflow = NaN;
    double velocity = NaN;
    bool active_fire = false;
    bool train_present = false;
};
using SegmentInfo = std::map<int64_t, SegmentInfoRow>;

// Each takes the metadata entry it shows (nullptr when the metadata lacks it,
// which fails the shape) and throws Error when the shape cannot be updated.
void update_damper(pugi::xml_node shape, const MetaValue* damper_position);
void update_fan(pugi::xml_node shape, const MetaValue* form5_fan_data, double simtime);
void update_jet_fan(pugi::xml_node shape, const MetaValue* jet_fan_data, double simtime);
void update_pressure_segment(pugi::xml_node shape, const MetaValue* form3_pressure);
void update_tunnel_segment(pugi::xml_node shape, const SegmentInfo& info);

// Segments with a fire source active at the time; nothing without form 4 data.
std::optional<std::set<int64_t>> create_form4_truths(const Metadata& output_meta_data, double simtime);
// Segments holding (part of) a train at the time; nothing without trains.
// Throws Error when a train's route or type is not listed.
std::optional<std::set<int64_t>> create_train_truths(const Metadata& output_meta_data, const DataMap& data,
                                                     double simtime);
// SSA rows at the time with fire and train flags.
SegmentInfo create_segment_info(const DataMap& data, const Metadata& output_meta_data, double simtime);
// The same from the SSA rows already taken at the time.
SegmentInfo create_segment_info(const FlowRows& ssa, const DataMap& data, const Metadata& output_meta_data,
                                double simtime);

}  // namespace qv
