/*
 * Turns a command line into one mode of the program and its exit status. parse_args fills an Args
 * from the option table and refuses combinations that make no sense; program_main then tries the
 * modes in a fixed order and returns from the first that applies. Modes that need no record come
 * first; after them the record's text is taken from the argument or the file, limited in size,
 * parsed and checked for unknown names. Only then does a job-array step, an input-workbook
 * conversion, the command-line window or a headless run begin. A malformed command line or record
 * ends with status 2 before that point.
 */
#include "app/entry.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <cstring>
#include <exception>
#include <string>

#include "app/headless.hpp"
#include "app/job_array.hpp"
#include "app/slurm_study.hpp"
#include "core/paths.hpp"
#include "app/literal.hpp"
#include "app/pool_worker.hpp"
#include "core/platform.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/keys.hpp"
#include "inputgen/feldane.hpp"
#include "store/result_store.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

// The command lines, as the usage lines of an error show them.
const char* const kSynopsis =
    "usage: quenvale [--settings RECORD | --settings-file FILE] [--console]\n"
    "       quenvale (--settings RECORD | --settings-file FILE) (--task N | --finish) [--job-folder DIR]\n"
    "       quenvale (--settings RECORD | --settings-file FILE) --submit slurm [--max-parallel K]\n"
    "                [--sbatch-arg ARG ...] [--dry-run] [--force]\n"
    "       quenvale --status JOBFOLDER\n"
    "       quenvale --rerun-failed JOBFOLDER [--max-parallel K] [--sbatch-arg ARG ...] [--dry-run]\n"
    "       quenvale --view [FILE ...]\n"
    "       quenvale --upgrade-store FILE ...\n"
    "       quenvale --help | --version\n";

// The rest of the help, in the order of the manual page's sections.
const char* const kHelpBody =
    "\n"
    "Run the simulation or open the GUI.\n"
    "\n"
    "modes:\n"
    "  window           without a record: the start screen (needs a desktop); with a record\n"
    "                   on a desktop: the command-line window, which runs it at once\n"
    "  headless         --console with a record, or a record where there is no desktop:\n"
    "                   no window, status lines printed as \"Run msg: ...\"\n"
    "  input workbook   file_type 'feldane' or 'iteration': SES input files written from an\n"
    "                   input workbook, without any window\n"
    "  benchmark        'test_output_files' in the record's output: the pipeline timed on every\n"
    "                   SES report below the folder of the record's first file\n"
    "  job array        --task N or --finish: one file, or the finishing analyses, of a record;\n"
    "                   --submit slurm submits them; --status and --rerun-failed follow them up\n"
    "\n"
    "options:\n"
    "  -h, --help       show this help message and exit\n"
    "  --version        show the program's version and exit\n"
    "  --settings RECORD\n"
    "                   the run settings record, written as a literal map,\n"
    "                   for example {'file_type': 'output_file', ...}\n"
    "  --settings-file FILE\n"
    "                   the run settings record, read from a file\n"
    "  --console        run without any window, printing status lines\n"
    "  --view [FILE ...]\n"
    "                   look at result stores (.h5) or SES reports in the results viewer; every\n"
    "                   argument after it is a file\n"
    "  --upgrade-store FILE ...\n"
    "                   rewrite result stores (.h5 of the earlier layout, or legacy .qv)\n"
    "                   in the current layout, which carries checksums\n"
    "\n"
    "job arrays (without any window):\n"
    "  --task N         take only file N (counted from 0) of the record through its stages\n"
    "  --finish         run only the finishing analyses over the stores the tasks wrote\n"
    "  --job-folder DIR with --task or --finish: the job folder that keeps the status records\n"
    "  --submit slurm   submit the record as a Slurm job array and a finishing job\n"
    "  --max-parallel K with --submit or --rerun-failed: at most K tasks at once\n"
    "  --sbatch-arg ARG with --submit or --rerun-failed: one more sbatch option (repeatable)\n"
    "  --dry-run        with --submit or --rerun-failed: write the job folder and print the\n"
    "                   sbatch commands without submitting\n"
    "  --force          with --submit: submit even while the files' earlier study is queued\n"
    "  --status JOBFOLDER\n"
    "                   the table of a submitted study's tasks\n"
    "  --rerun-failed JOBFOLDER\n"
    "                   submit again the tasks that failed, ended early or never started\n"
    "\n"
    "internal:\n"
    "  --worker         a worker process of the pool, started by the program itself\n"
    "  --screenshot [start|monitor|command-line[=REPORT]] FILE.png\n"
    "                   a picture of a window, drawn offscreen, for the documentation\n"
    "\n"
    "exit status:\n"
    "  0                everything asked for went through, or the window was closed\n"
    "  1                the record's checks failed, or a file, stage or analysis failed\n"
    "  2                the command line or the record was malformed: nothing was run\n"
    "\n"
    "The record's keys, the output names and the files written: man quenvale.\n";

