/*
 * Turns a parsed settings literal into a typed run record and back, and checks whether a record
 * can be run. read_run_record walks the entries once, fills the record and sorts what it finds
 * wrong into unknown names, malformed values and warnings, leaving the decision to its caller.
 * command_line_problems and start_screen_check then look at the record itself: files, template,
 * executable and restart plan. The name lists near the top serve both the lookups and the "did you
 * mean" hints, and two of them also fix the numbers of enum values.
 */
#include "app/record_reading.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "app/restart_order.hpp"
#include "app/stages.hpp"
#include "core/keys.hpp"
#include "core/numfmt.hpp"

namespace qv {

// A key listed here that has no branch in read_run_record, such as setting::NEW_VISIO, goes into
// the record's extra settings without a warning.
const std::vector<std::string>& settings_keys() {
    static const std::vector<std::string> keys{
        setting::FILE_TYPE,      setting::FILES,        setting::OUTPUT,          setting::CONVERSION,
        setting::SES_EXE,        setting::VISIO_TEMPLATE, setting::SIMTIME,       setting::NEW_VISIO,
        setting::FELDANE_PATH,   setting::ITERATION_PATH, setting::SES_VERSION,   setting::SUMMARY_SEGMENTS,
        setting::SUMMARY_FIRE,   setting::SUMMARY_TIME,   setting::WORKERS,         setting::POST_PROCESS_PARTIAL,
    };
    return keys;
}

// The order is part of the meaning: file_type_named casts a name's position straight to FileType,
// so this list and the enum must change together.
const std::vector<std::string>& file_type_names() {
    static const std::vector<std::string> names{"output_file", "input_file", "H5_file", "feldane", "iteration"};
    return names;
}

namespace {

// Positions become Conversion values in read_run_record, so the order must match that enum. The
// empty name at 0 is what a None setting selects.
const std::vector<std::string>& conversion_names() {
    static const std::vector<std::string> names{"", "IP_TO_SI", "SI_TO_IP"};
    return names;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII; hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Counts the single-letter insertions, deletions and replacements that turn `a` into `b`, keeping
// one row of the table instead of all. After pass i, row[j] is the distance between the first i
// letters of `a` and the first j of `b`; "routes" to "route" gives 1.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value is saved before it is overwritten, because the next column needs it as
            // its diagonal neighbour.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "Unknown output 'Routes'; did you mean 'Route'?", or the list of known names when none is near.
std::string unknown_line(const char* what, const std::string& name, const std::vector<std::string>& known) {
    std::string line = std::string("Unknown ") + what + " '" + name + "'";
    if (const auto near = nearest_known(name, known)) return line + "; did you mean '" + *near + "'?";
    line += "; known: ";
    bool first = true;
    for (const auto& k : known) {
        // The empty conversion name is valid but would show as '' in the list.
        if (k.empty()) continue;
        line += (first ? "'" : ", '") + k + "'";
        first = false;
    }
    return line;
}

// A whole number held as an integer or as a decimal without a fraction.
std::optional<int64_t> whole_number(const Value& v) {
    if (v.is_int()) return std::get<int64_t>(v.v);
    // Below 9e15 a double still holds each whole number exactly and the cast to int64_t cannot
    // overflow. 7.0 gives 7, while 7.5, infinity and NaN give nothing.
    if (v.is_double() && std::isfinite(v.number()) && std::trunc(v.number()) == v.number() &&
        std::fabs(v.number()) < 9e15)
        return int64_t(v.number());
    return std::nullopt;
}

// A time in seconds written as a number or as the text of one.
std::optional<double> time_value(const Value& v) {
    if (v.is_number()) return v.number();
    if (v.is_text()) return parse_double(v.text());
    return std::nullopt;
}

// A bad item is reported and skipped, and the rest of the list is still read. The order of first
// mention is kept.
void read_outputs(const Value& value, RecordReading& r) {
    if (!value.is_list()) {
        r.malformed.push_back("'output' must be a list");
        return;
    }
    for (const Value& item : value.list()) {
        if (!item.is_text()) {
            r.malformed.push_back("'output' must hold texts only");
            continue;
        }
        std::string name = item.text();
        if (name.empty()) continue;
        if (name == "qv_file") name = "H5_file";  // the command line's other name for the store
        const auto& known = known_outputs();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            r.unknown.push_back(unknown_line("output", name, known));
            continue;
        }
        // Checked after the renaming above, so a list with both "qv_file" and "H5_file" asks for
        // the store once.
        if (!r.record.has(name)) r.record.outputs.push_back(name);
    }
}

void read_segments(const Value& value, RecordReading& r) {
    std::vector<int64_t> numbers;
    // A single value counts as a list of one, so 5 reads as [5]; None reads as an empty list.
    const ValueList items = value.is_list() ? value.list() : value.is_none() ? ValueList{} : ValueList{value};
    for (const Value& item : items) {
        const auto n = whole_number(item);
        if (!n) {
            r.malformed.push_back("segments_2_lookup must be a list of whole numbers");
            return;
        }
        numbers.push_back(*n);
    }
    // Stored after the whole list has passed: one bad item leaves the record's segments as they
    // were, not half filled.
    r.record.segments = std::move(numbers);
}

}  // namespace

// True for a key that was given at all, even with None or a malformed value, since read_run_record
// notes the key before it looks at the value.
bool RecordReading::has_key(const std::string& key) const {
    return std::find(present.begin(), present.end(), key) != present.end();
}

std::optional<std::string> nearest_known(const std::string& name, const std::vector<std::string>& known) {
    // The prefix test asks for three letters, as an empty or very short text would be the start of
    // too many names.
    const std::string wanted = lower(name);
    // A name cut short ("output" for "output_file") names what it starts.
    if (wanted.size() >= 3)
        for (const auto& k : known)
            if (lower(k).starts_with(wanted)) return k;
    // No name starts with the text, so the closest spelling is sought. On equal distances the
    // earlier name in the list stays.
    std::optional<std::string> best;
    size_t best_distance = 0;
    for (const auto& k : known) {
        // An empty name is two edits away from any two-letter text and would pass the limit below.
        if (k.empty()) continue;
        const size_t d = edit_distance(wanted, lower(k));
        if (!best || d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    // The limit grows with the name: "Route" allows 2 edits, "output_file" with its 11 letters
    // allows 3. That is too few to get from "output" to "output_file", 5 edits away, which the
    // prefix test catches.
    if (best && best_distance <= std::max<size_t>(2, best->size() / 3)) return best;
    return std::nullopt;
}

// Goes on after a bad value, so one call reports all the faults it can find; the field concerned
// then usually keeps its default. A caller that takes just the record, as run_worker does, sees
// none of these lists and must be given settings checked earlier.
RecordReading read_run_record(const Settings& literal) {
    RecordReading r;
    RunRecord& rec = r.record;
    for (const auto& [key, value] : literal.entries) {
        r.present.push_back(key);
        // None leaves the target untouched and is no fault; another value that is not a text is
        // reported.
        const auto text_of = [&](std::string& target) {
            if (value.is_text()) {
                target = value.text();
            } else if (!value.is_none()) {
                r.malformed.push_back("'" + key + "' must be a text");
            }
        };
        if (key == setting::FILE_TYPE) {
            if (!value.is_text()) {
                r.malformed.push_back("'file_type' must be a text");
                continue;
            }
            const auto type = file_type_named(value.text());
            if (!type) {
                r.unknown.push_back(unknown_line("file type", value.text(), file_type_names()));
                continue;
            }
            rec.file_type = *type;
        } else if (key == setting::FILES) {
            rec.files = literal.texts(key);
        } else if (key == setting::OUTPUT) {
            read_outputs(value, r);
        } else if (key == setting::CONVERSION) {
            // Stays empty when the value is None, which finds the first conversion name and so
            // position 0.
            std::string text;
            text_of(text);
            const auto& names = conversion_names();
            const auto at = std::find(names.begin(), names.end(), text);
            if (at == names.end()) {
                r.unknown.push_back(unknown_line("conversion", text, names));
                continue;
            }
            rec.conversion = Conversion(at - names.begin());
        } else if (key == setting::SES_EXE) {
            text_of(rec.ses_exe);
        } else if (key == setting::VISIO_TEMPLATE) {
            if (value.is_text()) rec.visio_template = value.text();  // anything else counts as no template
        } else if (key == setting::SIMTIME) {
            // The two can disagree on purpose: the text "300" sets the time to 300 but is not a
            // number here, and command_line_problems then reports it.
            r.simtime_is_number = value.is_number();
            if (const auto t = time_value(value)) rec.simtime = *t;
        } else if (key == setting::SUMMARY_SEGMENTS) {
            read_segments(value, r);
        } else if (key == setting::SUMMARY_FIRE) {
            if (value.is_bool()) {
                rec.lookup_fire_data = std::get<bool>(value.v);
            } else if (!value.is_none()) {
                r.malformed.push_back("'lookup_fire_data' must be True or False");
            }
        } else if (key == setting::POST_PROCESS_PARTIAL) {
            if (value.is_bool()) {
                rec.post_process_partial = std::get<bool>(value.v);
            } else if (!value.is_none()) {
                r.malformed.push_back("'post_process_partial' must be True or False");
            }
        } else if (key == setting::SUMMARY_TIME) {
            if (value.is_none()) continue;
            const auto t = time_value(value);
            if (t) {
                rec.summary_time = *t;
            } else {
                r.malformed.push_back("'sim_time' must be a number");
            }
        } else if (key == setting::WORKERS) {
            const auto n = whole_number(value);
            // whole_number would accept 4.0 as well, so is_int is asked too: 4 is taken, while
            // 4.0, "4" and 0 all end as 0.
            if (value.is_int() && n && *n >= 1) {
                rec.workers = *n;
            } else {
                rec.workers = 0;  // the checks name it
            }
        } else if (key == setting::FELDANE_PATH) {
            text_of(rec.feldane_path);
        } else if (key == setting::ITERATION_PATH) {
            text_of(rec.iteration_path);
        } else if (key == setting::SES_VERSION) {
            text_of(rec.ses_version);
        } else {
            // A key without a branch is kept in any case, and record_literal writes it out again;
            // the warning is for names that are not in the list.
            const auto& keys = settings_keys();
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                const auto near = nearest_known(key, keys);
                r.warnings.push_back("Warning: the setting '" + key + "' is not known and is ignored" +
                                     (near ? "; did you mean '" + *near + "'?" : "."));
            }
            rec.extra.set(key, value);
        }
    }
    // These four must be given, whatever their value. The other keys may be left out, apart from
    // the template when Visio is asked for.
    for (const char* key : {setting::OUTPUT, setting::SIMTIME, setting::FILES, setting::FILE_TYPE})
        if (!r.has_key(key)) r.malformed.push_back(std::string("the settings record has no '") + key + "'");
    if (rec.has("Visio") && !r.has_key(setting::VISIO_TEMPLATE))
        r.malformed.push_back(std::string("the settings record has no '") + setting::VISIO_TEMPLATE + "'");
    return r;
}

// The way back from read_run_record. The settings that are written under a condition are left out
// when unset, so that reading the literal again finds them absent and keeps the defaults.
Settings record_literal(const RunRecord& record) {
    Settings s;
    ValueList files, outputs;
    for (const auto& f : record.files) files.emplace_back(f);
    for (const auto& o : record.outputs) outputs.emplace_back(o);
    s.set(setting::FILES, Value(std::move(files)));
    s.set(setting::VISIO_TEMPLATE, Value(record.visio_template));
    s.set(setting::SIMTIME, Value(record.simtime));
    s.set(setting::CONVERSION, Value(conversion_text(record.conversion)));
    s.set(setting::OUTPUT, Value(std::move(outputs)));
    s.set(setting::FILE_TYPE, Value(file_type_text(record.file_type)));
    s.set(setting::SES_EXE, Value(record.ses_exe));
    s.set(setting::SUMMARY_FIRE, Value(record.lookup_fire_data));
    // Segments that were given but are empty are written as an empty list, which stays distinct
    // from segments never given.
    if (record.segments) {
        ValueList numbers;
        for (const int64_t n : *record.segments) numbers.emplace_back(n);
        s.set(setting::SUMMARY_SEGMENTS, Value(std::move(numbers)));
    }
    // -1 stands for no summary time.
    if (record.summary_time != -1) s.set(setting::SUMMARY_TIME, Value(record.summary_time));
    if (record.workers) s.set(setting::WORKERS, Value(*record.workers));
    if (record.post_process_partial) s.set(setting::POST_PROCESS_PARTIAL, Value(true));
    if (!record.feldane_path.empty()) s.set(setting::FELDANE_PATH, Value(record.feldane_path));
    if (!record.iteration_path.empty()) s.set(setting::ITERATION_PATH, Value(record.iteration_path));
    if (!record.ses_version.empty()) s.set(setting::SES_VERSION, Value(record.ses_version));
    // In a record that came from read_run_record these keys have no branch of their own, so they
    // cannot overwrite a setting written above.
    for (const auto& [key, value] : record.extra.entries) s.set(key, value);
    return s;
}

// An empty result means that nothing was found to stop the run. Unknown and malformed entries of
// the reading are not repeated here; the caller has to look at those lists as well.
std::vector<std::string> command_line_problems(const RecordReading& reading) {
    const RunRecord& rec = reading.record;
    std::vector<std::string> problems;
    if (rec.has("Visio") && rec.visio_template.empty()) problems.push_back("No Visio Template File is Specified. \n");
    if (!reading.simtime_is_number) problems.push_back("Simulation Time is not a number. \n");
    if (rec.files.empty()) problems.push_back("Files to process. Check if input or output files are present.\n");
    // An absent setting passes; the 0 that read_run_record stores for an unusable value is caught
    // here.
    if (rec.workers && *rec.workers < 1)
        problems.push_back("The 'workers' setting must be a whole number of at least 1.\n");
    if (rec.file_type == FileType::Input) {
        // With an error code, exists returns false instead of throwing when the path cannot be
        // examined, so such a path is reported like a missing one.
        std::error_code ec;
        if (rec.ses_exe.empty() || !std::filesystem::exists(rec.ses_exe, ec)) {
            problems.push_back("Select an SES executable to perform simulations.\n");
            if (!rec.ses_exe.empty()) problems.push_back("(There is no SES executable at " + rec.ses_exe + ".)\n");
        }
        for (const auto& p : plan_restarts(rec).problems) problems.push_back(p);
    }
    return problems;
}

// Written in capitals because has_suffix_of compares them with a capitalised name. A type without
// suffixes matches no file.
std::vector<std::string> suffixes_of(FileType type) {
    switch (type) {
        case FileType::Input: return {".INP", ".SES"};
        case FileType::Output: return {".OUT", ".PRN"};
        case FileType::Store: return {".H5"};
        default: return {};
    }
}

// The match is exact, capitals included; "input_file" is at position 1 and becomes FileType(1).
std::optional<FileType> file_type_named(const std::string& text) {
    const auto& names = file_type_names();
    const auto at = std::find(names.begin(), names.end(), text);
    if (at == names.end()) return std::nullopt;
    return FileType(at - names.begin());
}

// Ignores case by raising a copy of the name to capitals: "run1.out" becomes "RUN1.OUT" and fits
// the output type.
bool has_suffix_of(const std::string& name, FileType type) {
    std::string up = name;
    for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto suffixes = suffixes_of(type);
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return up.ends_with(s); });
}

