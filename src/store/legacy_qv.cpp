/*
 * Turns result tables and their metadata into gzip-compressed JSON and back. Writing goes from
 * each column to a JSON object, from there to tables and metadata entries, then through one text
 * dump into the compressor. Reading unpacks under size limits, parses, and rebuilds the same
 * structures while checking kinds, lengths and keys. The functions share no state, but the writers
 * and readers come in pairs that must agree on names and on the spelling of missing and infinite
 * values.
 */
#include "store/legacy_qv.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"

namespace qv::store {
namespace {

using Json = nlohmann::ordered_json;

// Rounds down to whole units, so 1.5 MiB is reported as "1 MiB".
std::string mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// Unpacks in 64 KiB steps and tests the limits after each one, so a small input that expands
// hugely is stopped at most one buffer past the limit, not after filling memory.
std::string inflate_qv(std::string_view bytes, const InflateLimits& limits) {
    z_stream zs{};
    // 15 selects the largest window; adding 32 makes zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) throw Error("cannot start decompression");
    // Releases zlib's state on every way out, including the throws inside the loop.
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = uInt(std::min<size_t>(bytes.size(), UINT32_MAX));
    std::string out;
    char buf[1 << 16];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw Error("not a gzip-compressed file (" + std::string(zs.msg ? zs.msg : "damaged compressed data") + ")");
        out.append(buf, sizeof buf - zs.avail_out);
        if (out.size() > limits.max_bytes)
            throw Error("the content unpacks to more than the limit of " + mib(limits.max_bytes));
        // Compares against the input consumed so far, and only once the output exceeds ratio_from,
        // so short, highly repetitive content passes. With max_ratio 100, 5,000,000 bytes of
        // output need at least 50,000 bytes of input. Dividing the output instead of multiplying
        // the input avoids overflow.
        if (out.size() > limits.ratio_from && out.size() / limits.max_ratio > zs.total_in)
            throw Error("the content unpacks to more than " + std::to_string(limits.max_ratio) +
                        " times its compressed size, the limit beyond " + mib(limits.ratio_from));
        // Room left in the buffer means zlib had nothing more to give, so with the input used up
        // the stream is cut short. A completely full buffer proves nothing, since output may still
        // be pending, and the loop goes round again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) throw Error("the compressed data ends early");
    }
    return out;
}

namespace {

std::string gzip(std::string_view text) {
    z_stream zs{};
    // Adding 16 to the window size asks for a gzip header and trailer instead of zlib's.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("cannot start compression");
    // deflateBound gives the worst-case size for these settings, which lets a single deflate call
    // with Z_FINISH complete. It has to follow deflateInit2, and the surplus is trimmed by the
    // resize below.
    std::string out(deflateBound(&zs, uLong(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw Error("compression failed");
    out.resize(zs.total_out);
    return out;
}

// These words are part of the stored format; kind_of must accept each of them.
const char* kind_name(Kind k) { return k == Kind::Int ? "int" : k == Kind::Double ? "double" : "text"; }

Kind kind_of(const std::string& s) {
    if (s == "int") return Kind::Int;
    if (s == "double") return Kind::Double;
    if (s == "text") return Kind::Text;
    throw Error("unknown column kind '" + s + "'");
}

// JSON has no NaN or infinity, and the library would dump both as null. Infinities are therefore
// spelled as strings, leaving null to mean NaN; double_of reverses this.
Json double_json(double v) {
    if (std::isnan(v)) return nullptr;
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return v;
}

double double_of(const Json& j) {
    if (j.is_null()) return NaN;
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "Infinity") return HUGE_VAL;
        if (s == "-Infinity") return -HUGE_VAL;
        throw Error("'" + s + "' is not a number");
    }
    return j.get<double>();
}

// Missing whole numbers and texts become null. Doubles need no missing test because double_json
// already maps NaN to null.
Json column_json(const Column& c) {
    Json values = Json::array();
    for (size_t i = 0; i < c.size(); ++i) {
        switch (c.kind) {
            case Kind::Int: values.push_back(c.missing(i) ? Json(nullptr) : Json(c.ints[i])); break;
            case Kind::Double: values.push_back(double_json(c.dbls[i])); break;
            case Kind::Text: values.push_back(c.missing(i) ? Json(nullptr) : Json(c.texts[i])); break;
        }
    }
    return Json{{"name", c.name}, {"kind", kind_name(c.kind)}, {"values", std::move(values)}};
}

Column column_of(const Json& j) {
    Column c(j.at("name").get<std::string>(), kind_of(j.at("kind").get<std::string>()));
    const Json& values = j.at("values");
    c.reserve(values.size());
    for (const Json& v : values) {
        // Doubles are handled before the null test because double_of accepts null itself, as well
        // as the infinity strings.
        if (c.kind == Kind::Double) c.push_double(double_of(v));
        else if (v.is_null()) c.push_missing();
        else if (c.kind == Kind::Int) c.push_int(v.get<int64_t>());
        else c.push_text(v.get<std::string>());
    }
    return c;
}

Json table_json(const Table& t) {
    Json index = Json::array(), columns = Json::array();
    for (const auto& c : t.index) index.push_back(column_json(c));
    for (const auto& c : t.columns) columns.push_back(column_json(c));
    return Json{{"index", std::move(index)}, {"columns", std::move(columns)}};
}

// The JSON of a table holds no name, so the caller passes the key it was stored under.
Table table_of(const std::string& name, const Json& j) {
    Table t;
    t.name = name;
    for (const Json& c : j.at("index")) t.index.push_back(column_of(c));
    for (const Json& c : j.at("columns")) t.columns.push_back(column_of(c));
    const size_t n = t.rows();
    // Index levels and columns must all have as many entries as the table has rows; otherwise
    // access by row number could run past the end of a shorter one.
    for (const auto* part : {&t.index, &t.columns})
        for (const auto& c : *part)
            if (c.size() != n) throw Error("table " + name + ": column " + c.name + " has a different length");
    return t;
}

// Wraps the value in an object whose single key names its kind, so that meta_of can tell an int
// from a double or a text from a table.
Json meta_json(const MetaValue& value) {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return Json{{"empty", nullptr}};
            else if constexpr (std::is_same_v<T, std::string>) return Json{{"text", x}};
            else if constexpr (std::is_same_v<T, double>) return Json{{"double", double_json(x)}};
            else if constexpr (std::is_same_v<T, int64_t>) return Json{{"int", x}};
            else if constexpr (std::is_same_v<T, IntTextMap>) {
                Json m = Json::object();
                // JSON object keys are strings, so whole-number keys are written as text and
                // parsed again by key_of.
                for (const auto& [k, v] : x) m[format_int(k)] = v;
                return Json{{"int_text_map", std::move(m)}};
            } else if constexpr (std::is_same_v<T, IntNumMap>) {
                Json m = Json::object();
                for (const auto& [k, v] : x) m[format_int(k)] = double_json(v);
                return Json{{"int_num_map", std::move(m)}};
            } else {
                // Takes whatever alternative is left, which must be a Table; a new kind of value
                // needs its own branch above and one in meta_of.
                return Json{{"table", table_json(x)}};
            }
        },
        value.v);
}

int64_t key_of(const std::string& k) {
    const auto v = parse_int(k);
    if (!v) throw Error("map key '" + k + "' is not a whole number");
    return *v;
}

MetaValue meta_of(const std::string& key, const Json& j) {
    if (!j.is_object() || j.size() != 1) throw Error("metadata entry " + key + " is not a one-kind object");
    const auto first = j.begin();
    const std::string& kind = first.key();
    const Json& v = first.value();
    MetaValue out;
    // Nothing to read: the result keeps its default-constructed value.
    if (kind == "empty") {
    } else if (kind == "text") {
        out.v = v.get<std::string>();
    } else if (kind == "double") {
        out.v = double_of(v);
    } else if (kind == "int") {
        out.v = v.get<int64_t>();
    } else if (kind == "int_text_map") {
        IntTextMap m;
        for (const auto& [k, x] : v.items()) m[key_of(k)] = x.get<std::string>();
        out.v = std::move(m);
    } else if (kind == "int_num_map") {
        IntNumMap m;
        for (const auto& [k, x] : v.items()) m[key_of(k)] = double_of(x);
        out.v = std::move(m);
    } else if (kind == "table") {
        // A table in the metadata takes the entry's key as its name, whatever name it had when
        // written.
        out.v = table_of(key, v);
    } else {
        throw Error("metadata entry " + key + " has the unknown kind '" + kind + "'");
    }
    return out;
}

}  // namespace

