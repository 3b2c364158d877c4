// The settings file on its own: the ordered emitter read back by toml++, the
// loading steps and their failures, segment texts and window geometry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "app/settings_file.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace qv;
using qv::test::ScratchDir;

// Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
// so the text is on disk before a test loads the file.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A missing name and a value of another type both give the marker text, so a failed lookup shows
// as a plain mismatch and never dereferences a null pointer.
std::string text_of(const SettingsState& s, const std::string& name) {
    const Value* v = s.variables.get(name);
    return v && v->is_text() ? v->text() : std::string("<not text>");
}

// Awkward texts that the emitter must escape so toml++ reads them back unchanged.
const std::vector<std::string> kAwkward = {
    R"(C:\Users\eng\"quoted"\tunnel.OUT)", "line\nbreak\ttab\rreturn", std::string("bell\x01\x1f del\x7f"),
    "Größe € 漢字", "'single' and \"\"\" triple", "trailing backslash\\", "",
};

TEST(SettingsFileEmitter, TomlPlusPlusReadsEveryAwkwardStringBack) {
    for (const auto& text : kAwkward) {
        // Each text becomes the value of a one-key document. An escape that is missing or wrong
        // then shows as a parse failure or as a different string.
        const auto doc = toml::parse("k = " + toml_quoted(text));
        ASSERT_TRUE(doc["k"].is_string()) << text;
        EXPECT_EQ(doc["k"].value<std::string>(), text);
    }
    EXPECT_EQ(toml_key("output_file"), "output_file");
    // Unquoted, the dot would make TOML read a key cbo_visio inside a table self. A blank is not
    // allowed in a bare key at all, while letters and underscores need no quotes.
    EXPECT_EQ(toml_key("self.cbo_visio"), "\"self.cbo_visio\"");
    EXPECT_EQ(toml_key("with blank"), "\"with blank\"");
}

// The order is checked on the emitted text and the types on the parsed document, because a toml++
// table sorts its keys and can't show the order they were written in.
TEST(SettingsFileEmitter, DocumentKeepsTheOrderAndTypesOfEveryKey) {
    SettingsState s;
    s.window_geometry = "600x820+40+30";
    s.variables.set("path_file", Value(kAwkward[0]));
    // The uneven blanks are deliberate input: the text must still give the three-number list that
    // is checked at the end.
    s.variables.set("segment_numbers_str", Value("3, 7 ,12"));
    s.variables.set("cbo_fire_segment", Value(true));
    // Visio goes in before EXE, so the expected list below tells insertion order from alphabetical
    // order.
    s.directory_cache.set_folder("Visio", "/t/v");
    s.directory_cache.set_folder("EXE", "C:\\ses");
    const std::string doc = settings_document(s);

    // The top-level key first, then the tables in order, the 23 quoted keys in table order
    // and the chart box's key after them.
    std::istringstream lines(doc);
    std::vector<std::string> keys;
    // A table header holds no " = ", so find returns npos and substr keeps the whole line. This
    // relies on each entry taking one line, with line breaks inside a text escaped.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) keys.push_back(line.substr(0, line.find(" = ")));
    const std::vector<std::string> expected = {
        "window_geometry", "[gui_settings]", "\"self.cbo_visio\"", "\"self.cbo_excel\"", "\"self.cbo_route\"",
        "\"self.cbo_qv_file\"", "\"self.cbo_summary\"", "\"self.conversion\"", "\"self.cbo_compare\"",
        "\"self.cbo_average\"", "\"self.file_type\"", "\"self.ses\"", "\"self.path_file\"", "\"self.path_files\"",
        "\"self.path_folder\"", "\"self.path_exe\"", "\"self.path_visio\"", "\"self.rbo_time\"", "\"self.user_time\"",
        "\"self.cbo_visio_open_option\"", "\"self.cbo_pdf\"", "\"self.cbo_png\"", "\"self.cbo_svg\"",
        "\"self.cbo_fire_segment\"", "\"self.segment_numbers_str\"", "\"self.cbo_charts\"",
        "\"self.cbo_post_process_partial\"", "[summary_settings]",
        "lookup_fire_data",
        "segments_2_lookup", "[directory_cache]", "Visio", "EXE"};
    EXPECT_EQ(keys, expected);

    const auto parsed = toml::parse(doc);
    EXPECT_EQ(parsed["window_geometry"].value<std::string>(), "600x820+40+30");
    EXPECT_EQ(parsed["gui_settings"]["self.path_file"].value<std::string>(), kAwkward[0]);
    // Not set in this test, so the value is the default that a new SettingsState carries.
    EXPECT_EQ(parsed["gui_settings"]["self.file_type"].value<std::string>(), "output_file");
    EXPECT_EQ(parsed["gui_settings"]["self.cbo_fire_segment"].value<bool>(), true);
    EXPECT_EQ(parsed["summary_settings"]["lookup_fire_data"].value<bool>(), true);
    const auto* segments = parsed["summary_settings"]["segments_2_lookup"].as_array();
    ASSERT_TRUE(segments);
    // Must stop the test on a wrong size, since the element at index 2 is read next.
    ASSERT_EQ(segments->size(), 3u);
    EXPECT_EQ((*segments)[2].value<int64_t>(), 12);
    EXPECT_EQ(parsed["directory_cache"]["EXE"].value<std::string>(), "C:\\ses");
}

