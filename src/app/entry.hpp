// Program entry: command-line parsing and dispatch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/record_reading.hpp"

namespace qv {

// The windows the entry may open, handed in by the program's main so that this
// module never depends on a widget toolkit. An empty function means the window
// is not in this build: the entry then runs without it.
struct WindowFunctions {
    // Opens the start screen; returns the exit status when it is closed.
    std::function<int()> start_screen;
    // Opens the command-line status window, which runs the record at once;
    // returns the exit status when it is closed.
    std::function<int(const RecordReading&)> command_line_window;
};

int program_main(int argc, char** argv, const WindowFunctions& windows = {});

// The text of --help: the command lines, the modes, every option and the exit statuses.
std::string help_text();

// Every option the command-line parser knows ("-h", "--help", "--task", ...).
std::vector<std::string> command_line_options();

}  // namespace qv
