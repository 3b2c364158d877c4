// What the monitor window shows, without the window: its constants, the colour
// of a status, and one refresh's snapshot of the shared state.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pool_state.hpp"
#include "app/progress.hpp"

namespace qv {

// Refresh period of the monitor in milliseconds.
inline constexpr int UPDATE_FREQUENCY = 200;
// Default column width in characters.
inline constexpr int DEFAULT_WIDTH = 10;
// The worker table's headers, in column order, with their widths in characters.
inline const std::vector<std::pair<std::string, int>> COLUMN_HEADERS_AND_WIDTH = {
    {"PID", 10}, {"File", 20}, {"Simulation", 10}, {"Read Output", 10}, {"Visio", 10}, {"Excel", 10}, {"Route", 10}};

// The worker table's columns for a run: "PID", "File", then one per stage
// column of the stage record (so "Charts" only when the run makes charts), each
// with its width in characters.
std::vector<std::pair<std::string, int>> monitor_columns(const ProcessSettings& process_settings);

// The text colour of a status cell: "-" black, "Queued" blue, "Processing"
// orange, "Done" green, "Failed" red, any other text black.
const char* STATUS_FONT_COLOR(const std::string& status);

// One refresh of the monitor: the shared objects taken one after the other.
struct MonitorSnapshot {
    std::vector<std::string> queued_files;
    std::vector<std::string> done_files;
    std::vector<std::string> error_messages;
    std::map<long, StatusRow> processing_dictionary;  // ascending process ids
    // Worker rows holding "Processing" or "Queued" anywhere.
    size_t processing_count = 0;
    std::string progress_text;
    double progress_percentage = 0;
};

// Takes the snapshot and brings `tracker` up to it.
MonitorSnapshot take_monitor_snapshot(const Manager_Class& manager, ProgressTracker& tracker);

// How long each worker's running stage has been going, from the rows of
// successive refreshes: a stage counts from the first refresh that showed it
// "Processing" and stops counting when its row shows no stage running.
class StageClock {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the rows of one refresh, seen at `now`.
    void update(const std::map<long, StatusRow>& rows, Clock::time_point now);
    // The running stage's time so far, or nothing when the worker runs no stage.
    std::optional<Clock::duration> elapsed(long pid, Clock::time_point now) const;

private:
    struct Running {
        std::string file;
        size_t column = 0;
        Clock::time_point since;
    };
    std::map<long, Running> running_;
};

// A time taken so far as the windows show it: empty under one second, else
// "0:07", "12:34" or "1:02:03".
std::string format_elapsed(std::chrono::steady_clock::duration elapsed);

}  // namespace qv