// Every option the parser knows, and whether it takes a value.
struct OptionSpec {
    // The name with its dashes, compared as a whole.
    const char* name;
    // Decides only whether "=value" may be written after the name. A missing value is noticed in
    // option_value, not here.
    bool takes_value;
};
// An option needs both a row here and a branch in parse_args: with the row alone it would be
// accepted and do nothing. --view counts as taking no value because it collects the arguments
// after it by itself, so "--view=a.h5" is refused, while "--upgrade-store=a.h5" is allowed.
constexpr OptionSpec kOptions[] = {
    {"-h", false},          {"--help", false},          {"--version", false},      {"--worker", false},
    {"--console", false},   {"--settings", true},       {"--settings-file", true}, {"--task", true},
    {"--finish", false},    {"--job-folder", true},     {"--submit", true},        {"--max-parallel", true},
    {"--sbatch-arg", true}, {"--dry-run", false},       {"--force", false},        {"--status", true},
    {"--rerun-failed", true}, {"--view", false},       {"--upgrade-store", true},
};

const OptionSpec* find_option(const std::string& name) {
    // Exact match only: a shortened name such as "--set" finds nothing and ends as an unrecognized
    // argument.
    for (const auto& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// What the command line asked for. In most text fields an empty string stands for "not given". An
// option with one value keeps the last one when it is repeated, while --sbatch-arg adds to its
// list.
struct Args {
    bool help = false;
    bool version = false;
    bool worker = false;
    bool console = false;
    // Kept apart from the text so that "--settings ''" can be reported as an empty record instead
    // of being taken for no record at all. program_main also sets it once a settings file has been
    // read.
    bool has_settings = false;
    std::string settings;
    std::string settings_file;
    // Optional, so that an empty value still counts as a task and reaches run_task, which gets the
    // text unparsed.
    std::optional<std::string> task;
    bool finish = false;
    std::string submit;
    // Zero means that no limit was given; positive_count refuses a zero written by the user, so
    // the two cannot be confused.
    int max_parallel = 0;
    std::vector<std::string> sbatch_args;
    std::string job_folder;
    bool dry_run = false;
    bool force = false;
    std::string status;
    std::string rerun;
    bool view = false;
    std::vector<std::string> view_files;
    std::vector<std::string> upgrade;

    // True for the modes that work on a record; parse_args makes sure that one is named with them.
    bool job_array_mode() const { return task || finish || !submit.empty(); }
    // True for the modes that follow up a submitted study by its job folder and take no record.
    bool study_mode() const { return !status.empty() || !rerun.empty(); }
};

// The value of option `i`: written after "=" in the same argument, or the next argument.
std::string option_value(int argc, char** argv, int& i, const std::string& option) {
    const std::string arg = argv[i];
    // "--task=3" gives "3" and leaves i alone; "--task=" gives an empty text, not an error.
    if (arg.size() > option.size() && arg[option.size()] == '=') return arg.substr(option.size() + 1);
    if (i + 1 >= argc) throw Error("argument " + option + ": expected one argument");
    // Moves the caller's index on, so that the loop in parse_args does not read the value as an
    // option. The next argument is taken whatever it looks like, even when it begins with dashes.
    return argv[++i];
}

// A whole number of at least 1 for --max-parallel.
int positive_count(const std::string& text, const std::string& option) {
    int n = 0;
    // The number has to use up the whole text: "8x" stops at the "x" and is refused, as are "+4",
    // since from_chars accepts no plus sign, and a number too large for an int.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || n < 1)
        throw Error("argument " + option + ": expected a whole number of at least 1, not '" + text + "'");
    return n;
}

// Reads the arguments from left to right, then checks how the options go together. Throws Error at
// the first problem, so a bad combination is reported even when --help is among the arguments.
Args parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string written = argv[i];
        // "--option=value" names the option before the "=" (a record may hold "=" itself).
        const std::string arg = written.rfind("--settings=", 0) == 0 ? "--settings" : written.substr(0, written.find('='));
        // Arguments outside an option's value go through this lookup, so a bare file name is
        // unrecognized unless --view or --upgrade-store has collected it.
        const OptionSpec* spec = find_option(arg);
        if (!spec) throw Error("unrecognized arguments: " + written);
        // The two texts differ only when an "=" was written: "--console=1" stops here.
        if (!spec->takes_value && arg != written) throw Error("argument " + arg + ": takes no value");
        if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg == "--version") {
            a.version = true;
        } else if (arg == "--worker") {  // a worker of the pool; not for users
            a.worker = true;
        } else if (arg == "--console") {
            a.console = true;
        } else if (arg == "--settings") {
            a.has_settings = true;
            a.settings = option_value(argc, argv, i, arg);
        } else if (arg == "--settings-file") {
            a.settings_file = option_value(argc, argv, i, arg);
        } else if (arg == "--task") {
            a.task = option_value(argc, argv, i, arg);
        } else if (arg == "--finish") {
            a.finish = true;
        } else if (arg == "--submit") {
            a.submit = option_value(argc, argv, i, arg);
            if (a.submit != "slurm") throw Error("argument --submit: the only scheduler is 'slurm', not '" + a.submit + "'");
        } else if (arg == "--max-parallel") {
            a.max_parallel = positive_count(option_value(argc, argv, i, arg), arg);
        } else if (arg == "--sbatch-arg") {
            a.sbatch_args.push_back(option_value(argc, argv, i, arg));
        } else if (arg == "--job-folder") {
            a.job_folder = option_value(argc, argv, i, arg);
        } else if (arg == "--dry-run") {
            a.dry_run = true;
        } else if (arg == "--force") {
            a.force = true;
        } else if (arg == "--status") {
            a.status = option_value(argc, argv, i, arg);
        } else if (arg == "--rerun-failed") {
            a.rerun = option_value(argc, argv, i, arg);
        } else if (arg == "--view") {
            // Every argument after it is a file to look at.
            a.view = true;
            // Runs i to the end, which also ends the outer loop. Options meant for the program
            // must therefore stand before --view: in "--view a.h5 --console" the last word is a
            // file name.
            for (++i; i < argc; ++i) a.view_files.emplace_back(argv[i]);
        } else if (arg == "--upgrade-store") {
            // A store written after "=" comes first, then the following arguments up to one that
            // begins with two dashes: "--upgrade-store=a.h5 b.h5 --console" collects a.h5 and b.h5
            // and leaves --console to the loop. A name with a single leading dash is taken as a
            // store.
            if (arg != written) a.upgrade.push_back(written.substr(arg.size() + 1));
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) a.upgrade.push_back(argv[++i]);
            if (a.upgrade.empty()) throw Error("argument --upgrade-store: expected at least one store");
        }
    }
    // The checks on combinations wait until all arguments are read, because options may come in
    // any order.
    if (!a.upgrade.empty() && (a.has_settings || !a.settings_file.empty() || a.job_array_mode() || a.study_mode()))
        throw Error("--upgrade-store takes result stores alone");
    if (a.has_settings && !a.settings_file.empty())
        throw Error("argument --settings-file: not allowed with argument --settings");
    // Counts the modes that were named: "--task 1 --finish" adds up to 2 and is refused, while
    // none at all is fine.
    if ((a.task ? 1 : 0) + (a.finish ? 1 : 0) + (a.submit.empty() ? 0 : 1) > 1)
        throw Error("--task, --finish and --submit exclude each other");
    // Looks only at whether a record was named; its text, which may turn out to be empty, is
    // examined in program_main.
    if (a.job_array_mode() && !a.has_settings && a.settings_file.empty())
        throw Error("--task, --finish and --submit need --settings or --settings-file");
    if ((a.max_parallel || !a.sbatch_args.empty() || a.dry_run) && a.submit.empty() && a.rerun.empty())
        throw Error("--max-parallel, --sbatch-arg and --dry-run go with --submit or --rerun-failed");
    if (a.force && a.submit.empty()) throw Error("--force goes with --submit");
    if (!a.job_folder.empty() && !a.task && !a.finish) throw Error("--job-folder goes with --task or --finish");
    // Only options written before --view can be caught here, since it takes everything after it as
    // files.
    if (a.view && (a.has_settings || !a.settings_file.empty() || a.job_array_mode() || a.study_mode() || a.console))
        throw Error("--view takes files alone");
    // The last condition also keeps the two study options from being used together.
    if (a.study_mode() && (a.job_array_mode() || a.has_settings || !a.settings_file.empty() ||
                           (!a.status.empty() && !a.rerun.empty())))
        throw Error("--status and --rerun-failed take a job folder alone");
    return a;
}

