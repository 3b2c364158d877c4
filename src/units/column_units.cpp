/*
 * Answers questions about the units of a result column: its SI and IP labels, the factor that
 * turns its IP values into SI, and whether it is a temperature. The column functions go through
 * find_column_units, which searches an index of the catalogue sorted by name; a factor is then
 * looked up in a second table by the IP label. Temperatures have no factor, because they also need
 * an offset, so a caller has to test for them separately. The tables are constant and the index is
 * built on first use, so no setup call is needed.
 */
#include "units/column_units.hpp"

#include <algorithm>

namespace qv {

// Rows may stand in any order, but names must be unique. An extra row fails to compile, while a
// missing one leaves a last entry with empty texts. W pairs with Btu/s for Sensible and with Btu/h
// for Heat_Sink, so only the IP label can select a factor; an IP label that has a factor must
// therefore keep the same SI label in all its rows.
constinit const std::array<ColumnUnits, 132> COLUMN_UNITS{{
    {"Airflow", "m^3/s", "kcfm", "SSA"},
    {"Air_Velocity", "m/s", "fpm", "SSA"},
    {"Buoyancy", "Pa", "IN. WG", "SSA"},
    {"Pressure_Change", "Pa", "IN. WG", "SSP"},
    {"Segment", "#", "#", "SSA"},
    {"Sub", "#", "#", "SSA"},
    {"Sensible", "W", "Btu/s", "SSA"},
    {"Latent", "W", "Btu/s", "SSA"},
    {"Air_Temp", DEGREE_C, DEGREE_F, "SST"},
    {"Humidity", "kg/kg", "lb/lb", "SST"},
    {"Wall_Temp", DEGREE_C, DEGREE_F, "SST"},
    {"Convection_to_Wall", "W", "Btu/h", "SST"},
    {"Radiation_to_Wall", "W", "Btu/h", "SST"},
    {"Working_Fluid_Temp", DEGREE_C, DEGREE_F, "SST"},
    {"Heat_Absorbed_by_Pipe", "W", "Btu/h", "SST"},
    {"Actual_Airflow_QV", "m^3/s", "kcfm", "SST"},
    {"Section", "#", "#", "SSP"},
    {"Train_Number", "#", "#", "TRA"},
    {"Route_Number", "#", "#", "TRA"},
    {"Train_Type_Number", "#", "#", "TRA"},
    {"Location", "m", "ft", "TRA"},
    {"Speed", "kph", "mph", "TRA"},
    {"Accel", "m/s^2", "mph/s", "TRA"},
    {"Air_Drag", "kN", "lbs", "TRA"},
    {"Air_Drag_Coeff", "#", "#", "TRA"},
    {"Tractive_Effort", "N/motor", "lbs/motor", "TRA"},
    {"Motor_Current", "amps", "amps", "TRA"},
    {"Line_Current", "amps", "amps", "TRA"},
    {"Fly_Wheel", "rpm", "rpm", "TRA"},
    {"Motor_Eff", "%", "%", "TRA"},
    {"Grid_Temp_Accel", DEGREE_C, DEGREE_F, "TRA"},
    {"Grid_Temp_Decel", DEGREE_C, DEGREE_F, "TRA"},
    {"Heat_Gen", "W/m", "Btu/s-ft", "TRA"},
    {"Heat_Reject", "W/m", "Btu/s-ft", "TRA"},
    {"Mode", "#", "#", "TRA"},
    {"Auxilaries", "kW/train", "kW/train", "TRA"},
    {"Propulsion_3rd_Rail", "kW/train", "kW/train", "TRA"},
    {"Regenerated_3rd_Rail", "kW/train", "kW/train", "TRA"},
    {"From_Flywheel_TRA", "kW/train", "kW/train", "TRA"},
    {"Accel_Grid", "kW/train", "Btu/s-train", "TRA"},
    {"Decel_Grid", "kW/train", "Btu/s-train", "TRA"},
    {"Mech", "kW/train", "Btu/s-train", "TRA"},
    {"Propul_Sens", "W/m", "Btu/s-ft", "TRA"},
    {"Aux_Sens", "W/m", "Btu/s-ft", "TRA"},
    {"Aux_Latent", "W/m", "Btu/s-ft", "TRA"},
    {"Train_Length_QV", "m", "ft", "TRA"},
    {"Propul_Sens_per_Train_QV", "kW/train", "Btu/s-train", "TRA"},
    {"Aux_Sens_per_Train_QV", "kW/train", "Btu/s-train", "TRA"},
    {"Aux_Latent_per_Train_QV", "kW/train", "Btu/s-train", "TRA"},
    {"Calculated_Energy_QV", "kW/train", "Btu/s-train", "TRA"},
    {"Max_Airflow", "m^3/s", "kcfm", "SA"},
    {"Max_Airflow_Time", "seconds", "second", "SA"},
    {"Min_Airflow", "m^3/s", "kcfm", "SA"},
    {"Min_Airflow_Time", "seconds", "second", "SA"},
    {"Average_Positive_Airflow", "m^3/s", "kcfm", "SA"},
    {"Average_Negative_Airflow", "m^3/s", "kcfm", "SA"},
    {"Max_Velocity", "m/s", "fpm", "SA"},
    {"Max_Velocity_Time", "seconds", "second", "SA"},
    {"Min_Velocity", "m/s", "fpm", "SA"},
    {"Min_Velocity_Time", "seconds", "second", "SA"},
    {"Average_Velocity_Positive", "m/s", "fpm", "SA"},
    {"Average_Velocity_Negative", "m/s", "fpm", "SA"},
    {"Airflow_Direction_Positive", "%", "%", "SA"},
    {"Airflow_Direction_Negative", "%", "%", "SA"},
    {"Train_Propulsion_and_Braking_Heat", "W", "Btu/h", "SA"},
    {"Train_Aux_and_Passenger_Sensible", "W", "Btu/h", "SA"},
    {"Train_Aux_and_Passenger_Latent", "W", "Btu/h", "SA"},
    {"Steady_State_Heat_Sensible", "W", "Btu/h", "SA"},
    {"Steady_State_Heat_Latent", "W", "Btu/h", "SA"},
    {"Unsteady_State_Heat_Sensible", "W", "Btu/h", "SA"},
    {"Unsteady_State_Heat_Latent", "W", "Btu/h", "SA"},
    {"Environental_Control_System_Sensible", "W", "Btu/h", "SA"},
    {"Environental_Control_System_Latent", "W", "Btu/h", "SA"},
    {"Cooling_Pipes_Sensible", "W", "Btu/h", "SA"},
    {"Cooling_Pipes_Latent", "W", "Btu/h", "SA"},
    {"Heat_Sink", "W", "Btu/h", "SA"},
    {"Outflow_Velocity_Exceedance", "m/s", "fpm", "SA"},
    {"Percentage_of_Velocity_Exceedance", "%", "%", "SA"},
    {"Max_Dry_Bulb", DEGREE_C, DEGREE_F, "ST"},
    {"Max_Dry_Bulb_Time", "seconds", "second", "ST"},
    {"Min_Dry_Bulb", DEGREE_C, DEGREE_F, "ST"},
    {"Min_Dry_Bulb_Time", "seconds", "second", "ST"},
    {"Average_Positive_Dry_Bulb", DEGREE_C, DEGREE_F, "ST"},
    {"Average_Negative_Dry_Bulb", DEGREE_C, DEGREE_F, "ST"},
    {"Max_Humidity", "kg/kg", "lb/lb", "ST"},
    {"Max_Humidity_Time", "seconds", "second", "ST"},
    {"Min_Humidity", "kg/kg", "lb/lb", "ST"},
    {"Min_Humidity_Time", "seconds", "second", "ST"},
    {"Average_Humidity", "kg/kg", "lb/lb", "ST"},
    {"Average_Dry_Bulb_QV", DEGREE_C, DEGREE_F, "ST"},
    {"Percentage_Above_T1", "%", "%", "PER"},
    {"Percentage_Above_T2", "%", "%", "PER"},
    {"Percentage_Above_T3", "%", "%", "PER"},
    {"Percentage_Above_T4", "%", "%", "PER"},
    {"Percentage_Above_T5", "%", "%", "PER"},
    {"Percentage_Above_T6", "%", "%", "PER"},
    {"T1", DEGREE_C, DEGREE_F, "PER"},
    {"T2", DEGREE_C, DEGREE_F, "PER"},
    {"T3", DEGREE_C, DEGREE_F, "PER"},
    {"T4", DEGREE_C, DEGREE_F, "PER"},
    {"T5", DEGREE_C, DEGREE_F, "PER"},
    {"T6", DEGREE_C, DEGREE_F, "PER"},
    {"Percentage_Above_TA_1", "%", "%", "PER"},
    {"Percentage_Above_TA_2", "%", "%", "PER"},
    {"Percentage_Above_TA_3", "%", "%", "PER"},
    {"Percentage_Above_TA_4", "%", "%", "PER"},
    {"Percentage_Above_TA_5", "%", "%", "PER"},
    {"Percentage_Above_TA_6", "%", "%", "PER"},
    {"Energy_Sector", "#", "#", "PER"},
    {"From_Third_Rail", "KWh", "KWh", "TES"},
    {"From_Flywheel", "KWh", "KWh", "TES"},
    {"Auxiliary_Energy", "KWh", "KWh", "TES"},
    {"Regenerated_Energy_to_Third_Rail", "KWh", "KWh", "TES"},
    {"ZN", "#", "#", "TES"},
    {"Morning_Wall_Temp", DEGREE_C, DEGREE_F, "HSA"},
    {"Evening_Wall_Temp", DEGREE_C, DEGREE_F, "HSA"},
    {"Morning_Air_Temp", DEGREE_C, DEGREE_F, "HSA"},
    {"Evening_Air_Temp", DEGREE_C, DEGREE_F, "HSA"},
    {"Morning_Humidity", "kg/kg", "lb/lb", "HSA"},
    {"Evening_Humidity", "kg/kg", "lb/lb", "HSA"},
    {"Trains_and_Misc_Sensible", "W", "Btu/h", "ECS"},
    {"Trains_and_Misc_Latent", "W", "Btu/h", "ECS"},
    {"Steady_State_Sensible", "W", "Btu/h", "ECS"},
    {"Steady_State_Latent", "W", "Btu/h", "ECS"},
    {"Heat_Sink_Sensible", "W", "Btu/h", "ECS"},
    {"Airflow_Sensible", "W", "Btu/h", "ECS"},
    {"Airflow_Latent", "W", "Btu/h", "ECS"},
    {"EC_Sensible", "W", "Btu/h", "ECS"},
    {"EC_Latent", "W", "Btu/h", "ECS"},
    {"EC_Requirement_Sensible", "W", "Btu/h", "ECS"},
    {"EC_Requirement_Latent", "W", "Btu/h", "ECS"},
    {"EC_Requirement_Total", "W", "Btu/h", "ECS"},
}};

#undef DEGREE_C
#undef DEGREE_F

// Used exactly as listed (3463.123 and 0.447 are not the derived values).
constinit const std::array<UnitFactor, 12> IP_TO_SI{{
    {"Btu/h", 0.2930711},
    {"Btu/s", 1055.056},
    {"Btu/s-train", 1.055056},
    {"Btu/s-ft", 3463.123},
    {"fpm", 0.00508},
    {"ft", 0.3048},
    {"IN. WG", 249.08976},
    {"kcfm", 0.471947},
    {"lbs", 0.004448222},
    {"lbs/motor", 4.448222},
    {"mph", 1.609344},
    {"mph/s", 0.447},
}};

const ColumnUnits* find_column_units(std::string_view column) {
    // Catalogue positions sorted by name once, on first use; the catalogue keeps its listed order.
    static const auto order = [] {
        // One byte is enough because the highest position is 131; with more than 256 entries the
        // cast below would wrap and point at wrong rows.
        std::array<unsigned char, COLUMN_UNITS.size()> o{};
        for (size_t i = 0; i < o.size(); ++i) o[i] = static_cast<unsigned char>(i);
        // Unique names leave no ties, so the unstable sort still gives one fixed order.
        std::sort(o.begin(), o.end(),
                  [](unsigned char a, unsigned char b) { return COLUMN_UNITS[a].name < COLUMN_UNITS[b].name; });
        return o;
    }();
    // This must compare names in the same order as the sort above, or the binary search could miss
    // a listed column.
    auto it = std::lower_bound(order.begin(), order.end(), column,
                               [](unsigned char a, std::string_view n) { return COLUMN_UNITS[a].name < n; });
    // lower_bound gives the first name not less than the one asked for, which need not be a match:
    // "Air" lands on Air_Drag, and "Zone" sorts after the last name, ZN, and reaches the end. The
    // end test comes first because the end must not be dereferenced.
    if (it == order.end() || COLUMN_UNITS[*it].name != column) return nullptr;
    return &COLUMN_UNITS[*it];
}

// Labels are compared whole, so "SI from IP" gives SI although it contains IP.
UnitSystem label_system(std::string_view ses_version) {
    return (ses_version == "IP" || ses_version == "IP from SI") ? UnitSystem::IP : UnitSystem::SI;
}

// The view points at the catalogue's own text, so it outlives the call. Airflow gives "kcfm" in IP
// and "m^3/s" in SI.
std::optional<std::string_view> unit_label(std::string_view column, UnitSystem system) {
    const ColumnUnits* u = find_column_units(column);
    if (!u) return std::nullopt;
    return system == UnitSystem::IP ? u->ip : u->si;
}

// A run labelled "IP from SI" shows Speed in mph.
std::optional<std::string_view> unit_label(std::string_view column, std::string_view ses_version) {
    return unit_label(column, label_system(ses_version));
}

// The whole label must match: "Btu/s" must not be taken for "Btu/s-ft" or "Btu/s-train", whose
// factors differ. For example, 2 kcfm * 0.471947 = 0.943894 m^3/s; the opposite conversion divides
// by the same factor.
std::optional<double> ip_to_si_factor(std::string_view ip_label) {
    for (const UnitFactor& f : IP_TO_SI)
        if (f.ip == ip_label) return f.factor;
    return std::nullopt;
}

// Speed gives 1.609344 through "mph". Labels that differ can still give nothing: Max_Airflow_Time
// only changes its wording from "second" to "seconds", and Air_Temp needs an offset.
std::optional<double> column_factor(std::string_view column) {
    const ColumnUnits* u = find_column_units(column);
    if (!u || u->si == u->ip) return std::nullopt;
    return ip_to_si_factor(u->ip);
}

// A temperature cannot be converted by a factor alone: 212 degrees F is (212 - 32) / 1.8 = 100
// degrees C. The pointer is tested first, so an uncatalogued column gives false.
bool is_temperature_column(std::string_view column) {
    const ColumnUnits* u = find_column_units(column);
    return u && u->si == DEGREE_C && u->ip == DEGREE_F;
}

}  // namespace qv