// The state goes from a hand-written file into first, is changed and saved over the same file, and
// is then loaded into second. Whatever second lacks was lost in the save or in the load.
TEST(SettingsFile, SaveAndLoadGiveBackEveryVariableAndTheWholeDirectoryCache) {
    ScratchDir dir;
    const std::string path = dir / "QV_settings.toml";
    // A cache from an earlier save, with a key of its own and values of other types.
    write(path,
          "[directory_cache]\nzeta = \"/z\"\nEXE = \"/bin\"\nfuture_kind = { depth = 2, names = [\"a\", \"b\"] }\n"
          "output_file = 1.5\n");
    SettingsState first;
    // Loading before the changes brings the foreign cache entries into first, with their places
    // and their values of other types.
    ASSERT_TRUE(load_settings_file(path, first));
    int n = 0;
    // The name at the end keeps the values distinct once the texts start over, and shows a value
    // stored under the wrong key. It also keeps the last, empty text from being stored as an empty
    // string, which loading would replace with the default.
    for (auto& [name, value] : first.variables.entries)
        value = name == "cbo_fire_segment" ? Value(true) : Value(kAwkward[size_t(n++) % kAwkward.size()] + name);
    // Has to follow the loop, which has just put a text that is no number list into this variable.
    first.variables.set("segment_numbers_str", Value("3, 7 ,12"));
    first.window_geometry = "700x900+-8+12";
    // EXE is already in the cache and must keep its place with the new folder, while H5_file is
    // new and goes to the end.
    first.directory_cache.set_folder("EXE", "/opt/ses");
    first.directory_cache.set_folder("H5_file", "C:\\runs\\");
    save_settings_file(path, first);

    SettingsState second;
    ASSERT_TRUE(load_settings_file(path, second));
    for (const auto& [name, value] : first.variables.entries) {
        // Saved as "3, 7 ,12" but read back with even blanks, so a comparison with the saved text
        // would fail. The check after the loop covers it.
        if (name == "segment_numbers_str") continue;
        if (name == "cbo_fire_segment") {
            // The type check comes first because std::get throws when the variant holds another
            // type.
            EXPECT_TRUE(second.variables.get(name)->is_bool() && std::get<bool>(second.variables.get(name)->v));
        } else {
            EXPECT_EQ(text_of(second, name), value.text()) << name;
        }
    }
    EXPECT_EQ(text_of(second, "segment_numbers_str"), "3, 7, 12");  // the parsed list replaces the text
    EXPECT_EQ(second.window_geometry, "700x900+-8+12");
    std::vector<std::string> order, values;
    // An entry's toml_value is TOML source, not a decoded value, which lets an inline table or a
    // float pass through without the cache knowing its type.
    for (const auto& e : second.directory_cache.entries) {
        order.push_back(e.key);
        values.push_back(e.toml_value);
    }
    // Sorted by key, EXE would come first and zeta last. Here zeta leads, as it did in the
    // hand-written file.
    EXPECT_EQ(order, (std::vector<std::string>{"zeta", "EXE", "future_kind", "output_file", "H5_file"}));
    EXPECT_EQ(values[2], "{ depth = 2, names = [\"a\", \"b\"] }");
    EXPECT_EQ(values[3], "1.5");
    EXPECT_EQ(second.directory_cache.folder("EXE"), "/opt/ses");
    EXPECT_EQ(second.directory_cache.folder("H5_file"), "C:\\runs\\");
    // The entry is still in the cache as 1.5, but a value that is no text gives no folder.
    EXPECT_FALSE(second.directory_cache.folder("output_file"));
}

