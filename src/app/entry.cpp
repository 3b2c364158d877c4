#include "app/entry.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/headless.hpp"
#include "app/literal.hpp"
#include "app/pool_worker.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/keys.hpp"
#include "inputgen/feldane.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

const char* const kUsage =
    "usage: quenvale [-h] [--settings SETTINGS] [--console]\n"
    "\n"
    "Run the simulation or open the GUI.\n"
    "\n"
    "options:\n"
    "  -h, --help           show this help message and exit\n"
    "  --settings SETTINGS  the run settings record, written as a literal map,\n"
    "                       for example {'file_type': 'output_file', ...}\n"
    "  --console            run without any window, printing status lines\n";

struct Args {
    bool help = false;
    bool worker = false;
    bool console = false;
    bool has_settings = false;
    std::string settings;
};

Args parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg == "--worker") {  // a worker of the pool; not for users
            a.worker = true;
        } else if (arg == "--console") {
            a.console = true;
        } else if (arg == "--settings") {
            if (i + 1 >= argc) throw Error("argument --settings: expected one argument");
            a.has_settings = true;
            a.settings = argv[++i];
        } else if (arg.rfind("--settings=", 0) == 0) {
            a.has_settings = true;
            a.settings = arg.substr(std::strlen("--settings="));
        } else {
            throw Error("unrecognized arguments: " + arg);
        }
    }
    return a;
}

std::string required_text(const Settings& s, const char* key) {
    const Value* v = s.get(key);
    if (!v || !v->is_text()) throw Error(std::string("the settings record needs the text '") + key + "'");
    return v->text();
}

int run_feldane_mode(const Settings& settings, bool iteration) {
    try {
        if (iteration) {
            const std::string feldane = required_text(settings, setting::FELDANE_PATH);
            const std::string folder = required_text(settings, setting::ITERATION_PATH);
            const std::string units = required_text(settings, setting::SES_VERSION);
            create_iterations_from_feldane(feldane, folder, units);
            return 0;
        }
        const std::string feldane = required_text(settings, setting::FELDANE_PATH);
        const std::string input = settings.first_file();
        if (input.empty()) throw Error("the settings record needs the input file path in 'ses_output_str'");
        const std::string units = required_text(settings, setting::SES_VERSION);
        create_input_files(feldane, input, units);
        std::printf("Created input file  %s\n", input.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int program_main(int argc, char** argv, const WindowFunctions& windows) {
    Args args;
    try {
        args = parse_args(argc, argv);
    } catch (const Error& e) {
        std::fprintf(stderr, "%squenvale: error: %s\n", kUsage, e.what());
        return 2;
    }
    if (args.worker) return run_worker(take_standard_streams_as_channel());
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.has_settings || args.settings.empty()) {
        if (windows.start_screen && !args.console) return windows.start_screen();
        std::fputs(kUsage, stdout);
        std::printf("\nThe desktop window of Quenvale %s is not available in this build: run with --settings.\n",
                    VERSION_NUMBER);
        return 0;
    }
    Settings settings;
    try {
        settings = parse_settings_literal(args.settings);
    } catch (const Error& e) {
        std::fprintf(stderr, "quenvale: error: %s\nNothing was run.\n", e.what());
        return 2;
    }
    const std::string file_type = settings.text(setting::FILE_TYPE);
    if (file_type == "iteration") return run_feldane_mode(settings, true);
    if (file_type == "feldane") return run_feldane_mode(settings, false);
    if (windows.command_line_window && !args.console) return windows.command_line_window(settings);
    end_children_with_program();  // an interrupted run leaves no SES behind
    return run_headless(settings, nullptr);
}

}  // namespace qv
