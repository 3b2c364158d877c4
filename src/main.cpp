// The program: headless runs, pool workers, job-array tasks and the benchmark
// run here without any widget toolkit. When a window is wanted, it carries on
// as the desktop program beside it (quenvale-gui), with the same arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "core/platform.hpp"

namespace {

// Carries on as the desktop program; returns only when it cannot (status 2).
int open_desktop_program(const std::string& program, int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back();
    args[0] = program;
    const int status = qv::platform::continue_as(program, args);
    if (status >= 0) return status;
    std::fprintf(stderr, "quenvale: error: cannot start the desktop program %s\n", program.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string desktop = qv::platform::sibling_program("quenvale-gui");
    if (argc >= 2 && std::strcmp(argv[1], "--screenshot") == 0) {
        if (desktop.empty()) {
            std::fputs("quenvale: error: the desktop program is not in this build\n", stderr);
            return 2;
        }
        return open_desktop_program(desktop, argc, argv);
    }
    qv::WindowFunctions windows;
    if (!desktop.empty()) {
        windows.start_screen = [&] { return open_desktop_program(desktop, argc, argv); };
        windows.command_line_window = [&](const qv::RecordReading&) { return open_desktop_program(desktop, argc, argv); };
        windows.viewer = [&](const std::vector<std::string>&) { return open_desktop_program(desktop, argc, argv); };
    }
    return qv::program_main(argc, argv, windows);
}
