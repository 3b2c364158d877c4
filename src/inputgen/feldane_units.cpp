// Unit conversion of input lines: the factor tables, significant digits, jet fans and air density.
#include "inputgen/feldane_translator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/error.hpp"
#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

namespace {

// `v` correctly rounded to `decimals` places.
double round_decimals(double v, int decimals) {
    // Rounds by printing and reading back, so that the result is the double nearest to the decimal
    // text. Scaling by a power of ten would bring in a rounding error of its own.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // from_chars leaves its target alone when it finds no number, so v is the fallback.
    double out = v;
    std::from_chars(buf, res.ptr, out);
    return out;
}

}  // namespace

// The table is built at the first call and shared afterwards. An SI value is multiplied by the
// factor and an IP value divided by it. Not every entry is used that way: the C_F keys need the 32
// degree offset and get their own branch in convert_input_units, while R_air is a constant for
// calculate_ambient_density. C_F_Increment does take the plain factor, as a temperature difference
// has no offset: 10 becomes 18.
const std::map<std::string, double>& si_conversion() {
    static const std::map<std::string, double> table = {
        {"1", 1.0},
        {"C_F", 1.8},
        {"C_F_Increment", 1.8},
        {"C_F_Not_Zero", 0},
        {"J/kg-K_Btu/lb-F", 0.000238846},
        {"kPa_inhg", 0.2953},
        {"kg/m^3_lb/ft^3", 0.06242796},
        {"kg_lbs", 2.20462},
        {"kg_lbs/ton-mph/s", 0.000621371},
        {"kph_mph", 0.621371},
        {"Pa_inwg", 0.00401463},
        {"W/m-K_Btu/ft-hr-F", 0.577789},
        {"Rolling_C1", 0.20395356134295578},
        {"Rolling_C3", 0.3282275711159737},
        {"R_air", 287.058},
        {"m/s_fpm", 196.8504},
        {"m/s^2_mph/s", 2.236936},
        {"m^2/s_ft^2/hr", 38750.0775},
        {"m^2_ft^2", 10.7639},
        {"m^3/s_cfm", 2118.88},
        {"m_ft", 3.28084},
        {"mm_ft", 0.00328084},
        {"mm_in", 0.0393701},
        {"N-m^2_lbs-ft^2", 23.73},
        {"N_lbs", 0.224809},
        {"tonnes_tons", 1.10231},
        {"W_Btu/hr", 3.41214},
        {"Rolling_C2", 0.224808815606383},
        {"Equivalent_Mass", 0.0033510261165647583},
        {"Zero", 0},
    };
    return table;
}

