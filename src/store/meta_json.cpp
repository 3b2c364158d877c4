/*
 * Turns the metadata entries of a run that are not tables into one JSON text and back. On the way
 * out, attribute_map_json walks the entries in order and uses json_quote, json_decimal and
 * map_json for the values. On the way in, parse_attribute_map hands the text to parse_lenient,
 * which swaps bare NaN and infinity tokens for marker strings, and decode_value then rebuilds each
 * value. Both decode_value and int_keyed_map ask special_number about a value before they treat it
 * as text, because a marker is itself a string.
 */
#include "store/meta_json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"

namespace qv::store {
namespace {

using Json = nlohmann::ordered_json;

// Stand-ins for the number tokens that JSON lacks, as parsed strings.
const std::string kNaNMark = std::string(1, '\0') + "qv:NaN";
// The NUL is joined on separately because a string built from a plain literal would end at it. The
// marks must equal the escaped forms that parse_lenient inserts, or special_number would not
// recognise them.
const std::string kInfMark = std::string(1, '\0') + "qv:Infinity";
const std::string kNegInfMark = std::string(1, '\0') + "qv:-Infinity";

void append_escape(std::string& out, unsigned code) {
    static const char* hex = "0123456789abcdef";
    out += "\\u00";
    out += hex[(code >> 4) & 0xF];
    out += hex[code & 0xF];
}

// Accepts NaN, Infinity and -Infinity outside strings by turning them into
// marker strings, then parses with the standard parser.
Json parse_lenient(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            s += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string and a NaN later in that text is left alone.
            if (c == '\\' && i + 1 < text.size()) {
                s += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            s += c;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("NaN")) {
            s += "\"\\u0000qv:NaN\"";
            // The loop's own ++i takes the third character of the token; the two branches below
            // step one short in the same way.
            i += 2;
        } else if (rest.starts_with("Infinity")) {
            s += "\"\\u0000qv:Infinity\"";
            i += 7;
        } else if (rest.starts_with("-Infinity")) {
            s += "\"\\u0000qv:-Infinity\"";
            i += 8;
        } else {
            s += c;
        }
    }
    return Json::parse(s);
}

// A marker string's number, if it is one.
std::optional<double> special_number(const Json& j) {
    if (!j.is_string()) return std::nullopt;
    const auto& s = j.get_ref<const std::string&>();
    if (s == kNaNMark) return NaN;
    if (s == kInfMark) return HUGE_VAL;
    if (s == kNegInfMark) return -HUGE_VAL;
    return std::nullopt;
}

// The map of damper_position / form3_pressure from its JSON text, if the text
// holds an object with whole-number keys and values all texts or all numbers.
std::optional<MetaValue> int_keyed_map(const std::string& key, const std::string& text) {
    Json j;
    try {
        j = parse_lenient(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    IntTextMap texts;
    IntNumMap nums;
    bool all_text = true, all_num = true;
    for (const auto& [k, v] : j.items()) {
        // One key that is not a whole number rejects the whole text, and decode_value then keeps
        // it as a plain string.
        const auto ik = parse_int(k);
        if (!ik) return std::nullopt;
        if (const auto sp = special_number(v)) {
            all_text = false;
            nums[*ik] = *sp;
        } else if (v.is_string()) {
            all_num = false;
            texts[*ik] = v.get<std::string>();
        } else if (v.is_number()) {
            all_text = false;
            nums[*ik] = v.get<double>();
        } else if (v.is_null()) {
            // A null counts as a number, so {"1": 2.5, "2": null} becomes a number map with NaN at
            // 2, while a null beside a text makes the map mixed.
            all_text = false;
            nums[*ik] = NaN;
        } else {
            return std::nullopt;
        }
    }
    MetaValue out;
    // With no items both flags are still true, so the key has to decide the map type.
    if (j.empty()) {
        if (key == meta_key::DAMPER_POSITION) out.v = IntTextMap{};
        else out.v = IntNumMap{};
    } else if (all_text) {
        out.v = std::move(texts);
    } else if (all_num) {
        out.v = std::move(nums);
    } else {
        // Mixed values fit neither map type: {"1": "OPEN", "2": 3} clears both flags.
        return std::nullopt;
    }
    return out;
}

MetaValue decode_value(const std::string& key, const Json& j) {
    MetaValue out;
    if (const auto sp = special_number(j)) {
        out.v = *sp;
    } else if (j.is_null()) {
        // empty value
    } else if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        // A text starting with "[" gets as far as int_keyed_map but is refused there as not an
        // object, so it stays text. A map stored under another key also comes back as its JSON
        // text.
        if ((key == meta_key::DAMPER_POSITION || key == meta_key::FORM3_PRESSURE) && !s.empty() && (s[0] == '{' || s[0] == '[')) {
            if (auto m = int_keyed_map(key, s)) return std::move(*m);
        }
        out.v = s;
    } else if (j.is_number_integer()) {
        // A whole number above INT64_MAX would not fit int64_t, so 9223372036854775808 is kept as
        // a double.
        if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX)) out.v = j.get<double>();
        else out.v = j.get<int64_t>();
    } else if (j.is_number_float()) {
        out.v = j.get<double>();
    } else {
        // What is left are booleans, arrays and objects, kept as their compact JSON text: true
        // becomes the text "true".
        out.v = j.dump();
    }
    return out;
}

}  // namespace

