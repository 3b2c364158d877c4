#include <cstring>

#include "app/entry.hpp"
#ifdef QV_WITH_GUI
#include "gui/start_screen.hpp"
#endif

// Wires the desktop windows into the entry; the entry itself knows no toolkit.
int main(int argc, char** argv) {
#ifdef QV_WITH_GUI
    // Hidden: a picture of the start screen for the documentation.
    if (argc == 3 && std::strcmp(argv[1], "--screenshot") == 0)
        return qv::gui::save_start_screen_screenshot(1, argv, argv[2]);
    qv::WindowFunctions windows;
    windows.start_screen = [argc, argv]() mutable { return qv::gui::launch_window(argc, argv); };
    return qv::program_main(argc, argv, windows);
#else
    return qv::program_main(argc, argv, qv::WindowFunctions{});
#endif
}
