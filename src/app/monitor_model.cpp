#include "app/monitor_model.hpp"

#include <algorithm>

namespace qv {

const char* STATUS_FONT_COLOR(const std::string& status) {
    if (status == stage_status::QUEUED) return "blue";
    if (status == stage_status::PROCESSING) return "orange";
    if (status == stage_status::DONE) return "green";
    if (status == stage_status::FAILED) return "red";
    if (status == stage_status::SKIPPED) return "grey";
    return "black";
}

MonitorSnapshot take_monitor_snapshot(const Manager_Class& manager, ProgressTracker& tracker) {
    MonitorSnapshot s;
    s.queued_files = manager.queued_files();
    s.done_files = manager.done_files();
    s.processing_dictionary = manager.processing_dictionary();
    s.processing_count = size_t(std::count_if(s.processing_dictionary.begin(), s.processing_dictionary.end(), [](const auto& e) {
        const StatusRow& row = e.second;
        return std::any_of(row.begin(), row.end(), [](const std::string& t) {
            return t == stage_status::PROCESSING || t == stage_status::QUEUED;
        });
    }));
    s.error_messages = manager.error_messages();
    s.progress_text = refresh_progress(manager, tracker);
    s.progress_percentage = tracker.get_progress_percentage();
    return s;
}

}  // namespace qv
