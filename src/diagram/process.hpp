// Running an outside program: argument vector, no shell, time limit.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct ProcessResult {
    bool started = false;    // false: the program could not be started (not found, ...)
    bool timed_out = false;  // killed when the time limit ran out
    int exit_code = -1;      // exit status when it ended normally, else -1
    std::string error;       // why it could not be started or did not end normally
};

// Runs argv[0] (looked up in PATH) with the given arguments in its own process
// group, output discarded, and waits at most `timeout_seconds`. On time-out the
// whole group is killed, or, with `kill_on_timeout` false, left running (a
// program that stays open for the user) and reaped in the background.
ProcessResult run_program(const std::vector<std::string>& argv, double timeout_seconds, bool kill_on_timeout = true);

}  // namespace qv