std::pair<DataMap, Metadata> decode_qv(std::string_view bytes) {
    const std::string text = inflate_qv(bytes);
    try {
        const Json root = Json::parse(text);
        if (!root.is_object() || !root.contains("data") || !root.contains("output_meta_data"))
            throw Error("the record lacks its data and output_meta_data entries");
        DataMap data;
        for (const auto& [key, t] : root.at("data").items()) data.put(key, table_of(key, t));
        Metadata meta;
        for (const auto& [key, v] : root.at("output_meta_data").items()) meta.set(key, meta_of(key, v));
        return {std::move(data), std::move(meta)};
    } catch (const Error&) {
        // Errors raised here already have a fitting message and pass unchanged. This handler must
        // stay ahead of the general one, which turns the JSON library's parse, type and
        // missing-key exceptions into Error.
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("damaged content (") + e.what() + ")");
    }
}

std::string encode_qv(const DataMap& data, const Metadata& output_meta_data) {
    Json d = Json::object(), m = Json::object();
    // Tables are keyed by name, so of two with the same name the later one replaces the earlier.
    // The ordered JSON type keeps the insertion order in the output.
    for (const auto& t : data.tables) d[t.name] = table_json(t);
    for (const auto& [key, value] : output_meta_data.entries) m[key] = meta_json(value);
    const Json root{{"format", "quenvale-results"}, {"version", 1}, {"data", std::move(d)},
                    {"output_meta_data", std::move(m)}};
    // Writes compact JSON. Bytes that are not valid UTF-8 become the replacement character instead
    // of making dump throw, so such texts do not read back identically.
    return gzip(root.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::pair<DataMap, Metadata> read_qv_file(const std::string& path) {
    try {
        // No file larger than the content limit can unpack within it.
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        // When the size cannot be determined the check is skipped, and the limits in inflate_qv
        // still apply to whatever is read.
        if (!ec && size > InflateLimits{}.max_bytes)
            throw Error("the file is larger than the limit of " + mib(InflateLimits{}.max_bytes));
        return decode_qv(read_file(path));
    } catch (const Error& e) {
        throw Error("Failed to read legacy file " + path + ": " + e.what());
    }
}

void write_qv_file(const std::string& path, const DataMap& data, const Metadata& output_meta_data) {
    // The content is fully encoded before the write function is called, so a failure while
    // encoding leaves an existing file untouched.
    write_file_atomically(path, encode_qv(data, output_meta_data));
}

}  // namespace qv::store
