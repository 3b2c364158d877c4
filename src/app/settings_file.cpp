/*
 * Turns the start screen's state into a TOML document and back. A load parses the file with toml++
 * and fills one SettingsState in a fixed order: dialog folders, summary options, window variables.
 * The summary options are then laid over the variables, so they must be in the state by then. A
 * save builds the whole text by hand from that state, where folder values are already held as TOML
 * text. The results viewer shares the file through its own table, so either side's save first
 * reads the part it doesn't own and writes it back.
 */
#include "app/settings_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <locale>
#include <sstream>

#include <toml++/toml.h>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace qv {

namespace {

// The one variable that holds a boolean. Loading refuses any other type for it except an empty
// string, and saving repeats it as `lookup_fire_data`.
constexpr char FIRE_SEGMENT[] = "cbo_fire_segment";
// Free text in the window, saved a second time as the number array `segments_2_lookup`, which
// replaces this text at the next load.
constexpr char SEGMENT_TEXT[] = "segment_numbers_str";
constexpr char KEY_PREFIX[] = "self.";

// A key of `gui_settings`: "self." and the variable's name.
std::string gui_key(const std::string& name) { return KEY_PREFIX + name; }

// Shortest text of a TOML float that reads back to the same value.
std::string toml_float(double d) {
    // NaN and the infinities are answered here in TOML's own words, because what to_chars prints
    // for a NaN can differ between libraries.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the buffer can't run out and r.ec needs no test.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    // 100.0 comes out of to_chars as "100", which TOML would read back as an integer; it becomes
    // "100.0". A text such as "1e+30" is a float already and stays.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// Any TOML value as text: scalars as written, arrays and tables inline.
std::string toml_value(const toml::node& node) {
    if (const auto* s = node.as_string()) return toml_quoted(s->get());
    if (const auto* i = node.as_integer()) return std::to_string(i->get());
    if (const auto* f = node.as_floating_point()) return toml_float(f->get());
    if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
    if (const auto* a = node.as_array()) {
        std::string out = "[";
        // `out` starts with the bracket, so a size above 1 means an item came before and a comma
        // is due. Nested arrays and tables recurse.
        for (const auto& item : *a) out += (out.size() > 1 ? ", " : "") + toml_value(item);
        return out + "]";
    }
    if (const auto* t = node.as_table()) {
        std::string out;
        // An empty `out` marks the first entry and so picks the brace over the comma. Entries
        // follow toml++'s key order, not the file's: {b = 1, a = 2} becomes "{ a = 2, b = 1 }".
        for (const auto& [k, v] : *t) out += (out.empty() ? "{ " : ", ") + toml_key(k.str()) + " = " + toml_value(v);
        return out.empty() ? "{}" : out + " }";
    }
    // Dates and times: toml++ prints them in TOML form.
    std::ostringstream os;
    // A new stream takes the global locale; the classic one keeps that setting out of the saved
    // text.
    os.imbue(std::locale::classic());
    if (const auto* d = node.as_date()) os << d->get();
    if (const auto* t = node.as_time()) os << t->get();
    if (const auto* dt = node.as_date_time()) os << dt->get();
    return os.str();
}

// Where a node stands in its file, for keeping the file's order of keys.
std::pair<uint64_t, uint64_t> position(const toml::node& node) {
    // Pairs compare by line first, then column, so the entries of an inline table, which share a
    // line, still sort correctly.
    return {node.source().begin.line, node.source().begin.column};
}

// The entries of a table in the order the file gave them (toml++ sorts them).
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table) {
    std::vector<std::pair<std::string, const toml::node*>> out;
    // The pointers lead into `table`, which must outlive the returned list.
    for (const auto& [k, v] : table) out.emplace_back(std::string(k.str()), &v);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return position(*a.second) < position(*b.second); });
    return out;
}

// A whole number as Python's int() reads a trimmed piece: optional sign, digits.
std::optional<int64_t> whole_number(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '+') return std::nullopt;
    int64_t n = 0;
    const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // from_chars stops at the first character it can't use, so the end test is what rejects "12a".
    // A number beyond 64 bits fails through r.ec.
    if (r.ec != std::errc() || r.ptr != piece.data() + piece.size()) return std::nullopt;
    return n;
}

// A signed whole number as an int, or nothing.
std::optional<int> geometry_number(std::string_view text) {
    int n = 0;
    if (text.empty()) return std::nullopt;
    // A leading minus is accepted but a plus or a space is not, so parse_geometry strips the plus
    // before it calls. Values outside int give nothing.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return n;
}

