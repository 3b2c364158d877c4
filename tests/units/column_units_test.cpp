// Column units catalogue: entries, label classes, lookups and constants.
#include "units/column_units.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace qv {
namespace {

// Pins the column units catalogue from several sides: the fixed texts, the consistency of the
// entries, the factor list, and the lookups that take a column name to its labels, factor or
// temperature flag. The entry test walks COLUMN_UNITS itself, while the later tests use
// hand-written tables of expected answers. A change to the catalogue therefore has to be matched
// here, in the counts as well as in the sample rows. The tests share no state and can run in any
// order.
TEST(ColumnUnitsTest, ConstantsHaveTheirFixedTexts) {
    EXPECT_STREQ(VERSION_NUMBER, "5G");
    EXPECT_EQ(std::string(DEGREE_SYMBOL), "\xC2\xB0");  // U+00B0 in UTF-8
    EXPECT_EQ(std::string(DEGREE_C), std::string(DEGREE_SYMBOL) + "C");
    EXPECT_EQ(std::string(DEGREE_F), std::string(DEGREE_SYMBOL) + "F");
}

// Every entry is unique and its label pair falls in exactly one class: equal labels,
// the temperature pair, an IP label with a factor, or one of the two label-only pairs.
TEST(ColumnUnitsTest, EveryEntryHasAConsistentLabelPair) {
    const std::set<std::string> tables = {"SSA", "SST", "SSP", "TRA", "SA", "ST", "PER", "TES", "HSA", "ECS"};
    // These pairs differ in wording only, so a conversion swaps the label and leaves the number
    // alone. They need listing because they have no factor and would otherwise fall in no class.
    const std::set<std::pair<std::string, std::string>> label_only = {{"kg/kg", "lb/lb"}, {"seconds", "second"}};
    std::set<std::string_view> names;
    std::map<std::string_view, std::string_view> si_of_ip;  // one SI label per IP label
    for (const ColumnUnits& u : COLUMN_UNITS) {
        SCOPED_TRACE(std::string(u.name));
        EXPECT_TRUE(names.insert(u.name).second) << "duplicate entry";
        EXPECT_TRUE(tables.count(std::string(u.table)));
        EXPECT_FALSE(u.si.empty());
        EXPECT_FALSE(u.ip.empty());
        const bool same = u.si == u.ip;
        const bool temperature = u.si == DEGREE_C && u.ip == DEGREE_F;
        const bool factor = ip_to_si_factor(u.ip).has_value();
        const bool only_label = label_only.count({std::string(u.si), std::string(u.ip)}) > 0;
        // The four flags add up to 1 when exactly one class fits. m^3/s with kcfm gives 0 + 0 + 1
        // + 0; a sum of 0 means a pair nobody can convert, and 2 means two competing rules.
        EXPECT_EQ(int(same) + int(temperature) + int(factor) + int(only_label), 1)
            << u.si << " / " << u.ip;
        // try_emplace keeps the SI label first seen for an IP label and does not overwrite it, so
        // a later entry with a different SI label fails the comparison below.
        auto [it, added] = si_of_ip.try_emplace(u.ip, u.si);
        EXPECT_EQ(it->second, u.si) << "IP label " << u.ip << " pairs with two SI labels";
    }
    // Adding or removing a catalogue entry means changing this count too.
    EXPECT_EQ(names.size(), 132u);
    // Every factor is used by the catalogue.
    for (const UnitFactor& f : IP_TO_SI) EXPECT_TRUE(si_of_ip.count(f.ip)) << f.ip;
}

TEST(ColumnUnitsTest, FactorsAreTheListedOnes) {
    const std::pair<const char*, double> cases[] = {
        {"Btu/h", 0.2930711}, {"Btu/s", 1055.056}, {"Btu/s-train", 1.055056}, {"Btu/s-ft", 3463.123},
        {"fpm", 0.00508},     {"ft", 0.3048},      {"IN. WG", 249.08976},     {"kcfm", 0.471947},
        {"lbs", 0.004448222}, {"lbs/motor", 4.448222}, {"mph", 1.609344},     {"mph/s", 0.447},
    };
    for (auto [label, factor] : cases) EXPECT_EQ(ip_to_si_factor(label), factor) << label;
    // With the sizes equal, a factor added to IP_TO_SI but not listed above fails here.
    EXPECT_EQ(IP_TO_SI.size(), std::size(cases));
    // The degree text is split before F because F is a hexadecimal digit and would be read as part
    // of the \xB0 escape.
    for (const char* none : {"lb/lb", "second", "#", "\xC2\xB0" "F", "KWh", "FT", ""})
        EXPECT_FALSE(ip_to_si_factor(none).has_value()) << none;
}

struct LabelCase {
    const char* column;
    // Empty labels mean that the column has no catalogue entry.
    std::optional<std::string_view> si, ip;
    std::optional<double> factor;
};

TEST(ColumnUnitsTest, LookupsByExactColumnName) {
    const LabelCase cases[] = {
        {"ID", {}, {}, {}},
        {"Title", {}, {}, {}},
        {"Time", {}, {}, {}},
        {"airflow", {}, {}, {}},  // letter case differs: no entry
        {"Air_temp", {}, {}, {}},
        {"Airflow ", {}, {}, {}},
        {"", {}, {}, {}},
        {"Airflow", "m^3/s", "kcfm", 0.471947},
        {"Pressure_Change", "Pa", "IN. WG", 249.08976},
        {"Humidity", "kg/kg", "lb/lb", {}},
        {"Max_Airflow_Time", "seconds", "second", {}},
        {"Air_Temp", "\xC2\xB0" "C", "\xC2\xB0" "F", {}},
        {"Heat_Gen", "W/m", "Btu/s-ft", 3463.123},
        {"Accel", "m/s^2", "mph/s", 0.447},
        {"Sensible", "W", "Btu/s", 1055.056},
        {"Convection_to_Wall", "W", "Btu/h", 0.2930711},
        {"Auxilaries", "kW/train", "kW/train", {}},
        {"Accel_Grid", "kW/train", "Btu/s-train", 1.055056},
        {"Segment", "#", "#", {}},
        {"From_Third_Rail", "KWh", "KWh", {}},
        {"EC_Requirement_Total", "W", "Btu/h", 0.2930711},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.column);
        // The presence of an SI label in the case stands for the presence of an entry, so one row
        // checks all four lookups.
        EXPECT_EQ(find_column_units(c.column) != nullptr, c.si.has_value());
        EXPECT_EQ(unit_label(c.column, UnitSystem::SI), c.si);
        EXPECT_EQ(unit_label(c.column, UnitSystem::IP), c.ip);
        EXPECT_EQ(column_factor(c.column), c.factor);
    }
    // Every catalogued column is found at its own entry.
    for (const ColumnUnits& u : COLUMN_UNITS) EXPECT_EQ(find_column_units(u.name), &u) << u.name;
}

