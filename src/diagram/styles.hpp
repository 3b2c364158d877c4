// Style tables of the equipment shapes and the selectors that pick one by state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "diagram/page_xml.hpp"

namespace qv {

extern const StyleTable damper_closed;
extern const StyleTable damper_open;
extern const StyleTable damper_unknown;
extern const StyleTable fan_on;
extern const StyleTable fan_unknown;
extern const StyleTable fan_off;
extern const StyleTable fan_exhaust;
extern const StyleTable fan_supply;
extern const StyleTable fan_arrow_off;
extern const StyleTable jet_fan_on;
extern const StyleTable jet_fan_off;
extern const StyleTable line_black;
extern const StyleTable line_white;

// "CLOSED", "OPEN", "STATUS?"; throws Error for any other state.
const StyleTable& damper_settings(std::string_view state);
// "on", "off", "unknown", "fan_arrow_off"; throws Error for any other key.
const StyleTable& fan_settings(std::string_view key);
// Fan direction: 1 (exhaust) or -1 (supply); throws Error for any other number.
const StyleTable& fan_settings(int64_t direction);
// "on", "off"; throws Error for any other state.
const StyleTable& jet_fan_power(std::string_view state);

// Fire and train symbol states and their transparency texts.
enum class Presence { Yes, No, Unknown };
std::string train_fire_values(Presence p);

}  // namespace qv
