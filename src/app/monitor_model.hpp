// What the monitor window shows, without the window: its constants, the colour
// of a status, and one refresh's snapshot of the shared state.
#pragma once

#include <map>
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

}  // namespace qv
