/*
 * Prepares what a monitor window shows: column headings, status colours, a snapshot of the
 * manager's state and stage times. A snapshot copies the lists and counts out of the manager, so
 * that drawing can work from one value. StageClock is fed the status rows again and again and
 * remembers between updates when each process was first seen in its present stage.
 */
#include "app/monitor_model.hpp"

#include <algorithm>
#include <cstdio>

namespace qv {

const char* STATUS_FONT_COLOR(const std::string& status) {
    if (status == stage_status::QUEUED) return "blue";
    if (status == stage_status::PROCESSING) return "orange";
    if (status == stage_status::DONE) return "green";
    if (status == stage_status::FAILED) return "red";
    if (status == stage_status::SKIPPED) return "grey";
    return "black";
}

std::vector<std::pair<std::string, int>> monitor_columns(const ProcessSettings& process_settings) {
    const auto width_of = [](const std::string& header) {
        for (const auto& [name, width] : COLUMN_HEADERS_AND_WIDTH)
            if (name == header) return width;
        return DEFAULT_WIDTH;
    };
    // The first two headings are fixed, so the table must have at least two entries. After them
    // each stage gets a column, switched on or not.
    std::vector<std::pair<std::string, int>> columns{COLUMN_HEADERS_AND_WIDTH[0], COLUMN_HEADERS_AND_WIDTH[1]};
    for (const auto& [stage, on] : process_settings.stages) columns.emplace_back(stage, width_of(stage));
    return columns;
}

MonitorSnapshot take_monitor_snapshot(const Manager_Class& manager, ProgressTracker& tracker) {
    MonitorSnapshot s;
    s.queued_files = manager.queued_files();
    s.done_files = manager.done_files();
    s.processing_dictionary = manager.processing_dictionary();
    s.processing_count = size_t(std::count_if(s.processing_dictionary.begin(), s.processing_dictionary.end(), [](const auto& e) {
        const StatusRow& row = e.second;
        // Counts processes, not cells: a row with one stage processing and three queued adds one,
        // a row with neither adds none.
        return std::any_of(row.begin(), row.end(), [](const std::string& t) {
            return t == stage_status::PROCESSING || t == stage_status::QUEUED;
        });
    }));
    s.error_messages = manager.error_messages();
    // The refresh comes before the percentage is read, so that text and percentage agree.
    s.progress_text = refresh_progress(manager, tracker);
    s.progress_percentage = tracker.get_progress_percentage();
    return s;
}

void StageClock::update(const std::map<long, StatusRow>& rows, Clock::time_point now) {
    // The map is built anew, so processes that are gone or between stages drop out.
    std::map<long, Running> running;
    for (const auto& [pid, row] : rows) {
        if (row.empty()) continue;
        // The first cell holds the file, so the search starts behind it; this is why empty rows
        // are skipped first.
        const auto at = std::find(row.begin() + 1, row.end(), stage_status::PROCESSING);
        if (at == row.end()) continue;
        Running r{row.front(), size_t(at - row.begin()), now};
        // The start time is kept only while file and column are unchanged. The clock therefore
        // counts from the first update that saw the stage, not from its true start.
        const auto before = running_.find(pid);
        if (before != running_.end() && before->second.file == r.file && before->second.column == r.column)
            r.since = before->second.since;
        running.emplace(pid, std::move(r));
    }
    running_ = std::move(running);
}

std::optional<StageClock::Clock::duration> StageClock::elapsed(long pid, Clock::time_point now) const {
    const auto it = running_.find(pid);
    if (it == running_.end()) return std::nullopt;
    return now - it->second.since;
}

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // Less than a second gives an empty text. Otherwise 75 seconds give "1:15" and 3725 give
    // "1:02:05".
    if (seconds < 1) return {};
    char text[32];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace qv