// The gui_settings values count first and the summary table, where there is one, overrides them.
// For "5, x" with an empty segments_2_lookup the text ends up empty; without the summary table "5,
// x" stays.
TEST(SettingsFile, LoadingRulesOfTheSummaryOverTheVariables) {
    ScratchDir dir;
    const std::string path = dir / "QV_settings.toml";
    // Here file is the input, and fire, segment_text and charts are what the variables must hold
    // after loading it.
    struct Case {
        const char* name;
        std::string file;
        bool fire;
        std::string segment_text;
        std::string charts = "";  // files written before the chart box leave it unticked
    };
    const std::vector<Case> cases = {
        {"fire data over an unticked box",
         "[gui_settings]\n\"self.cbo_fire_segment\" = false\n[summary_settings]\nlookup_fire_data = true\n", true, ""},
        {"an invalid segment text was saved as an empty list",
         "[gui_settings]\n\"self.segment_numbers_str\" = \"5, x\"\n[summary_settings]\nsegments_2_lookup = []\n", false,
         ""},
        {"no summary table keeps the variables",
         "[gui_settings]\n\"self.segment_numbers_str\" = \"5, x\"\n\"self.cbo_fire_segment\" = true\n", true, "5, x"},
        {"an empty string keeps the default, unknown keys are ignored",
         "[gui_settings]\n\"self.ses\" = \"\"\n\"self.unknown\" = \"x\"\nother = 1\n", false, ""},
        {"the chart box", "[gui_settings]\n\"self.cbo_charts\" = \"Charts\"\n", false, "", "Charts"},
    };
    for (const auto& c : cases) {
        write(path, c.file);
        // A new state for each case, so that keys a file leaves out show their defaults and not
        // values of the case before.
        SettingsState s;
        ASSERT_TRUE(load_settings_file(path, s)) << c.name;
        EXPECT_EQ(std::get<bool>(s.variables.get("cbo_fire_segment")->v), c.fire) << c.name;
        EXPECT_EQ(text_of(s, "segment_numbers_str"), c.segment_text) << c.name;
        // Holds for each case: one file gives ses an empty string, which doesn't replace the
        // default, and the others don't mention it.
        EXPECT_EQ(text_of(s, "ses"), "File") << c.name;
        EXPECT_EQ(text_of(s, "cbo_charts"), c.charts) << c.name;
    }

    // The saved form of an invalid segment text: the text stays, the list is empty.
    SettingsState invalid;
    invalid.variables.set("segment_numbers_str", Value("5, x"));
    const auto doc = toml::parse(settings_document(invalid));
    EXPECT_EQ(doc["gui_settings"]["self.segment_numbers_str"].value<std::string>(), "5, x");
    // Loading this document again would clear the text too, as the second case above shows,
    // because the empty list overrides "5, x".
    EXPECT_EQ(doc["summary_settings"]["segments_2_lookup"].as_array()->size(), 0u);
    // With no folder remembered the table is still written, just without entries.
    EXPECT_TRUE(doc["directory_cache"].is_table());
}