// Only the two labels that begin with IP choose the IP text. Everything else, including an empty
// label and lower-case ip, falls to SI.
TEST(ColumnUnitsTest, UnitsLabelChoosesTheLabelSystem) {
    const std::pair<const char*, const char*> cases[] = {
        {"IP", "kcfm"}, {"IP from SI", "kcfm"}, {"SI", "m^3/s"},          {"SI from IP", "m^3/s"},
        {"Unconfirmed", "m^3/s"}, {"", "m^3/s"}, {"ip", "m^3/s"},
    };
    // The cast passes the label as text, where the test above passes a UnitSystem value.
    for (auto [label, expected] : cases) EXPECT_EQ(unit_label("Airflow", std::string_view(label)), expected) << label;
    EXPECT_FALSE(unit_label("ID", std::string_view("IP")).has_value());
}

TEST(ColumnUnitsTest, TemperatureColumnsAreThoseWithDegreeLabels) {
    size_t count = 0;
    // Each true adds 1, so this counts the temperature columns.
    for (const ColumnUnits& u : COLUMN_UNITS) count += is_temperature_column(u.name);
    EXPECT_EQ(count, 20u);  // 3 in SST, 2 in TRA, 5 in ST, 6 in PER, 4 in HSA
    for (const char* t : {"Air_Temp", "Wall_Temp", "Working_Fluid_Temp", "Grid_Temp_Accel", "T6",
                          "Average_Dry_Bulb_QV", "Evening_Air_Temp", "Morning_Wall_Temp"})
        EXPECT_TRUE(is_temperature_column(t)) << t;
    // Near misses: air_temp differs from a listed temperature only in letter case, and Humidity
    // has labels of its own without a degree sign.
    for (const char* t : {"Humidity", "Max_Dry_Bulb_Time", "Percentage_Above_T1", "air_temp", "ID"})
        EXPECT_FALSE(is_temperature_column(t)) << t;
}

}  // namespace
}  // namespace qv
