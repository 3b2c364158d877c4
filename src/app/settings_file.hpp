// The start screen's settings file: its window variables, summary options,
// dialog folders and window geometry, kept between starts in one TOML file.
// Read with toml++; written by an emitter of our own that keeps the key order.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ordered_map.hpp"
#include "core/value.hpp"

namespace qv {

// The file's name, used relative to the working directory.
inline constexpr char SETTINGS_FILE_NAME[] = "QV_settings.toml";

// The window variables by name, in the order they are created and saved; each
// holds a text, except "cbo_fire_segment", which holds a boolean.
using WindowVariables = OrderedMap<Value>;

// The window variables with their defaults: the 23 of the start screen's
// controls, then "cbo_charts".
WindowVariables default_variables();

// The summary options as last loaded.
struct SummarySettings {
    bool lookup_fire_data = false;
    bool has_segments = false;  // whether the file gave `segments_2_lookup`
    std::vector<int64_t> segments_2_lookup;
};

// Folder last used by each kind of file dialog. Entries keep their order and
// their TOML value as written, so keys and values this program does not know
// survive a save unchanged.
struct DirectoryCache {
    struct Entry {
        std::string key;
        std::string toml_value;             // the value as TOML text
        std::optional<std::string> folder;  // the value when it is a string
    };
    std::vector<Entry> entries;

    // The folder stored for `kind`, or nothing.
    std::optional<std::string> folder(std::string_view kind) const;
    // Stores `folder` for `kind`, in place, or at the end for a new kind.
    void set_folder(std::string_view kind, const std::string& folder);
};

// A settings file that could not be read or one of whose values could not be used.
struct SettingsFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The results viewer's choices, kept in a table of their own ("viewer") after
// the start screen's: the files last opened, the quantity last drawn (table
// key and column) and the keys last picked ("101", "101-3": key numbers
// joined by "-").
struct ViewerSettings {
    std::vector<std::string> last_files;
    std::string table;
    std::string column;
    std::vector<std::string> keys;

    bool operator==(const ViewerSettings&) const = default;
};

// The name of the viewer's table in the file.
inline constexpr char VIEWER_SECTION[] = "viewer";
// How many files the viewer remembers.
inline constexpr size_t VIEWER_LAST_FILES = 8;

// What the window holds of the file.
struct SettingsState {
    WindowVariables variables = default_variables();
    DirectoryCache directory_cache;
    SummarySettings summary_settings;
    std::string window_geometry;
    // The viewer's table as found in the file; written back as it is.
    std::optional<ViewerSettings> viewer;
};

// Reads the file at `path` into `state`, step by step: the directory cache, the
// summary options, the window variables, then the summary options over the
// variables. Returns false (state untouched) when there is no such file. Throws
// SettingsFileError at the first step that fails; the earlier steps stay applied.
bool load_settings_file(const std::string& path, SettingsState& state);

// The whole document as written: `window_geometry`, then the tables
// `gui_settings`, `summary_settings` and `directory_cache`, then the viewer's
// table when the state has one.
std::string settings_document(const SettingsState& state);

// Writes the document through a temporary file and a rename; throws Error.
// The viewer's table is taken from the file as it is at that moment (when it
// has one), so that a viewer that saved its choices since the state was
// loaded keeps them.
void save_settings_file(const std::string& path, const SettingsState& state);

// The viewer's choices in the file at `path`: empty choices when there is no
// file or no viewer table; a value of the wrong type is ignored (the choices
// are a convenience, never a reason to refuse the file). Throws
// SettingsFileError when the file is no TOML document.
ViewerSettings load_viewer_settings(const std::string& path);

// Writes the viewer's choices into the file at `path`, every other key kept
// as load_settings_file reads it (the defaults when there is no file). Throws
// SettingsFileError, writing nothing, when the file cannot be read.
void save_viewer_settings(const std::string& path, const ViewerSettings& viewer);

// The segment text as whole numbers: trimmed, split at commas, each piece
// trimmed. Empty text gives an empty list; nothing when a piece is no whole number.
std::optional<std::vector<int64_t>> parse_segment_numbers(std::string_view text);

// The numbers joined by ", ".
std::string join_segment_numbers(const std::vector<int64_t>& numbers);

// A TOML basic string: quoted, with backslash, quote and control characters escaped.
std::string toml_quoted(std::string_view text);
// A key as TOML writes it: bare when it can be, quoted otherwise.
std::string toml_key(std::string_view key);

// Window size and position as "WIDTHxHEIGHT+X+Y".
struct Geometry {
    int width = 0, height = 0, x = 0, y = 0;
};
std::string format_geometry(const Geometry& g);
// Nothing when the text is not of that form.
std::optional<Geometry> parse_geometry(std::string_view text);

}  // namespace qv