// Loading works directly on the state it is given, so a failure part of the way leaves that state
// partly filled. A caller that needs all or nothing has to load into a state of its own.
TEST(SettingsFile, FailuresStopAtTheStepThatFailsAndKeepWhatCameBefore) {
    ScratchDir dir;
    const std::string path = dir / "QV_settings.toml";
    SettingsState none;
    // A file that doesn't exist is reported by the return value, not by an exception.
    EXPECT_FALSE(load_settings_file(dir / "absent.toml", none));

    // The missing bracket breaks the parse before any value is applied, so ses must remain "File"
    // and not become "Files".
    write(path, "[gui_settings\n\"self.ses\" = \"Files\"\n");
    SettingsState damaged;
    // Caught by hand instead of with EXPECT_THROW because the message is examined: it has to name
    // the line of the damage.
    try {
        load_settings_file(path, damaged);
        FAIL() << "a damaged file must fail";
    } catch (const SettingsFileError& e) {
        EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
    }
    EXPECT_EQ(text_of(damaged, "ses"), "File");

    // A text is refused for a variable that holds a boolean, though the reverse, a number for a
    // text variable, is accepted further down.
    write(path, "[directory_cache]\nEXE = \"/bin\"\n[gui_settings]\n\"self.cbo_fire_segment\" = \"yes\"\n");
    SettingsState wrong_type;
    EXPECT_THROW(load_settings_file(path, wrong_type), SettingsFileError);
    EXPECT_EQ(wrong_type.directory_cache.folder("EXE"), "/bin");  // the step before stays applied

    // A number where a text is expected is taken in its text form.
    write(path, "[gui_settings]\n\"self.user_time\" = 120\n");
    SettingsState number;
    load_settings_file(path, number);
    EXPECT_EQ(text_of(number, "user_time"), "120");
}

TEST(SettingsFile, SegmentTexts) {
    using List = std::vector<int64_t>;
    // nullopt means the text is invalid, an empty list that it names no segment, so the blank
    // texts are valid. Blanks around a number and a sign are accepted; an empty item, as in "3,,4"
    // or after a final comma, spoils the whole text.
    const std::vector<std::pair<std::string, std::optional<List>>> cases = {
        {"3, 7 ,12", List{3, 7, 12}}, {"3, x", std::nullopt}, {"", List{}},          {"   ", List{}},
        {"3,,4", std::nullopt},        {"+5, -2", List{5, -2}}, {"1.5", std::nullopt}, {"3,", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_segment_numbers(text), expected) << text;
    // The same form that a loaded segment list gets in the variable's text.
    EXPECT_EQ(join_segment_numbers({3, 7, 12}), "3, 7, 12");
}

TEST(SettingsFile, WindowGeometryText) {
    const auto g = parse_geometry("600x820+40+30");
    ASSERT_TRUE(g);
    EXPECT_EQ(format_geometry(*g), "600x820+40+30");
    // The plus sign is the separator and stays in front of a negative offset, so "+-10" means -10.
    const auto negative = parse_geometry("600x820+-10+-5");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->x, -10);
    EXPECT_EQ(negative->y, -5);
    // In turn: nothing at all, no offsets, one offset, a zero width, a size that is no number, and
    // text left over at the end.
    for (const char* bad : {"", "600x820", "600x820+1", "0x10+1+1", "axb+1+1", "600x820+1+1junk"})
        EXPECT_FALSE(parse_geometry(bad)) << bad;
}

}  // namespace

namespace {

// Python's own TOML reader, which keeps the file's key order, reads what we write.
TEST(SettingsFileEmitter, PythonReadsTheDocumentInOrder) {
    ScratchDir dir;
    SettingsState s;
    s.window_geometry = "550x790+0+0";
    s.variables.set("path_files", Value(kAwkward[0] + "; " + kAwkward[3]));
    s.variables.set("user_time", Value(kAwkward[2]));
    s.variables.set("segment_numbers_str", Value("4,5"));
    // Added before EXE, against alphabetical order, so sorting anywhere on the way would show in
    // the cache check.
    s.directory_cache.set_folder("output_file", kAwkward[1]);
    s.directory_cache.set_folder("EXE", "/opt/ses");
    save_settings_file(dir / "QV_settings.toml", s);

    // Python's dict and json.dumps both keep insertion order, so the JSON carries the order of the
    // TOML file. tomllib.load accepts only a file opened in binary mode.
    const std::string script =
        "import json, sys, tomllib\n"
        "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), ensure_ascii=False))\n";
    const std::string out = dir / "out.json";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto options = tool_command({"/usr/bin/python3", "-c", script, dir / "QV_settings.toml"});
    options.std_out = StdStream::from(fd);
    const auto result = run_process(options, Seconds(60));
    ::close(fd);
    ASSERT_TRUE(result.succeeded()) << result.describe();
    // The plain nlohmann::json type sorts object keys, which would hide the order under test.
    const auto doc = nlohmann::ordered_json::parse(read_file(out));

    std::vector<std::string> top, gui, cache;
    for (const auto& [k, v] : doc.items()) top.push_back(k);
    for (const auto& [k, v] : doc["gui_settings"].items()) gui.push_back(k);
    for (const auto& [k, v] : doc["directory_cache"].items()) cache.push_back(k);
    // window_geometry has to lead: TOML assigns a key that follows a table header to that table.
    EXPECT_EQ(top, (std::vector<std::string>{"window_geometry", "gui_settings", "summary_settings", "directory_cache"}));
    std::vector<std::string> expected_gui;
    // Built from the defaults, so this list follows when a variable is added, unlike the one
    // spelled out in the document test above.
    for (const auto& [name, v] : default_variables().entries) expected_gui.push_back("self." + name);
    EXPECT_EQ(gui, expected_gui);
    EXPECT_EQ(cache, (std::vector<std::string>{"output_file", "EXE"}));
    EXPECT_EQ(doc["gui_settings"]["self.path_files"], kAwkward[0] + "; " + kAwkward[3]);
    EXPECT_EQ(doc["gui_settings"]["self.user_time"], kAwkward[2]);
    EXPECT_EQ(doc["gui_settings"]["self.cbo_fire_segment"], false);
    EXPECT_EQ(doc["summary_settings"]["segments_2_lookup"], nlohmann::ordered_json::array({4, 5}));
    EXPECT_EQ(doc["directory_cache"]["output_file"], kAwkward[1]);
}

}  // namespace