std::string json_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            append_escape(out, c);
            ++i;
            continue;
        }
        // A length of 0 marks a byte that starts no valid sequence; only that byte is escaped, and
        // the scan resumes at the next one.
        const size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            append_escape(out, c);  // a stray byte, read as Latin-1
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out += '"';
    return out;
}

std::string json_decimal(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return format_decimal(v);
}

std::string map_json(const IntTextMap& m) {
    std::string out = "{";
    for (const auto& [k, v] : m) {
        // Only the opening brace is in `out` before the first item, so a size above 1 means a
        // separator is due.
        if (out.size() > 1) out += ", ";
        out += json_quote(format_int(k)) + ": " + json_quote(v);
    }
    return out + "}";
}

std::string map_json(const IntNumMap& m) {
    std::string out = "{";
    for (const auto& [k, v] : m) {
        if (out.size() > 1) out += ", ";
        out += json_quote(format_int(k)) + ": " + json_decimal(v);
    }
    return out + "}";
}

// An entry with an empty value counts too, since it is written as null. save_h5_file uses this to
// refuse a run that has such entries but no SSA table to carry them.
bool has_attribute_entries(const Metadata& meta) {
    for (const auto& [key, value] : meta.entries)
        if (!value.is_table()) return true;
    return false;
}

std::string attribute_map_json(const Metadata& meta) {
    std::string out = "{";
    for (const auto& [key, value] : meta.entries) {
        if (value.is_table()) continue;
        // Tests the text rather than a position, because skipped tables must not leave a stray
        // comma.
        if (out.size() > 1) out += ", ";
        out += json_quote(key) + ": ";
        // Maps are encoded twice: map_json gives {"3": "OPEN"}, and json_quote makes that a
        // string, which decode_value later receives as text and parses again.
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>) out += "null";
                else if constexpr (std::is_same_v<T, std::string>) out += json_quote(x);
                else if constexpr (std::is_same_v<T, double>) out += json_decimal(x);
                else if constexpr (std::is_same_v<T, int64_t>) out += format_int(x);
                else if constexpr (std::is_same_v<T, IntTextMap> || std::is_same_v<T, IntNumMap>)
                    out += json_quote(map_json(x));
            },
            value.v);
    }
    return out + "}";
}

std::vector<std::pair<std::string, MetaValue>> parse_attribute_map(std::string_view text) {
    Json j;
    try {
        j = parse_lenient(text);
    } catch (const std::exception& e) {
        throw Error(std::string("the metadata text is not valid JSON: ") + e.what());
    }
    if (!j.is_object()) throw Error("the metadata text is not a JSON object");
    std::vector<std::pair<std::string, MetaValue>> out;
    // The ordered JSON type keeps the keys in the order of the text, so the entries come back in
    // the order they were written.
    for (const auto& [key, value] : j.items()) out.emplace_back(key, decode_value(key, value));
    return out;
}

}  // namespace qv::store
