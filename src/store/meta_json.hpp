// JSON text of the run metadata values that are not tables: the `metadata`
// attribute of a result store.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/metadata.hpp"

namespace qv::store {

// A JSON string literal of `s`. Bytes that are not valid UTF-8 are taken as
// Latin-1 characters so that the result is always valid JSON.
std::string json_quote(std::string_view s);
// A JSON number: the shortest exact decimal form with a point or an exponent;
// NaN, Infinity and -Infinity for the values JSON lacks (as Python writes them).
std::string json_decimal(double v);

// `{"3": "OPEN", "7": "CLOSED"}`: ", " between items, ": " after keys.
std::string map_json(const IntTextMap& m);
std::string map_json(const IntNumMap& m);

// The attribute map of every metadata entry that is not a table, as one JSON
// object in record order: texts as strings, whole numbers and decimals as
// numbers, empty values as null, maps as strings holding their own JSON text.
std::string attribute_map_json(const Metadata& meta);
// Whether the attribute map of `meta` holds any entry.
bool has_attribute_entries(const Metadata& meta);

// Decodes the attribute map written by attribute_map_json. Texts that begin
// with "{" or "[" are parsed as JSON; the maps of damper_position and
// form3_pressure come back with whole-number keys; other texts stay texts.
// Throws Error when the text is not a JSON object.
std::vector<std::pair<std::string, MetaValue>> parse_attribute_map(std::string_view text);

}  // namespace qv::store