// Looks at the folder itself, not at its subfolders, and returns paths in whatever order the
// system lists them. An unknown type name gives an empty list, but a folder that cannot be opened
// throws.
std::vector<std::string> files_in_folder(const std::string& folder, const std::string& file_type) {
    std::vector<std::string> out;
    const auto type = file_type_named(file_type);
    for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(folder))) {
        if (!item.is_regular_file()) continue;
        if (type && has_suffix_of(item.path().filename().string(), *type)) out.push_back(item.path().string());
    }
    return out;
}

// Works on a copy of the record, so the caller's own stays as it was; the adjusted time and the
// added store output are found in check.record. Without `user_time` the record's time is kept
// unchecked.
StartScreenCheck start_screen_check(const RunRecord& record, const std::optional<std::string>& user_time) {
    StartScreenCheck check;
    check.record = record;
    std::vector<std::string>& lines = check.problems;
    if (record.has("Visio")) {
        if (record.visio_template.empty()) lines.push_back("No Visio Template File is Specified. \n");
        if (user_time) {
            const std::string& t = *user_time;
            // Plain digits alone are accepted: "300" becomes 300 seconds, while "12.5", "-3", "
            // 30" and an empty text are refused.
            const bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            const auto seconds = digits ? parse_double(t) : std::nullopt;
            if (seconds) {
                check.record.simtime = *seconds;
            } else {
                lines.push_back("Specify a number for Visio's Simulation Time\n");
            }
        }
    }
    if (record.files.empty()) lines.push_back("No files to process. Check if input or output files are present.\n");
    if (record.file_type == FileType::Input) {
        std::error_code ec;
        if (record.ses_exe.empty() || !std::filesystem::exists(std::filesystem::path(record.ses_exe), ec)) {
            lines.push_back("Select an SES executable to perform simulations.\n");
            if (!record.ses_exe.empty()) lines.push_back("(There is no SES executable at " + record.ses_exe + ".)\n");
        }
        for (const auto& p : plan_restarts(record).problems) lines.push_back(p);
    }
    // Each misfit is listed by name, but the problem lines get one entry for all of them. For a
    // file type without suffixes each file counts as a misfit.
    for (const auto& f : record.files)
        if (!has_suffix_of(f, record.file_type)) check.invalid_files.push_back(f);
    if (!check.invalid_files.empty()) lines.push_back("Invalid file extensions to progress.\n");
    // Every analysis reads result stores: the store is asked for with them.
    if (asks_for_analyses(record)) check.record = check.record.with_output("H5_file");
    // The two rules are separate: with 3 files an average passes and a comparison is refused, and
    // with 2 files both pass.
    if (record.has("Average") && record.files.size() < 2) lines.push_back("Need at least 2 files to for average analysis.\n");
    if (record.has("Compare") && record.files.size() != 2) lines.push_back("Need excatly 2 files to compare files.\n");
    return check;
}

}  // namespace qv
