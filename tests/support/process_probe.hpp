// Whether a process started by a test has gone, for tests that end process groups.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace qv::test {

// True when no process has the id; with `zombie_too`, also when it is only a zombie
// waiting for a parent that does not reap it (an orphan on a machine whose first
// process never reaps).
inline bool process_gone(pid_t pid, bool zombie_too = true) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    if (!zombie_too) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
}

// Waits up to ten seconds for the process to be gone.
inline bool process_ends_soon(pid_t pid, bool zombie_too = true) {
    for (int i = 0; i < 1000; ++i) {
        if (process_gone(pid, zombie_too)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace qv::test