// Loading step 1: the folders of the file dialogs, every entry kept as written.
void load_directory_cache(const toml::table& doc, SettingsState& state) {
    // Cleared before the table is looked up, so a file without one empties the cache instead of
    // leaving the folders of an earlier load.
    state.directory_cache = {};
    const auto* table = doc.get_as<toml::table>("directory_cache");
    if (!table) {
        if (doc.contains("directory_cache")) throw SettingsFileError("'directory_cache' is not a table");
        return;
    }
    for (const auto& [key, node] : in_file_order(*table)) {
        // A value that isn't a string keeps its TOML text for the next save but has no folder to
        // offer a dialog.
        DirectoryCache::Entry entry{key, toml_value(*node), std::nullopt};
        if (const auto* s = node->as_string()) entry.folder = s->get();
        state.directory_cache.entries.push_back(std::move(entry));
    }
}

// Loading step 2: the summary options.
void load_summary_settings(const toml::table& doc, SettingsState& state) {
    const auto* table = doc.get_as<toml::table>("summary_settings");
    if (!table) {
        if (doc.contains("summary_settings")) throw SettingsFileError("'summary_settings' is not a table");
        return;
    }
    // Filled apart from the state and moved in at the end: a bad value throws with the old options
    // still in place, and a key the table lacks gets its default.
    SummarySettings summary;
    if (const auto* fire = table->get("lookup_fire_data")) {
        const auto* b = fire->as_boolean();
        if (!b) throw SettingsFileError("'lookup_fire_data' must be true or false");
        summary.lookup_fire_data = b->get();
    }
    if (const auto* segments = table->get("segments_2_lookup")) {
        const auto* list = segments->as_array();
        if (!list) throw SettingsFileError("'segments_2_lookup' must be an array of whole numbers");
        for (const auto& item : *list) {
            const auto* n = item.as_integer();
            if (!n) throw SettingsFileError("'segments_2_lookup' must be an array of whole numbers");
            summary.segments_2_lookup.push_back(n->get());
        }
        // Set for an empty array too. `[]` in the file therefore clears the segment text at load,
        // while a missing key leaves the text alone.
        summary.has_segments = true;
    }
    state.summary_settings = std::move(summary);
}

// Loading step 3: the window variables; empty strings and unknown keys leave the defaults.
// A list of strings of the viewer's table; the strings of a list that has other values too.
std::vector<std::string> string_list(const toml::table& table, std::string_view key) {
    std::vector<std::string> out;
    if (const auto* list = table.get_as<toml::array>(key))
        for (const auto& item : *list)
            if (const auto* s = item.as_string()) out.push_back(s->get());
    return out;
}

// The viewer's table of a document, if it has one.
std::optional<ViewerSettings> viewer_table(const toml::table& doc) {
    // get_as gives null for a missing key and for a wrong type alike, so a `viewer` that is no
    // table counts as absent, not as an error.
    const auto* table = doc.get_as<toml::table>(VIEWER_SECTION);
    if (!table) return std::nullopt;
    ViewerSettings v;
    v.last_files = string_list(*table, "last_files");
    // Cuts from the back, so the first 8 names in the file's order stay.
    if (v.last_files.size() > VIEWER_LAST_FILES) v.last_files.resize(VIEWER_LAST_FILES);
    if (const auto* s = table->get_as<std::string>("table")) v.table = s->get();
    if (const auto* s = table->get_as<std::string>("column")) v.column = s->get();
    v.keys = string_list(*table, "keys");
    return v;
}

// Parses the document at `path`.
toml::table parse_settings(const std::string& path) {
    try {
        // toml++'s error becomes a SettingsFileError with its place in the text, so callers have
        // one type to catch; save_settings_file relies on that to replace a broken file.
        return toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        throw SettingsFileError(std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
                                std::to_string(at.column) + ")");
    }
}

// A TOML array of strings.
std::string string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + toml_quoted(items[i]);
    return out + "]";
}

// Fills variables that already exist in the state, in file order. A throw halfway leaves those set
// before it changed.
void load_variables(const toml::table& doc, SettingsState& state) {
    const auto* table = doc.get_as<toml::table>("gui_settings");
    if (!table) {
        if (doc.contains("gui_settings")) throw SettingsFileError("'gui_settings' is not a table");
        return;
    }
    for (const auto& [key, node] : in_file_order(*table)) {
        // Tested ahead of the type checks, so an empty string passes even for the boolean variable
        // and leaves its current value.
        if (const auto* s = node->as_string(); s && s->get().empty()) continue;
        if (!key.starts_with(KEY_PREFIX)) continue;
        // "self.cbo_pdf" becomes "cbo_pdf".
        const std::string name = key.substr(std::string_view(KEY_PREFIX).size());
        // A name the state lacks is ignored and so is absent from the next save; a new variable
        // has to be added to default_variables to be read at all.
        Value* variable = state.variables.get(name);
        if (!variable) continue;
        if (name == FIRE_SEGMENT) {
            const auto* b = node->as_boolean();
            if (!b) throw SettingsFileError("'" + key + "' must be true or false");
            *variable = Value(b->get());
        } else if (const auto* s = node->as_string()) {
            *variable = Value(std::string(s->get()));
        } else {
            *variable = Value(toml_value(*node));
        }
    }
}

}  // namespace

