#include "reader/parse_file.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "reader/input_verification.hpp"
#include "reader/patterns/input.hpp"
#include "reader/patterns/second.hpp"
#include "reader/scan.hpp"
#include "reader/summary.hpp"
#include "reader/tables.hpp"
#include "reader/text.hpp"
#include "units/conversion.hpp"

namespace qv {

namespace {

using namespace qv::reader;

// Last-modification time in local time: "YYYY-MM-DD, HH:MM:SS".
std::string modification_time(const std::string& path) {
    std::error_code ec;
    auto ft = std::filesystem::last_write_time(path, ec);
    if (ec) return {};
    auto sys = std::chrono::file_clock::to_sys(ft);
    std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d, %H:%M:%S", &tm);
    return buf;
}

// Where SES reported an input error in the verification, as " (SES stopped at
// input errors: <first error line> on line N)", or empty.
std::string input_error_note(LineSpan lines, size_t end) {
    end = std::min(end, lines.size());
    for (size_t i = 0; i < end; ++i) {
        auto l = lines[i];
        if (l.rfind("*ERROR*", 0) == 0) {
            std::string_view head = trim(l.substr(0, std::min<size_t>(l.size(), 24)));
            return "; SES stopped at input errors before the simulation (" + utf8_repaired(head) + " on line " +
                   std::to_string(i + 1) + ")";
        }
    }
    return {};
}

// Whether the report holds SES's normal end, the "END OF SIMULATION" line
// (looked for from the end: only data of the initialisation file follows it).
bool has_normal_end(Lines& text) { return text.contains("END OF SIMULATION"); }

// The lines the reading of the input echo may look at: a form's reader looks
// up to 14 lines past the line it stands on, and the ambient temperature is
// looked for up to line 202.
size_t head_lines(size_t input_end) { return std::max<size_t>(input_end + 16, 202); }

bool tagged(const std::string& msg, const std::string& name) {
    const std::string tail = " [" + name + "]";
    return msg.size() >= tail.size() && msg.compare(msg.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads the report `text` (read on as the reading goes).
std::pair<DataMap, Metadata> parse_lines(Lines& text, const std::string& file_path, const std::string& name,
                                         StatusSink* gui, const std::string& conversion, bool& finished,
                                         bool in_memory) {
    Metadata meta;
    meta.set(meta_key::FILE_PATH, MetaValue{file_path});
    SummaryCollector collector(name);
    meta.set(meta_key::FILE_TIME, MetaValue{in_memory ? std::string() : modification_time(file_path)});

    const size_t input_end = find_input_end(text);
    text.has(head_lines(input_end) - 1);
    // The input echo and the lines just past it; `n` is the number of lines
    // when the report ends within them.
    const LineSpan lines = text.kept();  // nothing is given back before the scan
    const size_t n = lines.size();

    // Units: the banner decides; else the unit of the ambient temperature line; else SI.
    const std::optional<Ambient> ambient = find_ambient(lines);
    std::string version = "SI";
    if (auto banner = units_from_banner(lines)) version = *banner;
    else if (ambient && ambient->unit == 'F') version = "IP";
    meta.set(meta_key::UNITS, MetaValue{version});
    const bool ip = version == "IP";
    // The actual airflow needs the ambient temperature, so its absence fails the parse here, before the forms.
    if (!ambient) {
        std::string why = input_error_note(lines, input_end);
        if (why.empty() && n < 202) why = "; the report ends at line " + std::to_string(n);
        throw Error("Cannot find the ambient dry-bulb temperature (Form 1F) in lines 70 to 202" + why);
    }

    Form3 form3;
    try {
        form3 = read_titles_form3(lines, input_end, ip);
    } catch (const Error& e) {
        throw Error(e.what() + input_error_note(lines, input_end));
    }
    meta.set(meta_key::FORM3_PRESSURE, MetaValue{form3.pressure});

    auto guarded = [&](const char* failure, auto&& read) {
        try {
            read();
        } catch (const std::exception& e) {
            log::warning(std::string(failure) + ": " + e.what());
            run_msg(gui, tag_with_file(failure, name));
        }
    };
    guarded("Error processing Form 4 position", [&] {
        if (auto t = read_form4(lines, input_end)) meta.set(meta_key::FORM4, MetaValue{std::move(*t)});
    });
    guarded("Error processing Form 5 position", [&] {
        Form5 f5 = read_form5(lines, input_end);
        meta.set(meta_key::DAMPER_POSITION, MetaValue{std::move(f5.damper_position)});
        meta.set(meta_key::FORM5_FANS, std::move(f5.fan_data));
    });
    guarded("Error processing Form 7C, Jet Fan Data", [&] {
        if (auto t = read_form7c(lines, input_end, form3)) meta.set(meta_key::JET_FANS, MetaValue{std::move(*t)});
    });
    guarded("Error Processing Form 8F", [&] {
        Form8f f8 = read_form8f(lines, input_end);
        meta.set(meta_key::FORM8F_SEGMENTS, std::move(f8.segment));
        meta.set(meta_key::FORM8F_SECTIONS, std::move(f8.section));
    });
    guarded("Error Processing Form 9", [&] { meta.set(meta_key::FORM9, read_form9(lines, input_end)); });

    const std::optional<int> supplementary = read_supplementary_option(lines, input_end);
    if (!supplementary)
        throw Error("Cannot find the supplementary output option (Form 1C)" + input_error_note(lines, input_end));

    // Form 12 heading.
    size_t i = 0;
    bool found = false;
    while (!found && i < input_end) {
        found = pat::f12().matches(lines[i]);
        ++i;
        if (!found && i + 1 >= n) break;
    }
    if (!found) {
        const std::string note = input_error_note(lines, input_end);
        if (!note.empty()) run_msg(gui, tag_with_file("The report holds no Form 12" + note, name));
        throw Error("Cannot find Form 12! Line variable " + std::to_string(i));
    }

    // Print options of the control groups, then the first time line.
    bool abbreviated = false, summary = false, started = false;
    double time = 0;
    rx::Match m;
    for (; i < input_end; ++i) {
        if (pat::sum_op().match(lines[i], m)) {
            if (Records::to_number(m[1]) > 0) abbreviated = true;
            if (Records::to_number(m[2]) > 1) summary = true;
        } else if (pat::time().match(lines[i], m)) {
            time = Records::to_number(m[1]);
            started = i + 1 < n;
            break;
        }
    }
    if (!started) {
        run_msg(gui, tag_with_file("Error in reading output file. Simulation never started.", name));
        return {DataMap{}, std::move(meta)};
    }

    ScanOptions opt;
    opt.time = time;
    opt.abbreviated = abbreviated;
    opt.summary = summary;
    opt.supplementary = *supplementary;
    opt.ip = ip;
    opt.summary_blocks = &collector;
    // The text goes back to the system as the scan leaves it behind.
    opt.done_before = [&text](size_t line) { text.release_before(line); };
    ScanResult scan = scan_prints(text, i + 1, opt);
    if (scan.data_pit.empty())
        throw Error("The report holds no second-by-second segment lines after its first time line (line " +
                    std::to_string(i + 1) + ")");
    const bool normal_end = has_normal_end(text);
    const size_t line_count = text.size();
    // Everything is read: the text goes before the tables are built.
    text = Lines{};

    SsTables ss = create_ss_dfs(scan.data_pit, scan.pressure_pit, scan.data_train, scan.data_train_sup,
                                scan.wall_pit, scan.fluid_pit, scan.duplicate_pit, form3.titles, version, meta);
    if (!ss.sst.empty()) calculate_actual_airflow(ss.sst, ss.ssa, ambient->temperature, version, name);

    DataMap data;
    for (auto* t : {&ss.ssa, &ss.sst, &ss.ssp, &ss.tra}) {
        if (t->rows() > 0 && !t->columns.empty()) {
            std::string key = t->name;
            data.put(key, std::move(*t));
        }
    }
    add_summary_tables(data, collector, summary, version);

    // A report cut short (SES stopped at an error, or the file was cut) is read
    // as far as it goes, said once, and its outputs are marked partial.
    if (!normal_end) {
        const std::optional<double> last = last_print_time(data);
        meta.set(meta_key::STOPPED_AT_TIME, last ? MetaValue{*last} : MetaValue{});
        const std::string line = "WARNING: the report ends at line " + std::to_string(line_count) +
                                 " before SES's normal end (no \"END OF SIMULATION\" line); the last time printed is " +
                                 (last ? format_shortest(*last) + " s" : std::string("unknown")) +
                                 ", and its outputs are marked partial";
        log::warning(tag_with_file(line, name));
        run_msg(gui, tag_with_file(line, name));
    }

    if (conversion == "IP_TO_SI" || conversion == "SI_TO_IP") convert_output_units(conversion, data, meta, gui);
    finished = true;
    return {std::move(data), std::move(meta)};
}

// Reads the report text (`text`, or the file when `text` is null).
std::pair<DataMap, Metadata> parse(const std::string& file_path, const std::string& name, StatusSink* gui,
                                   const std::string& conversion, bool& finished, std::string* text_in) {
    Lines text = text_in ? split_lines(std::move(*text_in)) : open_lines(file_path);
    try {
        return parse_lines(text, file_path, name, gui, conversion, finished, text_in != nullptr);
    } catch (const Error&) {
        // A report that changed while it was read fails as such, whatever the
        // reading of its text ran into first.
        text.check_unchanged();
        throw;
    }
}

// Shared frame of parse_file and parse_report_text: status lines and tagged failures.
std::pair<DataMap, Metadata> parse_tagged(const std::string& file_path, StatusSink* gui, const std::string& conversion,
                                          std::string* text) {
    const std::string name = qv::file_name(file_path);
    run_msg(gui, "Parsing data from " + name + ".");
    std::pair<DataMap, Metadata> out;
    bool finished = false;
    try {
        out = parse(file_path, name, gui, conversion, finished, text);
    } catch (const Error& e) {
        std::string msg = e.what();
        if (tagged(msg, name)) throw;
        throw Error(tag_with_file(msg, name));
    } catch (const std::bad_alloc&) {
        throw Error(tag_with_file("Not enough memory to read the report", name));
    }
    if (finished) run_msg(gui, "Finished importing data from " + name + ".");
    return out;
}

}  // namespace

std::optional<double> last_print_time(const DataMap& data) {
    for (const char* key : {table_key::SSA, table_key::SST, table_key::TRA}) {
        const Table* t = data.find(key);
        if (!t || !t->level("Time")) continue;
        const std::vector<double> times = level_values(*t, "Time");
        if (!times.empty()) return times.back();
    }
    return std::nullopt;
}

std::pair<DataMap, Metadata> parse_file(const std::string& file_path, StatusSink* gui, const std::string& conversion) {
    return parse_tagged(file_path, gui, conversion, nullptr);
}

std::pair<DataMap, Metadata> parse_report_text(std::string text, const std::string& file_path, StatusSink* gui,
                                               const std::string& conversion) {
    return parse_tagged(file_path, gui, conversion, &text);
}

}  // namespace qv
