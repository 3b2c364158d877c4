// Run metadata record: fixed keys, each holding a text, number, map, table or an empty value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ordered_map.hpp"
#include "core/table.hpp"

namespace qv {

using IntTextMap = std::map<int64_t, std::string>;  // damper_position
using IntNumMap = std::map<int64_t, double>;        // form3_pressure

struct MetaValue {
    // monostate is the empty value.
    std::variant<std::monostate, std::string, double, int64_t, IntTextMap, IntNumMap, Table> v;

    bool is_empty() const { return std::holds_alternative<std::monostate>(v); }
    bool is_table() const { return std::holds_alternative<Table>(v); }
    const Table* table() const { return std::get_if<Table>(&v); }
    Table* table() { return std::get_if<Table>(&v); }
    const std::string* text() const { return std::get_if<std::string>(&v); }
};

struct Metadata : OrderedMap<MetaValue> {  // in the order filled    // Text value or `fallback`.
    std::string text(std::string_view key, std::string fallback = {}) const;
    // Table value or nullptr (also for an empty value).
    const Table* table(std::string_view key) const;
};

// "Partial: SES stopped at t = 300 s" for the results of a run that SES did
// not finish (the metadata's stopped_at_time), else empty. Every output made
// from such results shows it where it shows the run's title.
std::string partial_note(const Metadata& meta);

// The result-table map: tables in the order they were added, each named by its key.
struct DataMap {
    std::vector<Table> tables;

    bool empty() const { return tables.empty(); }
    Table* find(std::string_view key);
    const Table* find(std::string_view key) const;
    // Adds or replaces the table under `key`; the table gets the key as its name.
    void put(std::string_view key, Table t);
    void erase(std::string_view key);
};

}  // namespace qv
