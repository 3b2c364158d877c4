// Column units catalogue: SI and IP unit labels of every result column, the
// IP-to-SI factors, the degree sign and the program's version string.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "units/version.hpp"

namespace qv {

// The degree sign U+00B0, UTF-8 encoded.
inline constexpr char DEGREE_SYMBOL[] = "\xC2\xB0";
// Temperature labels of the catalogue: the degree sign followed by C or F.
inline constexpr char DEGREE_C[] = "\xC2\xB0" "C";
inline constexpr char DEGREE_F[] = "\xC2\xB0" "F";

// One catalogue entry: column name, SI label, IP label, and the table key under
// which the column is catalogued (informational only; lookups go by name).
struct ColumnUnits {
    std::string_view name;
    std::string_view si;
    std::string_view ip;
    std::string_view table;
};

// One IP unit label and the factor that turns a value in it into SI:
// SI value = IP value * factor.
struct UnitFactor {
    std::string_view ip;
    double factor;
};

// The catalogue of result columns (names unique, matched exactly, case included).
extern const std::array<ColumnUnits, 132> COLUMN_UNITS;
// IP unit label -> factor to SI.
extern const std::array<UnitFactor, 12> IP_TO_SI;

enum class UnitSystem { SI, IP };

// The catalogue entry of a column, or nullptr when the column has none.
const ColumnUnits* find_column_units(std::string_view column);

// The unit system whose labels a run shows: IP for the units labels "IP" and
// "IP from SI", SI for every other label ("SI", "SI from IP", "Unconfirmed", empty).
UnitSystem label_system(std::string_view ses_version);

// The unit label of a column in one system; nothing when the column is not catalogued.
std::optional<std::string_view> unit_label(std::string_view column, UnitSystem system);
// The unit label of a column for a run's units label (`ses_version`).
std::optional<std::string_view> unit_label(std::string_view column, std::string_view ses_version);

// The factor of an IP unit label ("ft" -> 0.3048); nothing when the label has none.
std::optional<double> ip_to_si_factor(std::string_view ip_label);
// The factor of a column through its IP label; nothing for uncatalogued columns
// and for columns whose IP label has no factor (temperatures, "#", "lb/lb", ...).
std::optional<double> column_factor(std::string_view column);

// True when the column is catalogued with the temperature labels.
bool is_temperature_column(std::string_view column);

}  // namespace qv