namespace {

// Gives an empty string when the file can't be opened.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The viewer's table comes after the start screen's and never changes them:
// a start screen that saves keeps the choices a viewer saved since it loaded.
TEST(SettingsFile, ViewerChoicesLiveInATableOfTheirOwn) {
    ScratchDir dir;
    const std::string path = dir.file("QV_settings.toml");
    EXPECT_EQ(load_viewer_settings(path), ViewerSettings{});  // no file
    SettingsState start;
    start.directory_cache.set_folder("Output", "/runs");
    start.variables.set("path_file", Value("tunnel.OUT"));
    save_settings_file(path, start);
    const std::string before = file_text(path);
    EXPECT_EQ(before.find("[viewer]"), std::string::npos);
    EXPECT_EQ(load_viewer_settings(path), ViewerSettings{});  // no table

    ViewerSettings v;
    // The quotes in the second name make the saved list depend on escaping.
    v.last_files = {"/runs/a.h5", "/runs/b \"x\".h5"};
    v.table = "SST";
    v.column = "Air_Temp";
    v.keys = {"101-2", "7"};
    save_viewer_settings(path, v);
    const std::string after = file_text(path);
    EXPECT_EQ(after.substr(0, before.size()), before);  // the specified keys as they were
    EXPECT_EQ(load_viewer_settings(path), v);
    // Read with toml++ directly, so the table and key names in the file are checked apart from
    // load_viewer_settings.
    EXPECT_EQ(toml::parse_file(path)["viewer"]["keys"][0].value_or(std::string()), "101-2");

    // The start screen saves the state it loaded before the viewer wrote: the viewer's table stays.
    start.variables.set("path_file", Value("other.OUT"));
    // start holds no viewer data, so the save has to take that table from the file on disk.
    save_settings_file(path, start);
    EXPECT_EQ(load_viewer_settings(path), v);
    SettingsState reread;
    ASSERT_TRUE(load_settings_file(path, reread));
    EXPECT_EQ(reread.variables.get("path_file")->text(), "other.OUT");

    // Values of the wrong type are left out, not refused.
    write_file_atomically(path, "[viewer]\nlast_files = [\"a.h5\", 3]\ntable = 4\nkeys = \"x\"\n");
    // The number 3 drops out of the list and "a.h5" stays. A number for table and a text for keys
    // leave those two empty.
    const ViewerSettings odd = load_viewer_settings(path);
    EXPECT_EQ(odd.last_files, std::vector<std::string>{"a.h5"});
    EXPECT_EQ(odd.table, "");
    EXPECT_TRUE(odd.keys.empty());
    // A file that does not read is never overwritten by the viewer.
    write_file_atomically(path, "window_geometry = [");
    // The array is never closed, so the text can't be parsed and the rest of the file couldn't be
    // carried over. The save must throw before it writes.
    EXPECT_THROW(save_viewer_settings(path, v), SettingsFileError);
    EXPECT_EQ(file_text(path), "window_geometry = [");
}
