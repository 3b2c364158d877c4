#include "units/conversion.hpp"

#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

enum class Direction { IpToSi, SiToIp };

std::optional<Direction> direction_of(std::string_view conversion) {
    if (conversion == "IP_TO_SI") return Direction::IpToSi;
    if (conversion == "SI_TO_IP") return Direction::SiToIp;
    return std::nullopt;
}

// The SA airflow column whose zeros decide an ST average temperature column.
std::string_view airflow_partner(std::string_view column) {
    if (column == "Average_Positive_Dry_Bulb") return "Average_Positive_Airflow";
    if (column == "Average_Negative_Dry_Bulb") return "Average_Negative_Airflow";
    return {};
}

struct KeyHash {
    size_t operator()(const std::pair<double, double>& k) const {
        return std::hash<double>{}(k.first) * 1000003u ^ std::hash<double>{}(k.second);
    }
};

// Per row of `table`.`column`: 1 to keep the value, 0 where the SA airflow partner is 0,
// NaN where the row's Time and Segment have no SA row. Empty when the column is absent.
std::vector<double> zero_airflow_factors(const DataMap& data, std::string_view table, std::string_view column) {
    const Table* st = data.find(table);
    if (!st || !st->col(column)) return {};
    const std::string where = std::string(table) + " column " + std::string(column);
    const std::string_view partner = airflow_partner(column);
    if (partner.empty()) throw Error("No airflow column decides the zero-airflow rule for " + where);
    const Table* sa = data.find(table_key::SA);
    if (!sa) throw Error("Cannot apply the zero-airflow rule to " + where + ": the results hold no SA table");
    const Column* airflow = sa->col(partner);
    if (!airflow)
        throw Error("Cannot apply the zero-airflow rule to " + where + ": the SA table has no column " +
                    std::string(partner));
    const Column* sa_time = sa->level("Time");
    const Column* sa_seg = sa->level("Segment");
    const Column* st_time = st->level("Time");
    const Column* st_seg = st->level("Segment");
    if (!sa_time || !sa_seg || !st_time || !st_seg)
        throw Error("Cannot apply the zero-airflow rule to " + where +
                    ": both SA and " + std::string(table) + " need the index levels Time and Segment");

    std::unordered_map<std::pair<double, double>, double, KeyHash> by_key;
    by_key.reserve(sa->rows());
    for (size_t i = 0; i < sa->rows(); ++i)
        by_key.try_emplace({sa_time->number(i), sa_seg->number(i)}, airflow->number(i));

    std::vector<double> factors(st->rows());
    for (size_t i = 0; i < st->rows(); ++i) {
        auto it = by_key.find({st_time->number(i), st_seg->number(i)});
        if (it == by_key.end())
            factors[i] = NaN;
        else
            factors[i] = it->second == 0.0 ? 0.0 : 1.0;  // a missing airflow is not 0: keep
    }
    return factors;
}

// Applies factors from zero_airflow_factors to a number column.
void apply_zero_airflow(Column& c, const std::vector<double>& factors) {
    if (c.kind == Kind::Text) return;
    for (size_t i = 0; i < factors.size() && i < c.dbls.size(); ++i) {
        if (std::isnan(factors[i]))
            c.dbls[i] = NaN;
        else if (factors[i] == 0.0 && !std::isnan(c.dbls[i]))
            c.dbls[i] = 0.0;  // plain 0, never -0.0 from a negative temperature
    }
}

// Turns a whole-number column into a decimal column (missing stays missing), so that
// converted values keep their fractions.
void make_decimal(Column& c) {
    if (c.kind != Kind::Int) return;
    std::vector<double> d(c.ints.size());
    for (size_t i = 0; i < d.size(); ++i) d[i] = c.number(i);
    c.dbls = std::move(d);
    c.ints.clear();
    c.valid.clear();
    c.kind = Kind::Double;
}

// Converts one value column by the catalogue; false when the column stays as it is.
bool convert_column(Column& c, Direction dir) {
    if (c.kind == Kind::Text) return false;  // texts are never numbers to convert
    const ColumnUnits* u = find_column_units(c.name);
    if (!u || u->si == u->ip) return false;
    const bool temperature = dir == Direction::IpToSi ? u->ip == DEGREE_F : u->si == DEGREE_C;
    const std::optional<double> factor = ip_to_si_factor(u->ip);
    if (!temperature && !factor) return false;  // "lb/lb", "second": label changes only
    make_decimal(c);
    double* v = c.dbls.data();
    const size_t n = c.dbls.size();
    // NaN goes through every formula as NaN, so missing values stay missing.
    if (temperature) {
        if (dir == Direction::IpToSi)
            for (size_t i = 0; i < n; ++i) v[i] = (v[i] - 32.0) / 1.8;
        else
            for (size_t i = 0; i < n; ++i) v[i] = v[i] * 1.8 + 32.0;
    } else {
        const double f = *factor;
        if (dir == Direction::IpToSi)
            for (size_t i = 0; i < n; ++i) v[i] *= f;
        else
            for (size_t i = 0; i < n; ++i) v[i] /= f;
    }
    return true;
}

}  // namespace

bool conversion_is_possible(std::string_view conversion, const Metadata& output_meta_data) {
    const std::string label = output_meta_data.text(meta_key::UNITS);
    return (conversion == "IP_TO_SI" && label == "IP") || (conversion == "SI_TO_IP" && label == "SI");
}

void average_to_zero(DataMap& data, std::string_view table, std::string_view column) {
    const std::vector<double> factors = zero_airflow_factors(data, table, column);
    if (factors.empty()) return;
    Column* c = data.find(table)->col(column);
    make_decimal(*c);
    apply_zero_airflow(*c, factors);
}

void convert_output_units(const std::string& conversion, DataMap& data, Metadata& output_meta_data,
                          StatusSink* gui) {
    const std::optional<Direction> dir = direction_of(conversion);
    // Any other setting means no conversion was asked for: nothing to do, nothing to report.
    if (!dir) return;
    const std::string name = file_name(output_meta_data.text(meta_key::FILE_PATH));
    if (!conversion_is_possible(conversion, output_meta_data)) {
        run_msg(gui, "Cannot convert file " + name + " because it is already in that unit.");
        return;
    }
    run_msg(gui, "Converting data from " + name + " to " + (*dir == Direction::IpToSi ? "SI" : "IP"));

    // The zero-airflow factors are found before any value changes, so a set that cannot
    // be matched fails whole and stays as it was. A 0 airflow stays 0 under any factor,
    // so matching on the unconverted SA gives the same result as on the converted one.
    static constexpr std::string_view averages[] = {"Average_Positive_Dry_Bulb", "Average_Negative_Dry_Bulb"};
    std::vector<double> zero_factors[2];
    for (int k = 0; k < 2; ++k) zero_factors[k] = zero_airflow_factors(data, table_key::ST, averages[k]);

    for (Table& t : data.tables) {
        for (Column& c : t.columns) {
            if (!convert_column(c, *dir) || t.name != table_key::ST) continue;
            for (int k = 0; k < 2; ++k)
                if (c.name == averages[k]) apply_zero_airflow(c, zero_factors[k]);
        }
    }
    output_meta_data.set(meta_key::UNITS, MetaValue{std::string(*dir == Direction::IpToSi ? "SI from IP" : "IP from SI")});
}

}  // namespace qv
