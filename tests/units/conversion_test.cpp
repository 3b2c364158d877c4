// Output unit conversion: values, missing values, column kinds, the zero-airflow rule,
// units label transitions, refusals, untouched metadata and locale independence.
#include "units/conversion.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <locale>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "units/column_units.hpp"

namespace qv {
namespace {

// Drives convert_output_units over small in-memory tables and compares values, column kinds, the
// units label and status lines with hand-worked results. Most tests build a DataMap with one_row
// and a Metadata with meta, convert in place, then read the same objects back. The ses_version
// label is both input and output: it decides whether a conversion may run, and a successful one
// rewrites it, so a second call on the same metadata is refused. NaN stands for a missing value
// throughout, and the expect_same helpers compare whole sets bit for bit.
constexpr double kMissing = NaN;

// The default path has directories in it so that the status-line tests can show that only the file
// name, tunnel.OUT, is reported.
Metadata meta(const std::string& label, const std::string& path = "/runs/project/tunnel.OUT") {
    Metadata m;
    m.set("file_path", MetaValue{path});
    m.set("ses_version", MetaValue{label});
    return m;
}

// A one-row table with index Time 60, Segment 101 (and Sub 1 for sub-segment tables).
Table one_row(const std::string& key, Field value) {
    // The index fields come first and the tested value last, and `levels` names the fields that
    // become the index. All tables built here share Time 60 and Segment 101, which lets an SA row
    // match an ST row.
    Record r{Field::number("Time", 60.0), Field::integer("Segment", 101)};
    std::vector<std::string> levels{"Time", "Segment"};
    if (key == "SST" || key == "ST") {
        r.push_back(Field::integer("Sub", 1));
        levels.push_back("Sub");
    }
    r.push_back(std::move(value));
    return table_from_records(key, {r}, levels);
}

// Kind and missing state are compared before any value, so two missing entries count as equal
// whatever is stored beneath them, and a whole-number 3 does not equal a decimal 3.
bool same_value(const Column& a, const Column& b, size_t i) {
    if (a.kind != b.kind || a.missing(i) != b.missing(i)) return false;
    if (a.missing(i)) return true;
    switch (a.kind) {
        case Kind::Int: return a.ints[i] == b.ints[i];
        // Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
        case Kind::Double: return std::memcmp(&a.dbls[i], &b.dbls[i], sizeof(double)) == 0;
        case Kind::Text: return a.texts[i] == b.texts[i];
    }
    return false;
}

// Bit-for-bit equality of two tables: names, levels, columns, kinds and values.
void expect_same_table(const Table& a, const Table& b) {
    // An ASSERT leaves only this function, so the calling test goes on. The checks on names and
    // row counts must come first, because the loops below index `b` with positions taken from `a`.
    ASSERT_EQ(a.name, b.name);
    ASSERT_EQ(a.level_names(), b.level_names()) << a.name;
    ASSERT_EQ(a.column_names(), b.column_names()) << a.name;
    ASSERT_EQ(a.rows(), b.rows()) << a.name;
    auto same_cols = [&](const std::vector<Column>& x, const std::vector<Column>& y) {
        for (size_t c = 0; c < x.size(); ++c)
            for (size_t i = 0; i < x[c].size(); ++i)
                EXPECT_TRUE(same_value(x[c], y[c], i)) << a.name << "." << x[c].name << " row " << i;
    };
    same_cols(a.index, b.index);
    same_cols(a.columns, b.columns);
}

// Tables are paired by position, so a changed table order also counts as a difference.
void expect_same_data(const DataMap& a, const DataMap& b) {
    ASSERT_EQ(a.tables.size(), b.tables.size());
    for (size_t t = 0; t < a.tables.size(); ++t) expect_same_table(a.tables[t], b.tables[t]);
}

// One value of one column through one conversion.
struct ValueCase {
    const char* setting;
    const char* table;
    const char* column;
    // Kind of the column before the conversion; for Int the value of `in` is cast to a whole
    // number.
    Kind kind;
    double in;  // NaN: missing
    double out;
    // Differs from `kind` only where a whole-number column is really converted.
    Kind out_kind;
};

TEST(ConversionTest, ValuesOfOneColumn) {
    // One Fahrenheit degree in Celsius: 33 becomes (33 - 32) / 1.8 = 1 / 1.8, a result with no
    // short decimal form.
    const double F = 1.0 / 1.8;
    const ValueCase cases[] = {
        // factors, IP to SI and back
        {"IP_TO_SI", "SSA", "Airflow", Kind::Double, 100.0, 47.1947, Kind::Double},
        {"SI_TO_IP", "SSA", "Air_Velocity", Kind::Double, 1.0, 1.0 / 0.00508, Kind::Double},
        {"SI_TO_IP", "SSP", "Pressure_Change", Kind::Double, 249.08976, 1.0, Kind::Double},
        {"IP_TO_SI", "SA", "Pressure_Change", Kind::Double, 1.0, 249.08976, Kind::Double},  // any table
        {"IP_TO_SI", "TRA", "Heat_Gen", Kind::Double, 1.0, 3463.123, Kind::Double},  // listed, not derived
        {"IP_TO_SI", "TRA", "Accel", Kind::Double, 1.0, 0.447, Kind::Double},
        {"SI_TO_IP", "TRA", "Location", Kind::Double, 0.3048, 1.0, Kind::Double},
        {"IP_TO_SI", "SST", "Sensible", Kind::Double, -2.0, -2110.112, Kind::Double},
        // temperatures: offset and scale, both ways
        {"IP_TO_SI", "SST", "Air_Temp", Kind::Double, 68.0, 20.0, Kind::Double},
        {"IP_TO_SI", "SST", "Air_Temp", Kind::Double, 32.0, 0.0, Kind::Double},
        {"IP_TO_SI", "SST", "Wall_Temp", Kind::Double, -40.0, -40.0, Kind::Double},
        {"IP_TO_SI", "PER", "T1", Kind::Double, 95.0, 35.0, Kind::Double},
        {"SI_TO_IP", "SST", "Air_Temp", Kind::Double, 20.0, 68.0, Kind::Double},
        {"SI_TO_IP", "HSA", "Morning_Wall_Temp", Kind::Double, 0.0, 32.0, Kind::Double},
        {"SI_TO_IP", "ST", "Average_Dry_Bulb_QV", Kind::Double, -10.0, 14.0, Kind::Double},
        {"IP_TO_SI", "TRA", "Grid_Temp_Accel", Kind::Double, 212.0, 100.0, Kind::Double},
        {"IP_TO_SI", "ST", "Max_Dry_Bulb", Kind::Double, 33.0, F, Kind::Double},
        // missing values stay missing
        {"IP_TO_SI", "SST", "Air_Temp", Kind::Double, kMissing, kMissing, Kind::Double},
        {"SI_TO_IP", "SSA", "Airflow", Kind::Double, kMissing, kMissing, Kind::Double},
        {"IP_TO_SI", "ECS", "EC_Sensible", Kind::Int, kMissing, kMissing, Kind::Double},
        // label-only pairs and equal labels keep their values
        {"IP_TO_SI", "SST", "Humidity", Kind::Double, 0.0123, 0.0123, Kind::Double},
        {"SI_TO_IP", "SA", "Max_Airflow_Time", Kind::Double, 1234.5, 1234.5, Kind::Double},
        {"IP_TO_SI", "TRA", "Motor_Current", Kind::Double, 250.0, 250.0, Kind::Double},
        {"IP_TO_SI", "TRA", "Route_Number", Kind::Int, 3.0, 3.0, Kind::Int},
        {"IP_TO_SI", "TRA", "Auxilaries", Kind::Double, 12.0, 12.0, Kind::Double},
        {"SI_TO_IP", "TES", "From_Third_Rail", Kind::Double, 7.5, 7.5, Kind::Double},
        // whole-number columns that convert become decimal, keeping their fractions
        {"IP_TO_SI", "ECS", "EC_Sensible", Kind::Int, 1000.0, 293.0711, Kind::Double},
        {"SI_TO_IP", "ECS", "EC_Requirement_Total", Kind::Int, -1.0, -1.0 / 0.2930711, Kind::Double},
        // columns the catalogue does not list, by exact name
        {"IP_TO_SI", "SST", "air_temp", Kind::Double, 68.0, 68.0, Kind::Double},
        {"IP_TO_SI", "SSA", "Extra_Column", Kind::Double, 5.0, 5.0, Kind::Double},
        {"SI_TO_IP", "SSA", "Time_Sum", Kind::Int, 9.0, 9.0, Kind::Int},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.table + "." + c.column + " " + std::to_string(c.in));
        // The NaN test comes first because casting NaN to an integer is undefined in C++.
        Field f = std::isnan(c.in) ? Field::missing(c.column, c.kind)
                  : c.kind == Kind::Int ? Field::integer(c.column, int64_t(c.in))
                                        : Field::number(c.column, c.in);
        DataMap data;
        data.put(c.table, one_row(c.table, f));
        // The first two letters of the setting are the source system, so IP_TO_SI starts from the
        // label IP. With any other label the conversion would be refused and the values would stay
        // as they were.
        Metadata m = meta(std::string(c.setting).substr(0, 2));
        convert_output_units(c.setting, data, m, nullptr);
        const Table& t = *data.find(c.table);
        const Column& col = *t.col(c.column);
        // The kind follows the column and not the value: a missing whole number in EC_Sensible
        // still ends as a decimal column.
        EXPECT_EQ(col.kind, c.out_kind);
        EXPECT_EQ(col.size(), 1u);
        // Missing is checked separately because NaN is not near anything, itself included. For
        // numbers the tolerance is 1e-9 up to a size of 1 and relative above that, so 3463.123 may
        // be off by about 3.5e-6.
        if (std::isnan(c.out))
            EXPECT_TRUE(col.missing(0));
        else
            EXPECT_NEAR(col.number(0), c.out, 1e-9 * std::max(1.0, std::abs(c.out)));
        // index levels are never touched
        EXPECT_EQ(t.level("Time")->number(0), 60.0);
        // Segment also has a catalogue entry, with # in both systems, and must stay a whole number
        // because rows are matched by it.
        EXPECT_EQ(t.level("Segment")->kind, Kind::Int);
        EXPECT_EQ(t.level("Segment")->int_at(0), 101);
    }
}

TEST(ConversionTest, TextColumnsAndIndexLevelsAreKept) {
    // Airflow is given as text although the catalogue has a factor for it, next to Air_Velocity as
    // a number, so one call shows both treatments side by side.
    Table t = table_from_records(
        "SSA",
        {{Field::number("Time", 60.0), Field::integer("Segment", 101), Field::text("ID", "60.0_101"),
          Field::text("Title", "PORTAL"), Field::text("Airflow", "12.5"), Field::number("Air_Velocity", 100.0)}},
        {"Time", "Segment"});
    DataMap data;
    data.put("SSA", t);
    Metadata m = meta("IP");
    convert_output_units("IP_TO_SI", data, m, nullptr);
    const Table& out = *data.find("SSA");
    EXPECT_EQ(out.col("ID")->text_at(0), "60.0_101");
    EXPECT_EQ(out.col("Title")->text_at(0), "PORTAL");
    EXPECT_EQ(out.col("Airflow")->kind, Kind::Text);  // a text is never taken for a number
    EXPECT_EQ(out.col("Airflow")->text_at(0), "12.5");
    // 100 fpm times 0.00508 is 0.508 m/s, which proves that the conversion ran and that the text
    // columns were not kept merely because nothing happened.
    EXPECT_NEAR(out.col("Air_Velocity")->dbl_at(0), 0.508, 1e-12);
    EXPECT_EQ(out.column_names(), t.column_names());
}

// The zero-airflow rule on the ST averages, matched to SA by Time and Segment.
struct ZeroCase {
    const char* setting;
    bool st_first;          // ST before SA in the map (as a store may give them back)
    // The two airflows are given together or not at all, since the row is built whenever the
    // positive one is present and then reads both.
    std::optional<double> pos_airflow, neg_airflow;  // SA row; nothing: no SA row for the segment
    // Temperatures in the source system, given to all three sub-segments alike.
    double pos_temp, neg_temp, qv_temp;
    double pos_out, neg_out, qv_out;
};

TEST(ConversionTest, ZeroAirflowRuleOnAverageTemperatures) {
    // In the first row the positive average becomes (68 - 32) / 1.8 = 20. The negative one would
    // become 10, but its airflow is 0, so 0 is expected. The third average becomes 15 and ignores
    // the airflows. The zero is a zero in the target unit. A missing temperature stays missing
    // even with zero airflow, and without a matching SA row the positive and negative averages
    // become missing while the third still converts.
    const ZeroCase cases[] = {
        {"IP_TO_SI", false, 10.0, 0.0, 68.0, 50.0, 59.0, 20.0, 0.0, 15.0},
        {"IP_TO_SI", true, 10.0, 0.0, 68.0, 50.0, 59.0, 20.0, 0.0, 15.0},
        {"IP_TO_SI", false, 0.0, -4.0, 14.0, 14.0, 14.0, 0.0, -10.0, -10.0},  // 0, not -10 or -17.8
        {"SI_TO_IP", false, 0.0, 0.0, 20.0, 20.0, 20.0, 0.0, 0.0, 68.0},      // 0, not 32
        {"SI_TO_IP", true, 2.0, -2.0, 20.0, kMissing, 20.0, 68.0, kMissing, 68.0},
        {"SI_TO_IP", false, 0.0, 0.0, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing},
        {"SI_TO_IP", false, kMissing, 0.0, 20.0, 20.0, 20.0, 68.0, 0.0, 68.0},  // missing airflow is not 0
        {"IP_TO_SI", false, std::nullopt, std::nullopt, 68.0, 68.0, 68.0, kMissing, kMissing, 20.0},
    };
    for (const ZeroCase& c : cases) {
        // -999 appears in the trace for an airflow that was not given.
        SCOPED_TRACE(std::string(c.setting) + (c.st_first ? " ST first" : " SA first") + " pos " +
                     std::to_string(c.pos_airflow.value_or(-999)) + " neg " +
                     std::to_string(c.neg_airflow.value_or(-999)));
        std::vector<Record> st_rows;
        // SA has no Sub level, so its one matching row must serve all three ST rows.
        for (int64_t sub : {1, 2, 3})
            st_rows.push_back({Field::number("Time", 1800.0), Field::integer("Segment", 101),
                               Field::integer("Sub", sub), Field::number("Average_Positive_Dry_Bulb", c.pos_temp),
                               Field::number("Average_Negative_Dry_Bulb", c.neg_temp),
                               Field::number("Average_Dry_Bulb_QV", c.qv_temp)});
        Table st = table_from_records("ST", st_rows, {"Time", "Segment", "Sub"});
        // SA holds the segment at another time and another segment at this time, both
        // with non-zero airflows, so that only an exact (Time, Segment) match decides.
        std::vector<Record> sa_rows = {
            {Field::number("Time", 900.0), Field::integer("Segment", 101),
             Field::number("Average_Positive_Airflow", 5.0), Field::number("Average_Negative_Airflow", -5.0)},
            {Field::number("Time", 1800.0), Field::integer("Segment", 102),
             Field::number("Average_Positive_Airflow", 5.0), Field::number("Average_Negative_Airflow", -5.0)}};
        if (c.pos_airflow)
            sa_rows.push_back({Field::number("Time", 1800.0), Field::integer("Segment", 101),
                               Field::number("Average_Positive_Airflow", *c.pos_airflow),
                               Field::number("Average_Negative_Airflow", *c.neg_airflow)});
        Table sa = table_from_records("SA", sa_rows, {"Time", "Segment"});
        DataMap data;
        // Only one of the two ST insertions runs. The rows with `st_first` set show that the
        // result does not depend on SA coming first.
        if (c.st_first) data.put("ST", st);
        data.put("SA", sa);
        if (!c.st_first) data.put("ST", st);
        Metadata m = meta(std::string(c.setting).substr(0, 2));
        convert_output_units(c.setting, data, m, nullptr);

        const Table& out = *data.find("ST");
        for (size_t i = 0; i < 3; ++i) {
            // Checks one column in the current row `i`; it captures by reference, so it follows
            // the loop.
            auto check = [&](const char* column, double expected) {
                const Column& col = *out.col(column);
                SCOPED_TRACE(std::string(column) + " sub " + std::to_string(i + 1));
                // A missing result needs its own branch, as a NaN expectation would fail any
                // comparison by distance.
                if (std::isnan(expected)) {
                    EXPECT_TRUE(col.missing(i)) << col.number(i);
                } else {
                    EXPECT_NEAR(col.number(i), expected, 1e-9);
                    // EXPECT_NEAR accepts -0.0 for 0.0, so the sign is tested apart. Multiplying
                    // -10 by 0, for example, would give the negative zero that this rejects.
                    if (expected == 0.0) {
                        EXPECT_FALSE(std::signbit(col.number(i))) << "negative zero";
                    }
                }
            };
            check("Average_Positive_Dry_Bulb", c.pos_out);
            check("Average_Negative_Dry_Bulb", c.neg_out);
            check("Average_Dry_Bulb_QV", c.qv_out);
        }
    }
}

// Calls the rule directly, with no unit conversion around it. The column name leads to its airflow
// partner: Average_Negative_Dry_Bulb is decided by Average_Negative_Airflow.
TEST(ConversionTest, AverageToZeroAloneAndWithoutSa) {
    DataMap data;
    data.put("SA", one_row("SA", Field::number("Average_Negative_Airflow", 0.0)));
    data.put("ST", one_row("ST", Field::number("Average_Negative_Dry_Bulb", 21.5)));
    average_to_zero(data, "ST", "Average_Negative_Dry_Bulb");
    // Exact equality is right here because the 21.5 is replaced by zero, not computed towards it.
    EXPECT_EQ(data.find("ST")->col("Average_Negative_Dry_Bulb")->dbl_at(0), 0.0);

    DataMap no_sa;
    no_sa.put("ST", one_row("ST", Field::number("Average_Positive_Dry_Bulb", 21.5)));
    // Without an SA table the rule cannot be decided, and it reports an Error instead of keeping
    // 21.5.
    EXPECT_THROW(average_to_zero(no_sa, "ST", "Average_Positive_Dry_Bulb"), Error);
}

// A set that cannot be matched fails whole: nothing converted, label kept.
TEST(ConversionTest, FailureLeavesTheSetUnchanged) {
    // The first variant supplies a second SSA table, so SA is absent altogether. The second has
    // SA, but with Max_Airflow in place of the average that the rule reads.
    const std::vector<std::pair<const char*, Table>> variants = {
        {"no SA table", one_row("SSA", Field::number("Airflow", 1.0))},
        {"SA without the airflow column", one_row("SA", Field::number("Max_Airflow", 1.0))},
    };
    for (const auto& [what, other] : variants) {
        SCOPED_TRACE(what);
        DataMap data;
        // This Airflow could be converted without trouble. If the work were done table by table in
        // place, it would already be 47.1947 when ST fails, and the comparison below would show
        // it.
        data.put("SSA", one_row("SSA", Field::number("Airflow", 100.0)));
        data.put(other.name, other);
        data.put("ST", one_row("ST", Field::number("Average_Positive_Dry_Bulb", 68.0)));
        const DataMap before = data;
        Metadata m = meta("IP");
        EXPECT_THROW(convert_output_units("IP_TO_SI", data, m, nullptr), Error);
        expect_same_data(data, before);
        // A label changed ahead of the failure would describe IP values as SI and block another
        // attempt.
        EXPECT_EQ(m.text("ses_version"), "IP");
    }
}

struct LabelCase {
    std::optional<std::string> label;  // nothing: no ses_version entry
    const char* setting;
    const char* label_after;  // nullptr: no entry
    const char* message;      // nullptr: no status line
    // Also the answer expected from conversion_is_possible for the same setting and metadata.
    bool converted;
};

TEST(ConversionTest, UnitsLabelTransitionsAndMessages) {
    const char* refusal = "Cannot convert file tunnel.OUT because it is already in that unit.";
    // Only the exact labels IP and SI, each with the setting that starts from it, lead to a
    // conversion. A label left by an earlier conversion is refused in both directions, and so is a
    // missing one. The same refusal text serves all these cases. A setting that is neither of the
    // two known ones, lower-case ip_to_si included, is passed over without a message.
    const LabelCase cases[] = {
        {"IP", "IP_TO_SI", "SI from IP", "Converting data from tunnel.OUT to SI", true},
        {"SI", "SI_TO_IP", "IP from SI", "Converting data from tunnel.OUT to IP", true},
        {"IP", "SI_TO_IP", "IP", refusal, false},
        {"SI", "IP_TO_SI", "SI", refusal, false},
        {"SI from IP", "IP_TO_SI", "SI from IP", refusal, false},
        {"SI from IP", "SI_TO_IP", "SI from IP", refusal, false},
        {"IP from SI", "IP_TO_SI", "IP from SI", refusal, false},
        {"Unconfirmed", "SI_TO_IP", "Unconfirmed", refusal, false},
        {"ip", "IP_TO_SI", "ip", refusal, false},
        {std::nullopt, "IP_TO_SI", nullptr, refusal, false},
        // no conversion asked for: nothing happens, nothing is reported
        {"IP", "", "IP", nullptr, false},
        {"IP", "ip_to_si", "IP", nullptr, false},
        {"SI", "None", "SI", nullptr, false},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.label.value_or("<none>") + " with '" + c.setting + "'");
        DataMap data;
        data.put("SSA", one_row("SSA", Field::number("Airflow", 10.0)));
        // Built by hand because meta always sets ses_version, and one case needs it absent.
        Metadata m;
        m.set("file_path", MetaValue{std::string("/runs/project/tunnel.OUT")});
        if (c.label) m.set("ses_version", MetaValue{*c.label});
        // Asked before converting, since a successful conversion rewrites the label and the answer
        // would then be no.
        EXPECT_EQ(conversion_is_possible(c.setting, m), c.converted);
        // A new sink for each case keeps the lines of earlier cases out of the comparison.
        CollectingSink sink;
        convert_output_units(c.setting, data, m, &sink);
        if (c.message)
            EXPECT_EQ(sink.lines, std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(sink.lines.empty());
        if (c.label_after)
            EXPECT_EQ(m.text("ses_version"), c.label_after);
        else
            EXPECT_FALSE(m.has("ses_version"));
        // Only a change is checked here: 10 becomes 4.71947 going to SI and about 21.19 going to
        // IP. The exact values are covered by the tests above.
        const double v = data.find("SSA")->col("Airflow")->dbl_at(0);
        if (c.converted)
            EXPECT_NE(v, 10.0);
        else
            EXPECT_EQ(v, 10.0);
    }
}

TEST(ConversionTest, ConvertsOnceOnly) {
    DataMap data;
    data.put("SST", one_row("SST", Field::number("Air_Temp", 68.0)));
    Metadata m = meta("IP");
    convert_output_units("IP_TO_SI", data, m, nullptr);
    // The label is SI from IP after the first call, so all three further calls are refused. If the
    // next one ran, 20 would be taken for Fahrenheit and become about -6.67.
    for (const char* again : {"IP_TO_SI", "SI_TO_IP", "IP_TO_SI"}) convert_output_units(again, data, m, nullptr);
    EXPECT_DOUBLE_EQ(data.find("SST")->col("Air_Temp")->dbl_at(0), 20.0);
    EXPECT_EQ(m.text("ses_version"), "SI from IP");
}

// Metadata tables and maps stay in the units of the output file, even where a column
// shares a catalogued name; only the units label changes.
TEST(ConversionTest, MetadataOtherThanTheLabelIsUntouched) {
    Metadata m = meta("IP");
    m.set("form3_pressure", MetaValue{IntNumMap{{101, 0.25}, {205, -1.5}}});
    m.set("form4_df", MetaValue{table_from_records(
                          "form4_df",
                          {{Field::integer("Segment", 101), Field::integer("Sub", 1),
                            Field::number("sensible_heat_rate", 1000.0), Field::number("latent_heat_rate", 50.0)}},
                          {"Segment", "Sub"})});
    m.set("damper_position", MetaValue{IntTextMap{{301, "OPEN"}}});
    m.set("form_8f_segment", MetaValue{table_from_records(
                                 "form_8f_segment",
                                 {{Field::integer("Route_Number", 1), Field::integer("Segment", -101),
                                   Field::number("Backward", 100.0), Field::number("Forward", 600.0)}},
                                 {"Route_Number", "Segment"})});
    m.set("form9_df", MetaValue{table_from_records(
                          "form9_df", {{Field::integer("train_type", 1), Field::number("train_length", 600.0)}},
                          {"train_type"})});
    // This table would give away a conversion that reached into metadata: 10 would become 4.71947,
    // 68 would become 20 and 5 would become 1.524.
    m.set("catalogued", MetaValue{table_from_records(
                            "catalogued", {{Field::integer("Segment", 1), Field::number("Airflow", 10.0),
                                            Field::number("Air_Temp", 68.0), Field::number("Location", 5.0)}},
                            {"Segment"})});
    const Metadata before = m;
    DataMap data;
    data.put("SSA", one_row("SSA", Field::number("Airflow", 10.0)));
    convert_output_units("IP_TO_SI", data, m, nullptr);

    // Must stop the test on failure, because the loop reads `before` at the same positions.
    ASSERT_EQ(m.entries.size(), before.entries.size());
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const auto& [key, value] = m.entries[i];
        SCOPED_TRACE(key);
        EXPECT_EQ(key, before.entries[i].first);  // same keys, same order
        // The label is the one entry meant to change, and it is checked after the loop.
        if (key == "ses_version") continue;
        const MetaValue& old = before.entries[i].second;
        // Both values must hold the same variant alternative, or std::get below would throw on the
        // old one.
        ASSERT_EQ(value.v.index(), old.v.index());
        if (value.table())
            expect_same_table(*value.table(), *old.table());
        else if (auto* nums = std::get_if<IntNumMap>(&value.v))
            EXPECT_EQ(*nums, std::get<IntNumMap>(old.v));
        else if (auto* texts = std::get_if<IntTextMap>(&value.v))
            EXPECT_EQ(*texts, std::get<IntTextMap>(old.v));
        else
            EXPECT_EQ(m.text(key), before.text(key));
    }
    EXPECT_EQ(m.text("ses_version"), "SI from IP");
}

