/*
 * Holds the cell values that colour and mark equipment shapes by state, and the functions that
 * turn a state into one of these tables. The selectors hand out references to the shared constant
 * tables, so nothing is copied and callers cannot change them. A state without a table throws
 * Error instead of falling back to a default.
 */
#include "diagram/styles.hpp"

#include "core/error.hpp"
#include "core/numfmt.hpp"

namespace qv {

// The _V entry gives the colour as hex and the _F entry the same colour as a formula, here 255,0,0
// for #FF0000; change both together. THEMEGUARD keeps a Visio theme from recolouring it.
const StyleTable damper_closed{{"LineColor_V", "#FF0000"}, {"LineColor_F", "THEMEGUARD(RGB(255,0,0))"}};
const StyleTable damper_open{{"LineColor_V", "#ffffff"}, {"LineColor_F", "THEMEGUARD(RGB(255,255,255))"}};
const StyleTable damper_unknown{{"LineColor_V", "#ffff00"}, {"LineColor_F", "THEMEGUARD(RGB(255,255,0))"}};
const StyleTable fan_on{
    {"FillPattern_V", "1"}, {"FillForegnd_V", "#00b050"}, {"FillForegnd_F", "THEMEGUARD(RGB(0,176,80))"}};
const StyleTable fan_unknown{
    {"FillPattern_V", "1"}, {"FillForegnd_V", "#ffffff"}, {"FillForegnd_F", "THEMEGUARD(RGB(255,255,255))"}};
// Pattern 0 draws no fill, which is what sets this apart from fan_unknown with its solid white.
const StyleTable fan_off{
    {"FillPattern_V", "0"}, {"FillForegnd_V", "#ffffff"}, {"FillForegnd_F", "THEMEGUARD(RGB(255,255,255))"}};
const StyleTable fan_exhaust{{"BeginArrow_V", "1"}, {"EndArrow_V", "0"}};
const StyleTable fan_supply{{"BeginArrow_V", "0"}, {"EndArrow_V", "1"}};
const StyleTable fan_arrow_off{{"BeginArrow_V", "0"}, {"EndArrow_V", "0"}};
const StyleTable jet_fan_on{{"FillForegnd_V", "#00b050"}, {"FillForegnd_F", "THEMEGUARD(RGB(0,176,80))"}};
const StyleTable jet_fan_off{{"FillForegnd_V", "#ffffff"}, {"FillForegnd_F", "THEMEGUARD(RGB(255,255,255))"}};
const StyleTable line_black{{"LineColor_V", "#000000"}, {"LineColor_F", "THEMEGUARD(RGB(0,0,0))"}};
const StyleTable line_white{{"LineColor_V", "#ffffff"}, {"LineColor_F", "THEMEGUARD(RGB(255,255,255))"}};

const StyleTable& damper_settings(std::string_view state) {
    if (state == "CLOSED") return damper_closed;
    if (state == "OPEN") return damper_open;
    if (state == "STATUS?") return damper_unknown;
    throw Error("No damper style for state " + std::string(state));
}

const StyleTable& fan_settings(std::string_view key) {
    if (key == "on") return fan_on;
    if (key == "off") return fan_off;
    if (key == "unknown") return fan_unknown;
    if (key == "fan_arrow_off") return fan_arrow_off;
    throw Error("No fan style for " + std::string(key));
}

// Direction 0 throws; the table without arrowheads is reached through the text key fan_arrow_off.
const StyleTable& fan_settings(int64_t direction) {
    if (direction == 1) return fan_exhaust;
    if (direction == -1) return fan_supply;
    throw Error("No fan style for direction " + format_int(direction));
}

const StyleTable& jet_fan_power(std::string_view state) {
    if (state == "on") return jet_fan_on;
    if (state == "off") return jet_fan_off;
    throw Error("No jet fan style for state " + std::string(state));
}

// Transparency runs from 0 (opaque) to 1 (invisible), so an unknown presence at 0.75 shows
// faintly.
std::string train_fire_values(Presence p) {
    switch (p) {
    case Presence::Yes: return "0";
    case Presence::No: return "1";
    case Presence::Unknown: break;
    }
    return "0.75";
}

}  // namespace qv
