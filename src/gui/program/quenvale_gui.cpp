// The desktop program: the entry with the windows wired in. The program a user
// starts (quenvale) links no toolkit; it carries on as this one when a window is
// wanted, so that headless runs, workers and job-array tasks never load one.
#include <cstring>

#include "app/entry.hpp"
#include "core/platform.hpp"
#include "gui/command_line_screen.hpp"
#include "gui/results_viewer.hpp"
#include "gui/start_screen.hpp"

int main(int argc, char** argv) {
    // Hidden: pictures of the windows for the documentation
    // (--screenshot FILE.png, or --screenshot start|monitor|command-line FILE.png).
    if (argc == 3 && std::strcmp(argv[1], "--screenshot") == 0)
        return qv::gui::save_window_screenshot(1, argv, "start", argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--screenshot") == 0)
        return qv::gui::save_window_screenshot(1, argv, argv[2], argv[3]);
    qv::WindowFunctions windows;
    windows.start_screen = [argc, argv]() mutable { return qv::gui::launch_window(argc, argv); };
    windows.command_line_window = [argc, argv](const qv::RecordReading& reading) mutable {
        return qv::gui::launch_command_line_window(argc, argv, reading);
    };
    windows.viewer = [argc, argv](const std::vector<std::string>& files) mutable {
        QStringList paths;
        for (const std::string& f : files) paths << QString::fromStdString(f);
        return qv::gui::launch_viewer(argc, argv, paths);
    };
    return qv::program_main(argc, argv, windows);
}