// A key's position in the list is the position of its entry in the line, so reordering a list
// converts the wrong entries. append_line looks names up with at(), which throws on an unknown
// name; the spelling, with blank or underscore, has to match exactly.
const std::map<std::string, UnitsList>& form_si_2_ip() {
    auto rep = [](const char* key, size_t n) { return UnitsList(n, key); };
    static const std::map<std::string, UnitsList> table = {
        {"Form 1B", rep("1", 3)},
        {"Form 1C", rep("1", 8)},
        {"Form 1D", rep("1", 7)},
        {"Form 1E", rep("1", 8)},
        {"Form 1F", {"C_F", "C_F", "kPa_inhg", "C_F", "C_F", "C_F", "C_F", "C_F_Increment"}},
        {"Form 1G", {"kg_lbs", "1", "1", "1", "1", "kph_mph", "1", "1"}},
        {"Form 1H", rep("1", 5)},
        {"Form_3A_2", {"m_ft", "m^2_ft^2", "m_ft", "1", "1"}},
        {"Form_3B_1", rep("m_ft", 8)},
        {"Form_3B_2", rep("mm_ft", 8)},
        {"Form_3D", {"1", "1", "1", "W_Btu/hr", "W_Btu/hr", "1", "1", "1"}},
        {"Form_3E", {"1", "1", "C_F", "C_F", "C_F"}},
        {"Form_3F", {"m_ft", "m_ft", "W/m-K_Btu/ft-hr-F", "m^2/s_ft^2/hr", "W/m-K_Btu/ft-hr-F", "m^2/s_ft^2/hr", "C_F"}},
        {"Form_4B", {"W_Btu/hr", "W_Btu/hr", "1", "1", "C_F", "m^2_ft^2"}},
        {"Form_5B", {"1", "1", "m^2_ft^2", "m/s_fpm", "C_F", "C_F", "C_F", "m_ft"}},
        {"Form_5D", {"m_ft", "m^2_ft^2", "m_ft", "1", "1", "1", "1"}},
        {"Form_6B", rep("C_F_Not_Zero", 6)},
        {"Form_7A", {"1", "1", "1", "1", "kg/m^3_lb/ft^3", "1", "m^3/s_cfm", "m^3/s_cfm"}},
        {"Form_7B", {"Pa_inwg", "m^3/s_cfm", "Pa_inwg", "m^3/s_cfm", "Pa_inwg", "m^3/s_cfm", "Pa_inwg", "m^3/s_cfm"}},
        {"Form_7C", {"Thrust_2_cfm", "1", "m/s_fpm", "1", "1", "air_density", "Zero"}},
        {"Form_8A_2", {"m_ft", "1", "1", "1", "1", "kph_mph", "1"}},
        {"Form_8C", {"m_ft", "m_ft", "1", "m_ft", "kph_mph", "1", "1", "1"}},
        {"Form_8D", {"m_ft", "1", "1"}},
        {"Form_8E", {"1", "kph_mph", "1", "1", "1"}},
        {"Form_8F_1", {"1", "m_ft"}},
        {"Form_9A", {"1", "1", "1", "1", "1", "1", "m_ft", "m^2_ft^2"}},
        {"Form_9B", {"m_ft", "1", "m^2_ft^2", "1", "1"}},
        {"Form_9C", {"W_Btu/hr", "W_Btu/hr", "W_Btu/hr", "W_Btu/hr", "1", "1"}},
        {"Form_9D_1", {"kg_lbs", "kg_lbs", "mm_in", "mm_in", "m^2_ft^2", "m^2_ft^2", "m^2_ft^2", "m^2_ft^2"}},
        {"Form_9D_2", {"1", "1", "J/kg-K_Btu/lb-F", "J/kg-K_Btu/lb-F", "C_F_Not_Zero", "C_F_Not_Zero", "m/s_fpm", "m/s_fpm"}},
        {"Form_9E", {"tonnes_tons", "1", "Rolling_C1", "Rolling_C2", "Rolling_C3", "Equivalent_Mass"}},
        {"Form_9F_1", {"1", "1", "1", "1", "mm_in", "mm_in"}},
        {"Form_9F_2", rep("1", 5)},
        {"Form_9G_1", rep("kph_mph", 4)},
        {"Form_9G_2", rep("N_lbs", 4)},
        {"Form_9G_3", rep("1", 4)},
        {"Form_9G_4", rep("1", 1)},
        {"Form_9H_1", rep("1", 5)},
        {"Form_9H_2", {"1", "kph_mph", "1", "1", "1"}},
        {"Form_9I", {"kph_mph", "kph_mph", "1", "1", "1"}},
        {"Form_9J", {"m/s^2_mph/s", "m/s^2_mph/s", "kph_mph", "m/s^2_mph/s", "kph_mph", "m/s^2_mph/s"}},
        {"Form_9K", {"N-m^2_lbs-ft^2", "1", "1", "1", "1"}},
        {"Form_10", {"m_ft", "kph_mph", "1", "1", "C_F", "C_F", "1", "1"}},
        {"Form_11A", {"1", "1", "C_F", "C_F", "C_F", "C_F"}},
        {"Form_12", {"C_F_Increment", "1"}},
    };
    return table;
}

// Carries the precision of the typed number over to the converted one. For 2.5 m the factor gives
// 8.2021; 2.5 has two digits, extra adds two, and the result is 8.202.
double round_to_sig_digits_from_original(double value, double original, int extra) {
    if (value == 0 || !std::isfinite(value)) return value;
    char buf[64];
    // Fifteen digits hide binary noise: 0.1 + 0.2 prints as 0.3 and counts as one digit, not
    // seventeen.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(original), std::chars_format::general, 15);
    std::string_view text(buf, size_t(res.ptr - buf));
    // The digits of an exponent say nothing about precision: 1e-07 counts as one digit.
    if (auto e = text.find_first_of("eE"); e != std::string_view::npos) text = text.substr(0, e);
    std::string digits;
    for (char ch : text)
        if (ch >= '0' && ch <= '9') digits += ch;
    // Leading zeros do not count: 0.05 gives the digits 005, of which one is significant. An
    // original of 0 has none and is raised to one below.
    auto first = digits.find_first_not_of('0');
    int s = first == std::string::npos ? 0 : int(digits.size() - first);
    s = std::max(s, 1);
    // Seventeen significant digits are enough to tell any two doubles apart, so more would add
    // nothing. The scientific form takes the digits after the point, hence n - 1.
    int n = std::clamp(s + extra, 1, 17);
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, n - 1);
    double out = value;
    std::from_chars(buf, res.ptr, out);
    return out;
}

// Solves thrust = density * velocity * airflow for the airflow, so neither density nor velocity
// may be 0; convert_input_units checks this before the call. The sign is dropped. With 600 N, 30
// m/s and 1.2 kg/m3 the flow is 16.667 m3/s or 35314.67 cfm. The digits are taken from the
// velocity, two plus two, which gives 35310.
double thrust_2_cfm(double thrust, double velocity, double density) {
    double m3s = std::fabs(thrust / (density * velocity));
    return round_to_sig_digits_from_original(m3s * si_conversion().at("m^3/s_cfm"), velocity, 2);
}