// A table holding every catalogued column goes to SI and back to IP unchanged, and the
// columns whose labels differ only in text keep their values both ways.
TEST(ConversionTest, EveryCataloguedColumnRoundTrips) {
    Record r{Field::number("Time", 60.0), Field::integer("Segment", 7), Field::integer("Sub", 2)};
    // Each column gets its own value: 1.25, 4.75, 8.25 and so on. All are positive, so none is 0,
    // which a factor leaves alone, or -40, which is the same in both temperature scales. Every
    // column that should change therefore does.
    double v = 1.25;
    for (const ColumnUnits& u : COLUMN_UNITS) {
        // Adding them again as value columns would repeat names already used for the index.
        if (u.name == "Segment" || u.name == "Sub") continue;  // index levels here
        r.push_back(Field::number(std::string(u.name), v));
        v += 3.5;
    }
    // A table key that triggers no zero-airflow rule, so every column is a plain round trip.
    const Table original = table_from_records("ALL", {r}, {"Time", "Segment", "Sub"});
    DataMap data;
    data.put("ALL", original);
    Metadata m = meta("IP");
    convert_output_units("IP_TO_SI", data, m, nullptr);
    for (const Column& c : data.find("ALL")->columns) {
        const double in = original.col(c.name)->dbl_at(0);
        // A column is expected to change exactly when it is a temperature or has a factor. For the
        // others the comparison is exact, so even a rounding difference would fail.
        const bool changes = is_temperature_column(c.name) || column_factor(c.name).has_value();
        EXPECT_EQ(c.dbl_at(0) != in, changes) << c.name;
    }
    // The first conversion left SI from IP, which is refused in both directions, so the label is
    // set to plain SI to allow the way back.
    m.set("ses_version", MetaValue{std::string("SI")});
    convert_output_units("SI_TO_IP", data, m, nullptr);
    for (const Column& c : data.find("ALL")->columns)
        EXPECT_NEAR(c.dbl_at(0), original.col(c.name)->dbl_at(0), 1e-9 * std::abs(c.dbl_at(0))) << c.name;
}