// Rewrites each store in the current layout; 1 when any could not be.
int upgrade_stores(const std::vector<std::string>& paths) {
    int status = 0;
    for (const auto& path : paths) {
        // The try stands inside the loop, so a store that cannot be rewritten is reported and the
        // ones after it still get their turn.
        try {
            std::printf("%s\n", upgrade_store(path).c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quenvale: error: cannot upgrade %s: %s\n", path.c_str(), e.what());
            status = 1;
        }
    }
    return status;
}

// The text of a key the input-workbook conversions need.
const std::string& required_text(const RecordReading& reading, const char* key, const std::string& value) {
    // A malformed text is recognized by its message, so this wording has to match the one put into
    // the reading's malformed list letter for letter. If they drift apart, a malformed value is no
    // longer refused here. An empty text passes, as only absence and a wrong kind are checked.
    const std::string wrong = std::string("'") + key + "' must be a text";
    const bool malformed = std::find(reading.malformed.begin(), reading.malformed.end(), wrong) != reading.malformed.end();
    if (!reading.has_key(key) || malformed)
        throw Error(std::string("the settings record needs the text '") + key + "'");
    return value;
}

// Writes SES input from an input workbook: a set of iterations into a folder, or one file at the
// path of the record's first file. The texts are checked before the conversion starts, so a
// missing one stops it with nothing written. Such an error gives status 1 and not 2, because the
// record itself was readable.
int run_feldane_mode(const RecordReading& reading, bool iteration) {
    const RunRecord& r = reading.record;
    try {
        if (iteration) {
            const std::string feldane = required_text(reading, setting::FELDANE_PATH, r.feldane_path);
            const std::string folder = required_text(reading, setting::ITERATION_PATH, r.iteration_path);
            const std::string units = required_text(reading, setting::SES_VERSION, r.ses_version);
            create_iterations_from_feldane(feldane, folder, units);
            return 0;
        }
        const std::string feldane = required_text(reading, setting::FELDANE_PATH, r.feldane_path);
        const std::string input = r.first_file();
        if (input.empty()) throw Error("the settings record needs the input file path in 'ses_output_str'");
        const std::string units = required_text(reading, setting::SES_VERSION, r.ses_version);
        create_input_files(feldane, input, units);
        std::printf("Created input file  %s\n", input.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}

// Our own executable, as a batch script starts it on a cluster node.
std::string own_executable(const char* argv0) {
    std::error_code ec;
#ifdef __linux__
    // argv[0] may be a bare name that the shell found through PATH; the link gives the real
    // location whatever the current folder is.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.string();
#endif
    // The fallback joins a relative name to the current folder: "quenvale" started in /work
    // becomes "/work/quenvale". With the error code passed, a failure of the path lookup does not
    // throw.
    return std::filesystem::absolute(argv0 ? argv0 : "quenvale", ec).string();
}

// The job-array modes: one task, the finishing analyses, or the submission.
SubmitOptions submit_options(const Args& args, const char* argv0) {
    // Serves both --submit and --rerun-failed. For the latter force is false, because parse_args
    // accepts --force only beside --submit.
    SubmitOptions options;
    options.executable = own_executable(argv0);
    options.max_parallel = args.max_parallel;
    options.sbatch_args = args.sbatch_args;
    options.dry_run = args.dry_run;
    options.force = args.force;
    return options;
}

int run_job_array_mode(const Args& args, const RecordReading& reading, const char* argv0) {
    end_children_with_program();  // a cancelled task leaves no SES behind
    if (args.task) return run_task(reading, *args.task, args.job_folder, nullptr);
    if (args.finish) return run_finish(reading, args.job_folder, nullptr);
    // parse_args lets through one of the three modes at a time, so what is left here is the
    // submission.
    return submit_slurm(reading, submit_options(args, argv0));
}

}  // namespace

std::string help_text() { return std::string(kSynopsis) + kHelpBody; }

// Taken from the parser's own table, so the list cannot differ from what parse_args accepts; it
// includes the internal --worker.
std::vector<std::string> command_line_options() {
    std::vector<std::string> names;
    for (const auto& o : kOptions) names.emplace_back(o.name);
    return names;
}

bool has_desktop([[maybe_unused]] const Environment& environment) {
#ifdef _WIN32
    return true;
#else
    // One variable with a value is enough, and a variable set to an empty text counts as unset.
    // QT_QPA_PLATFORM counts whatever it names, so "offscreen" also passes for a desktop.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const auto value = environment.get(name);
        if (value && !value->empty()) return true;
    }
    return false;
#endif
}

// Picks the mode and returns the exit status. The order of the tests is part of the behaviour, as
// each mode returns at once: --worker wins over --help, and --help over --version. The window
// functions may be empty, and each is tested before it is called.
int program_main(int argc, char** argv, const WindowFunctions& windows, const Environment& environment) {
    ignore_file_size_signal();  // a write beyond `ulimit -f` fails and is reported
    Args args;
    try {
        args = parse_args(argc, argv);
    } catch (const Error& e) {
        std::fprintf(stderr, "%squenvale: error: %s\n", kSynopsis, e.what());
        return 2;
    }
    // Comes before anything is written to standard output, because a worker's standard streams
    // become its channel and help or version text would land among the messages.
    if (args.worker) return run_worker(take_standard_streams_as_channel());
    if (args.help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (args.version) {
        std::printf("quenvale %s (%s)\n", PROGRAM_VERSION, VERSION_NUMBER);
        return 0;
    }
    if (args.view) {
        // A build without the viewer is reported before the desktop is looked for, so the user is
        // not sent to set up a display in vain.
        if (!windows.viewer) {
            std::fputs("quenvale: error: the results viewer is not in this build\n", stderr);
            return 2;
        }
        if (!has_desktop(environment)) {
            std::fputs("quenvale: error: the results viewer needs a desktop, and none was found (DISPLAY, "
                       "WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)\n",
                       stderr);
            return 2;
        }
        return windows.viewer(args.view_files);
    }
    // These three modes need no settings record, and parse_args has refused one beside them, so
    // they return before any record is read.
    if (!args.upgrade.empty()) return upgrade_stores(args.upgrade);
    if (!args.status.empty()) return print_study_status(args.status);
    if (!args.rerun.empty()) return rerun_failed(args.rerun, submit_options(args, argc > 0 ? argv[0] : nullptr));
    if (!args.settings_file.empty()) {
        try {
            // From here on a record from a file is treated like one from the command line, with
            // the same checks for emptiness and unknown names.
            args.settings = read_text_input(args.settings_file, MAX_SETTINGS_BYTES);
            args.has_settings = true;
        } catch (const Error& e) {
            std::fprintf(stderr, "quenvale: error: cannot read the settings file %s: %s\nNothing was run.\n",
                         args.settings_file.c_str(), e.what());
            return 2;
        }
    }
    // Covers a record given with --settings, which has not met the limit yet; a file was already
    // read with the same limit.
    if (args.settings.size() > MAX_SETTINGS_BYTES) {
        std::fprintf(stderr, "quenvale: error: %s\nNothing was run.\n",
                     settings_limit_text("the settings record").c_str());
        return 2;
    }
    // An empty argument or an empty file is an error. Without this test it would fall through to
    // the start screen or the help, as if no record had been named.
    if (args.has_settings && args.settings.empty()) {
        std::fprintf(stderr, "%squenvale: error: the settings record is empty\n", kSynopsis);
        return 2;
    }
    if (args.job_array_mode() && args.settings.empty()) {
        std::fprintf(stderr, "%squenvale: error: the settings record is empty\n", kSynopsis);
        return 2;
    }
    if (!args.has_settings || args.settings.empty()) {
        // Without a record there is nothing to run. --console alone, or a build without a start
        // screen, prints the help and ends with status 0; a missing desktop is status 2, since the
        // window was what the user asked for.
        if (windows.start_screen && !args.console) {
            if (has_desktop(environment)) return windows.start_screen();
            std::fputs(kSynopsis, stderr);
            std::fputs("\nThe start screen needs a desktop, and none was found (DISPLAY, WAYLAND_DISPLAY and "
                       "QT_QPA_PLATFORM are unset): run with --settings to work without a window.\n",
                       stderr);
            return 2;
        }
        std::fputs(help_text().c_str(), stdout);
        if (!windows.start_screen)
            std::printf("\nThe desktop window of Quenvale %s is not available in this build: run with --settings.\n",
                        VERSION_NUMBER);
        return 0;
    }
    platform::reuse_freed_blocks();
    // Declared outside the try because every mode below uses it. Both parsing the literal and
    // reading the record may throw, and either failure ends here with status 2.
    RecordReading reading;
    try {
        reading = read_run_record(parse_settings_literal(args.settings));
    } catch (const Error& e) {
        std::fprintf(stderr, "quenvale: error: %s\nNothing was run.\n", e.what());
        return 2;
    }
    // A name the program does not know would be silently left undone: nothing runs.
    if (!reading.unknown.empty()) {
        // Prints every unknown name before giving up, so that several misspellings can be
        // corrected in one go.
        for (const auto& line : reading.unknown) std::fprintf(stderr, "quenvale: error: %s\n", line.c_str());
        std::fputs("Nothing was run.\n", stderr);
        return 2;
    }
    // On a desktop the status window shows the run (and these lines); without one it runs headless.
    const bool in_window = windows.command_line_window && !args.console && has_desktop(environment) && !args.job_array_mode() &&
                           reading.record.file_type != FileType::Iteration &&
                           reading.record.file_type != FileType::Feldane;
    // Done before the modes part, so the job-array and input-workbook modes print the warnings as
    // well as a headless run.
    if (!in_window)
        for (const auto& line : reading.warnings) std::fprintf(stderr, "quenvale: %s\n", line.c_str());
    // Tested before the file type: a record for an input workbook combined with --task, --finish
    // or --submit goes to the job-array functions, not to run_feldane_mode.
    if (args.job_array_mode()) return run_job_array_mode(args, reading, argc > 0 ? argv[0] : nullptr);
    if (reading.record.file_type == FileType::Iteration) return run_feldane_mode(reading, true);
    if (reading.record.file_type == FileType::Feldane) return run_feldane_mode(reading, false);
    if (in_window) return windows.command_line_window(reading);
    end_children_with_program();  // an interrupted run leaves no SES behind
    return run_headless(reading, nullptr);
}

}  // namespace qv