// The reverse of thrust_2_cfm: velocity and airflow go back to SI first, while the density is
// already in kg/m3. The result is not rounded.
double cfm_2_thrust(double cfm, double velocity_fpm, double density) {
    double velocity = velocity_fpm / si_conversion().at("m/s_fpm");
    double m3s = cfm / si_conversion().at("m^3/s_cfm");
    return std::fabs(density * velocity * m3s);
}

std::vector<Cell> convert_input_units(const std::vector<Cell>& entries, const UnitsList& units,
                                      const std::string& ses_version, double ambient_density) {
    const bool to_ip = ses_version == "SI_TO_IP";
    const bool to_si = ses_version == "IP_TO_SI";
    std::vector<Cell> out;
    out.reserve(entries.size());
    // Reads the entries as they came in, not the converted ones in out, so the jet fan formulas
    // see velocity and density in the workbook's own units. A position past the end gives NAN,
    // which the callers below reject.
    auto entry_number = [&](size_t i) { return i < entries.size() ? number_or_nan(entries[i]) : NAN; };
    for (size_t i = 0; i < entries.size(); ++i) {
        const Cell& e = entries[i];
        // Entries beyond the end of the units list pass through unconverted.
        const std::string key = i < units.size() ? units[i] : "1";
        // This test comes before the one for empty cells, because the key decides about the entry
        // whatever it holds. Towards IP a blank keeps the place, so later entries stay in their
        // columns. Towards SI the result is one entry shorter, and in Form_7C the Zero entry moves
        // from seventh to sixth place.
        if (key == "air_density") {
            if (to_ip) out.emplace_back();
            if (!to_si && !to_ip) out.push_back(e);
            continue;  // IP to SI: the entry is left out
        }
        // An empty entry stays empty even under the key Zero.
        if (e.empty() || e.is_text() || key == "1") {
            out.push_back(e);
            continue;
        }
        // What is neither empty, text nor number has no value to convert and becomes a missing
        // entry; under the key "1" it has already passed unchanged.
        if (!e.is_number()) {
            out.emplace_back();
            continue;
        }
        const double v = e.number;
        if (!to_ip && !to_si) {
            out.push_back(e);
        } else if (key == "C_F" || key == "C_F_Not_Zero") {
            // Under this key a 0 is kept as 0 instead of turning into 32 or -17.78.
            if (key == "C_F_Not_Zero" && v == 0) {
                out.push_back(Cell::make_number(0));
            } else {
                // Temperatures get two fixed decimals because the offset breaks the link between
                // the digits before and after: 70 F becomes 21.11 C.
                out.push_back(Cell::make_number(round_decimals(to_ip ? v * 1.8 + 32 : (v - 32) / 1.8, 2)));
            }
        } else if (key == "Thrust_2_cfm") {
            if (to_ip) {
                // The fixed positions 2 and 5 are those of velocity and density in Form_7C, so
                // this key works only in a line laid out like that one.
                double velocity = entry_number(2), density = entry_number(5);
                if (!(std::isfinite(velocity) && std::isfinite(density)) || velocity * density == 0)
                    throw Error("A jet fan thrust cannot be turned into an airflow without a velocity and an air "
                                "density that are numbers other than zero");
                out.push_back(Cell::make_number(thrust_2_cfm(v, velocity, density)));
            } else {
                // The density comes from form 1 here. It and the velocity are only multiplied, so
                // zero is accepted and gives a thrust of 0.
                double velocity = entry_number(2);
                if (!std::isfinite(velocity) || !std::isfinite(ambient_density))
                    throw Error("A jet fan airflow cannot be turned into a thrust without a velocity and the "
                                "ambient air temperature and pressure of form 1");
                out.push_back(Cell::make_number(cfm_2_thrust(v, velocity, ambient_density)));
            }
        } else if (key == "Zero") {
            out.push_back(Cell::make_number(0));
        } else {
            auto it = si_conversion().find(key);
            // A key without a table entry counts as factor 1. Both keys whose factor is 0 were
            // handled above, so the division below does not meet them.
            double f = it == si_conversion().end() ? 1.0 : it->second;
            double converted = to_ip ? v * f : v / f;
            // For 100 ft the division gives 30.479999; three digits plus two make it 30.48 m.
            out.push_back(Cell::make_number(round_to_sig_digits_from_original(converted, v, 2)));
        }
    }
    return out;
}

// Ideal gas law, density = p / (R * T), with the factor 1000 turning kPa into Pa. At 59 F and
// 29.92 inches of mercury this is 101.32 kPa and 288.15 K, about 1.225 kg/m3. A NAN input gives
// NAN, which convert_input_units reports once a jet fan airflow needs the density.
double calculate_ambient_density(double temperature_f, double pressure_inhg) {
    double pressure_kpa = pressure_inhg / si_conversion().at("kPa_inhg");
    double temperature_k = (temperature_f - 32) / 1.8 + 273.15;
    return pressure_kpa / si_conversion().at("R_air") / temperature_k * 1000;
}

}  // namespace qv