// The conversion gives the same bits and the same status lines under a decimal-comma locale.
TEST(ConversionLocaleTest, SameResultsUnderDecimalCommaLocale) {
    // Builds everything anew on each call, so both runs start from equal input. It covers a
    // factor, a temperature and a whole-number column that turns decimal, and the file name has a
    // comma of its own that must come through unchanged.
    auto run = [] {
        DataMap data;
        data.put("SSA", one_row("SSA", Field::number("Airflow", 123.456)));
        data.put("SST", one_row("SST", Field::number("Air_Temp", 71.3)));
        data.put("ECS", one_row("ECS", Field::integer("EC_Sensible", 98765)));
        Metadata m = meta("IP", "/runs/Tunnel 1,5.OUT");
        CollectingSink sink;
        convert_output_units("IP_TO_SI", data, m, &sink);
        return std::make_tuple(data, m.text("ses_version"), sink.lines);
    };
    // Taken before any locale is touched, as the result to compare with.
    const auto reference = run();

    // With a null name setlocale only reports the current setting. The text is copied because
    // later calls may overwrite the returned buffer.
    const std::string old_c = std::setlocale(LC_ALL, nullptr);
    // A default-constructed std::locale is a copy of the current global one.
    const std::locale old_cpp;
    // Systems spell the same locale differently, so the first name that setlocale accepts is used;
    // a rejected name leaves the locale as it was.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
    const char* used = nullptr;
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n)) {
            used = n;
            break;
        }
    if (!used) GTEST_SKIP() << "no German locale installed";
    try {
        // The C++ library may not know a name that the C library accepted, and the constructor
        // then throws std::runtime_error.
        std::locale::global(std::locale(used));
    } catch (const std::runtime_error&) {
        // The C locale has already been switched by now, and the skip returns at once, so it is
        // put back first.
        std::setlocale(LC_ALL, old_c.c_str());
        GTEST_SKIP() << "C++ locale " << used << " unavailable";
    }
    // Makes sure the comma is really in force; otherwise both runs would use the same format and
    // their agreement would prove nothing.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    const auto comma = run();
    // Setting a named global C++ locale also sets the C locale, so the saved C setting is restored
    // last.
    std::locale::global(old_cpp);
    std::setlocale(LC_ALL, old_c.c_str());

    // The comparison is bit for bit, with no tolerance: the locale may affect how numbers are
    // written or read as text, but not the arithmetic.
    expect_same_data(std::get<0>(comma), std::get<0>(reference));
    EXPECT_EQ(std::get<1>(comma), std::get<1>(reference));
    EXPECT_EQ(std::get<2>(comma), std::get<2>(reference));
}

}  // namespace
}  // namespace qv
