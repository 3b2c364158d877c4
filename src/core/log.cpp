/*
 * Drops messages below a process-wide level and writes the others to standard error. The level is
 * checked before the line is built, so a dropped message costs no formatting.
 */
#include "core/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/platform.hpp"

namespace qv::log {
namespace {

// Atomic, so one thread may change the level while others log.
std::atomic<Level> g_level{Level::Info};

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

}  // namespace

void set_level(Level level) { g_level = level; }

std::string format_line(Level level, const std::string& message) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // Milliseconds within the second, from the same instant as t: 1234567 ms since the epoch gives
    // 567.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = platform::local_time(t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
    return std::string(" ") + stamp + " -  " + level_name(level) + " -  " + message;
}

void write(Level level, const std::string& message) {
    // Relies on Level being declared from least to most severe.
    if (level < g_level.load()) return;
    // The line break is joined on first, so one fwrite call carries the whole line.
    const std::string line = format_line(level, message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qv::log
