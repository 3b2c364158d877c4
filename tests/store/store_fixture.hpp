// Shared pieces of the result-store tests: a scratch folder, a run with every
// kind of value, and deep comparisons of tables and metadata.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <string>

#include "core/metadata.hpp"
#include "support/scratch_dir.hpp"

namespace qv::test {

namespace fs = std::filesystem;

// Builds one fixed run, its result tables and its metadata, and compares what a store gives back
// with what went in. The column builders feed make_table, so a test can state a whole table in one
// expression. The comparisons work downwards from metadata to table to column to cell and report
// through gtest, except same_value, which returns a bool for its caller to check. A fatal check
// ends only the helper it stands in, so the caller goes on to its next column, table or entry.
inline Column ints(std::string name, std::vector<std::optional<int64_t>> v) {
    Column c(std::move(name), Kind::Int);
    for (auto x : v) x ? c.push_int(*x) : c.push_missing();
    return c;
}

// Takes plain doubles: a missing number is written as NaN, where the other two builders take
// nullopt.
inline Column dbls(std::string name, std::vector<double> v) {
    Column c(std::move(name), Kind::Double);
    for (double x : v) c.push_double(x);
    return c;
}

// A nullopt becomes a missing cell while "" is pushed as a text, so tests can tell the two apart.
inline Column texts(std::string name, std::vector<std::optional<std::string>> v) {
    Column c(std::move(name), Kind::Text);
    for (auto& x : v) x ? c.push_text(*x) : c.push_missing();
    return c;
}

// All columns, index levels included, need the same number of cells, because readers of the table
// walk them row by row.
inline Table make_table(std::string name, std::vector<Column> index, std::vector<Column> columns) {
    Table t;
    t.name = std::move(name);
    t.index = std::move(index);
    t.columns = std::move(columns);
    return t;
}

// Result tables of a small run: decimals, whole numbers and texts in levels and
// columns, every kind of missing value, odd texts, and a table without rows.
inline DataMap sample_data() {
    DataMap d;
    // Time repeats, so only Time and Segment together tell the rows apart: (0.0, 101), (0.0, 102),
    // (12.5, 101).
    d.put("SSA", make_table("SSA", {dbls("Time", {0.0, 0.0, 12.5}), ints("Segment", {101, 102, 101})},
                            {texts("ID", {"0.0_101", "0.0_102", "12.5_101"}),
                             texts("Title", {"Station \xC2\xB0 \"A\"", std::nullopt, ""}),
                             dbls("Airflow", {1.5, NaN, -0.0}), dbls("Air_Velocity", {1e-300, 2.25, 1e300})}));
    // A detour through double would round INT64_MAX, 9223372036854775807, up to
    // 9223372036854775808, so this row shows whether whole numbers stay whole. Speed has no value
    // in either row.
    d.put("TRA", make_table("TRA", {dbls("Time", {60.0, 60.0}), ints("Train_Number", {1, 2})},
                            {ints("Route_Number", {1, std::nullopt}),
                             ints("Train_Type_Number", {INT64_MAX, INT64_MIN + 1}), dbls("Speed", {NaN, NaN})}));
    // Without cells the column kinds are all that is left to compare, and expect_same_column
    // checks them before its loop.
    d.put("SA", make_table("SA", {dbls("Time", {}), ints("Segment", {})}, {dbls("Max_Airflow", {}), texts("Note", {})}));
    d.put("ST", make_table("ST", {texts("statistic", {"count", std::nullopt})},
                           {texts("Long", {std::string(300, 'x'), std::nullopt})}));
    return d;
}

// Run metadata with every kind of value the record holds.
inline Metadata sample_meta(const std::string& file_path) {
    Metadata m;
    m.set("file_path", MetaValue{file_path});
    m.set("file_time", MetaValue{std::string("2024-03-05, 14:07:09")});
    m.set("ses_version", MetaValue{std::string("SI from IP")});
    m.set("form3_pressure", MetaValue{IntNumMap{{5, 120.0}, {-2, 0.5}}});
    m.set("form4_df", MetaValue{make_table("form4_df", {ints("Segment", {5}), ints("Sub", {1})},
                                           {dbls("sensible_heat_rate", {12.0}), dbls("latent_heat_rate", {NaN})})});
    m.set("damper_position", MetaValue{IntTextMap{{3, "OPEN"}, {7, "CLOSED"}}});
    // An empty value, which is not the same as the table without rows below: that one is still a
    // table.
    m.set("form5_fan_data", MetaValue{});
    m.set("jet_fan_data", MetaValue{make_table("jet_fan_data", {ints("segment_ID", {})}, {dbls("segment_type", {})})});
    m.set("form9_df", MetaValue{});
    m.set("run_count", MetaValue{int64_t{-42}});
    // 0.1 has no exact binary form, so it comes back equal only if enough digits or the raw bits
    // are kept.
    m.set("scale", MetaValue{0.1});
    return m;
}

inline const char* kind_text(Kind k) { return k == Kind::Int ? "int" : k == Kind::Double ? "double" : "text"; }

inline void expect_same_column(const Column& a, const Column& b, const std::string& where) {
    SCOPED_TRACE(where + "/" + a.name);
    EXPECT_EQ(a.name, b.name);
    // Compared as words to give a readable failure. The kinds must agree before the switch, which
    // picks the accessor for both columns from the kind of a.
    ASSERT_EQ(kind_text(a.kind), kind_text(b.kind));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a.missing(i), b.missing(i)) << "row " << i;
        // A NaN has to count as missing to be skipped here, since it would fail the equality check
        // below.
        if (a.missing(i)) continue;
        switch (a.kind) {
            case Kind::Int: EXPECT_EQ(a.int_at(i), b.int_at(i)) << "row " << i; break;
            case Kind::Double:
                EXPECT_EQ(a.dbl_at(i), b.dbl_at(i)) << "row " << i;
                // 0.0 == -0.0 holds, so the sign needs its own check.
                EXPECT_EQ(std::signbit(a.dbl_at(i)), std::signbit(b.dbl_at(i))) << "row " << i;
                break;
            case Kind::Text: EXPECT_EQ(a.text_at(i), b.text_at(i)) << "row " << i; break;
        }
    }
}