// The order of the set calls is the order of the keys in the saved file, and the names set here
// are the ones a load will accept.
WindowVariables default_variables() {
    WindowVariables v;
    for (const char* name : {"cbo_visio", "cbo_excel", "cbo_route", "cbo_qv_file", "cbo_summary", "conversion",
                             "cbo_compare", "cbo_average"})
        v.set(name, Value(std::string()));
    v.set("file_type", Value("output_file"));
    v.set("ses", Value("File"));
    for (const char* name : {"path_file", "path_files", "path_folder", "path_exe", "path_visio"})
        v.set(name, Value(std::string()));
    v.set("rbo_time", Value("end"));
    for (const char* name : {"user_time", "cbo_visio_open_option", "cbo_pdf", "cbo_png", "cbo_svg"})
        v.set(name, Value(std::string()));
    v.set(FIRE_SEGMENT, Value(false));
    // settings_document reads this variable without a null test, so a state to be saved must
    // contain it.
    v.set(SEGMENT_TEXT, Value(std::string()));
    // Beyond the 23: the chart workbook's box, saved after them (older files lack it: unticked).
    v.set("cbo_charts", Value(std::string()));
    // Whether an SES run stopped by a simulation error still has its partial report read.
    v.set("cbo_post_process_partial", Value(std::string()));
    return v;
}

// The first entry with the key decides, even when its value is no string and the answer is
// nothing.
std::optional<std::string> DirectoryCache::folder(std::string_view kind) const {
    for (const auto& e : entries)
        if (e.key == kind) return e.folder;
    return std::nullopt;
}

// Both forms of the value change together: saving writes the TOML text, while folder() reads the
// plain one.
void DirectoryCache::set_folder(std::string_view kind, const std::string& path) {
    for (auto& e : entries)
        if (e.key == kind) {
            e.toml_value = toml_quoted(path);
            e.folder = path;
            return;
        }
    entries.push_back({std::string(kind), toml_quoted(path), path});
}

bool load_settings_file(const std::string& path, SettingsState& state) {
    std::error_code ec;
    // With an error code this doesn't throw; a folder, or a path that can't be examined, counts as
    // no file.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    // Tested before parsing, so an oversized file is not read into memory. When the size can't be
    // had, the parse goes ahead.
    if (!ec && size > MAX_SETTINGS_BYTES) throw SettingsFileError(settings_limit_text("the file"));
    const toml::table doc = parse_settings(path);
    load_directory_cache(doc, state);
    load_summary_settings(doc, state);
    load_variables(doc, state);
    // Carries over true alone. When `lookup_fire_data` is false, the value just read from
    // `gui_settings` stands.
    if (state.summary_settings.lookup_fire_data) state.variables.set(FIRE_SEGMENT, Value(true));
    if (state.summary_settings.has_segments)
        state.variables.set(SEGMENT_TEXT, Value(join_segment_numbers(state.summary_settings.segments_2_lookup)));
    if (const auto* geometry = doc.get("window_geometry")) {
        const auto* s = geometry->as_string();
        if (!s) throw SettingsFileError("'window_geometry' must be a string");
        state.window_geometry = s->get();
    }
    // Assigned even when the file has no such table, which drops viewer choices held from an
    // earlier load.
    state.viewer = viewer_table(doc);
    return true;
}

std::string settings_document(const SettingsState& state) {
    // The geometry has to come before the first table heading; after `[gui_settings]` TOML would
    // count it as a key of that table.
    std::string out = "window_geometry = " + toml_quoted(state.window_geometry) + "\n\n[gui_settings]\n";
    for (const auto& [name, value] : state.variables.entries) {
        out += toml_key(gui_key(name)) + " = ";
        if (value.is_bool()) {
            out += std::get<bool>(value.v) ? "true" : "false";
        } else {
            // A value that is neither boolean nor text is saved as an empty string, which the next
            // load skips.
            out += toml_quoted(value.is_text() ? value.text() : std::string());
        }
        out += '\n';
    }
    // Text that is no list of whole numbers gives nothing here and is written as `[]`. "1,2" is
    // saved as [1, 2] and loads again as "1, 2".
    const auto segments = parse_segment_numbers(state.variables.get(SEGMENT_TEXT)->is_text()
                                                    ? state.variables.get(SEGMENT_TEXT)->text()
                                                    : std::string());
    const Value* fire = state.variables.get(FIRE_SEGMENT);
    out += "\n[summary_settings]\nlookup_fire_data = ";
    out += fire && fire->is_bool() && std::get<bool>(fire->v) ? "true" : "false";
    out += "\nsegments_2_lookup = [" + (segments ? join_segment_numbers(*segments) : std::string()) + "]\n";
    out += "\n[directory_cache]\n";
    // The value is TOML already; quoting it here would turn a number or an array into a string.
    for (const auto& e : state.directory_cache.entries) out += toml_key(e.key) + " = " + e.toml_value + '\n';
    if (state.viewer) {
        const ViewerSettings& v = *state.viewer;
        out += "\n[" + std::string(VIEWER_SECTION) + "]\nlast_files = " + string_array(v.last_files) +
               "\ntable = " + toml_quoted(v.table) + "\ncolumn = " + toml_quoted(v.column) +
               "\nkeys = " + string_array(v.keys) + "\n";
    }
    return out;
}