inline void expect_same_table(const Table& a, const Table& b, bool same_name = true) {
    if (same_name) {
        EXPECT_EQ(a.name, b.name);
    }
    // Equal name lists also mean equal counts, which lets the loops below index b by the sizes of
    // a.
    ASSERT_EQ(a.level_names(), b.level_names()) << a.name;
    ASSERT_EQ(a.column_names(), b.column_names()) << a.name;
    for (size_t i = 0; i < a.index.size(); ++i) expect_same_column(a.index[i], b.index[i], a.name);
    for (size_t i = 0; i < a.columns.size(); ++i) expect_same_column(a.columns[i], b.columns[i], a.name);
}

// Equal non-table metadata values (NaN equals NaN).
inline bool same_value(const MetaValue& a, const MetaValue& b) {
    // Past this point b holds the same alternative as a, so the std::get calls cannot throw.
    if (a.v.index() != b.v.index()) return false;
    const auto eq = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    if (auto* d = std::get_if<double>(&a.v)) return eq(*d, std::get<double>(b.v));
    if (auto* n = std::get_if<IntNumMap>(&a.v)) {
        const auto& m = std::get<IntNumMap>(b.v);
        // The sizes come first because std::equal reads as many entries from m as n has.
        return n->size() == m.size() &&
               std::equal(n->begin(), n->end(), m.begin(),
                          [&](const auto& x, const auto& y) { return x.first == y.first && eq(x.second, y.second); });
    }
    if (auto* s = std::get_if<std::string>(&a.v)) return *s == std::get<std::string>(b.v);
    if (auto* i = std::get_if<int64_t>(&a.v)) return *i == std::get<int64_t>(b.v);
    if (auto* m = std::get_if<IntTextMap>(&a.v)) return *m == std::get<IntTextMap>(b.v);
    return a.is_empty();
}

// Keeps the order of the tables, so comparing the result also checks their order.
inline std::vector<std::string> keys_of(const DataMap& d) {
    std::vector<std::string> k;
    for (const auto& t : d.tables) k.push_back(t.name);
    return k;
}

// Every metadata entry of `want` except file_path is in `got` with the same
// value (metadata tables come back named by their key, whatever name they had).
inline void expect_same_meta(const Metadata& want, const Metadata& got) {
    // Walks `want` only: additional entries in `got` go unreported.
    for (const auto& [key, value] : want.entries) {
        if (key == "file_path") continue;
        SCOPED_TRACE(key);
        const MetaValue* g = got.get(key);
        ASSERT_NE(g, nullptr);
        // Ensures that g->table() is not null when value.table() is not.
        ASSERT_EQ(value.v.index(), g->v.index());
        if (const Table* t = value.table()) {
            expect_same_table(*t, *g->table(), false);
            EXPECT_EQ(g->table()->name, key);
        }
        else EXPECT_TRUE(same_value(value, *g));
    }
}

}  // namespace qv::test