void save_settings_file(const std::string& path, const SettingsState& state) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        write_file_atomically(path, settings_document(state));
        return;
    }
    // Works on a copy because the caller's state is const and its viewer choices may be older than
    // the file's.
    SettingsState kept = state;
    try {
        if (auto now = viewer_table(parse_settings(path))) kept.viewer = std::move(now);
    } catch (const SettingsFileError&) {
        // A file that no longer reads is replaced by the state, as before.
    }
    write_file_atomically(path, settings_document(kept));
}

ViewerSettings load_viewer_settings(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    return viewer_table(parse_settings(path)).value_or(ViewerSettings{});
}

void save_viewer_settings(const std::string& path, const ViewerSettings& viewer) {
    SettingsState state;
    // Without a file this returns false and the defaults are written along with the choices. A
    // throw leaves before the write, so the file keeps its content.
    load_settings_file(path, state);
    state.viewer = viewer;
    write_file_atomically(path, settings_document(state));
}

std::optional<std::vector<int64_t>> parse_segment_numbers(std::string_view text) {
    std::vector<int64_t> out;
    text = trim(text);
    // Tested here because the loop below refuses an empty piece: "1,,2" and "1, 2," both give
    // nothing.
    if (text.empty()) return out;
    while (true) {
        const size_t comma = text.find(',');
        // Without a comma, substr takes the whole rest, and the loop ends after this piece.
        const auto n = whole_number(trim(text.substr(0, comma)));
        if (!n) return std::nullopt;
        out.push_back(*n);
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

std::string join_segment_numbers(const std::vector<int64_t>& numbers) {
    std::string out;
    for (const int64_t n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

std::string toml_quoted(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed, which would make UTF-8 bytes negative and send them into the control
        // character branch.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0xF];
                } else {
                    out += c;  // UTF-8 bytes stay as they are
                }
        }
    }
    return out + "\"";
}

std::string toml_key(std::string_view key) {
    // An empty key can't be bare and comes out as "". The dot in "self.cbo_pdf" also forces
    // quotes; bare, it would mean a nested table.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? std::string(key) : toml_quoted(key);
}

std::string format_geometry(const Geometry& g) {
    // A negative position keeps its own sign after the plus, so x = -5 gives "800x600+-5+10",
    // which parse_geometry accepts.
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

std::optional<Geometry> parse_geometry(std::string_view text) {
    // WIDTHxHEIGHT, then each position as "+" and a signed number, or "-" and a number.
    const size_t x_mark = text.find('x');
    if (x_mark == std::string_view::npos) return std::nullopt;
    const size_t first_sign = text.find_first_of("+-", x_mark);
    if (first_sign == std::string_view::npos) return std::nullopt;
    // In "800x600+-5+10" the first position starts with two signs. Skipping both makes the search
    // stop at the plus before 10, not at the minus of -5.
    const size_t second_sign = text.find_first_of("+-", first_sign + (text.substr(first_sign, 2) == "+-" ? 2 : 1));
    if (second_sign == std::string_view::npos) return std::nullopt;
    const auto position_value = [](std::string_view p) -> std::optional<int> {
        if (p.starts_with("+")) p.remove_prefix(1);
        return geometry_number(p);
    };
    const auto w = geometry_number(text.substr(0, x_mark));
    const auto h = geometry_number(text.substr(x_mark + 1, first_sign - x_mark - 1));
    const auto x = position_value(text.substr(first_sign, second_sign - first_sign));
    const auto y = position_value(text.substr(second_sign));
    // Positions may be negative, but a zero or negative size is refused.
    if (!w || !h || !x || !y || *w <= 0 || *h <= 0) return std::nullopt;
    return Geometry{*w, *h, *x, *y};
}

}  // namespace qv
