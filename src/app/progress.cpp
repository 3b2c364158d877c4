/*
 * Measures how far a pool run has come and words it for display. A tracker fixes its total when it
 * is built, from the file count and the active stages, and then either adds up finished work or
 * has its completed units set from outside. refresh_progress does the latter: it takes snapshots
 * from the manager, counts finished stages through calculate_progress_from_status and replaces the
 * tracker's figure, so repeated calls do not add up.
 */
#include "app/progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "core/numfmt.hpp"

namespace qv {

namespace {

// A number with exactly one digit after the point, whatever the locale.
std::string one_decimal(double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr);
}

}  // namespace

ProgressTracker::ProgressTracker(int num_files, const ProcessSettings& process_settings)
    : ProgressTracker(num_files, process_settings, true) {
    // The protected constructor leaves the total at 0 for a kind that adds up its own; here 3
    // files with 4 active stages make 12 units.
    steps_per_file_ = process_settings_.steps_per_file();
    total_work_units_ = double(num_files_) * steps_per_file_;
}

ProgressTracker::ProgressTracker(int num_files, const ProcessSettings& process_settings, bool whole_units)
    : num_files_(num_files), process_settings_(process_settings), whole_units_(whole_units) {}

void ProgressTracker::increment_progress(double amount) {
    completed_work_units_ = std::min(completed_work_units_ + amount, total_work_units_);
}

double ProgressTracker::get_progress_percentage() const {
    // With no files or no active stage the division would be 0 by 0.
    if (total_work_units_ == 0) return 100.0;
    return completed_work_units_ / total_work_units_ * 100.0;
}

bool ProgressTracker::is_complete() const { return completed_work_units_ >= total_work_units_; }

std::string ProgressTracker::get_progress_text() const {
    const auto units = [&](double v) {
        return whole_units_ ? format_int(int64_t(std::llround(v))) : format_decimal(v);
    };
    return units(completed_work_units_) + "/" + units(total_work_units_) + " tasks (" +
           one_decimal(get_progress_percentage()) + "%)";
}

double get_step_weight(const std::string& step_name) {
    if (step_name == "Simulation") return 3.0;
    if (step_name == "Read Output" || step_name == "Excel" || step_name == "Route") return 2.0;
    return 1.0;
}

WeightedProgressTracker::WeightedProgressTracker(int num_files, const ProcessSettings& process_settings)
    : ProgressTracker(num_files, process_settings, false) {
    // 2 files with Simulation and Read Output active give 2 x 3 + 2 x 2 = 10 units.
    for (const auto& [name, on] : process_settings_.stages) {
        if (!on) continue;
        step_weights_[name] = get_step_weight(name);
        total_work_units_ += double(num_files_) * step_weights_[name];
    }
}

void WeightedProgressTracker::increment_progress_for_step(const std::string& step_name, double amount) {
    const auto it = step_weights_.find(step_name);
    const double weight = it == step_weights_.end() ? 1.0 : it->second;
    completed_work_units_ = std::min(completed_work_units_ + amount * weight, total_work_units_);
}

long calculate_progress_from_status(const std::map<long, StatusRow>& processing_dictionary,
                                    const ProcessSettings& process_settings, long number_of_done_files) {
    // 2 finished files of 3 active stages, plus a row reading Done, Processing, Queued, give 2 x 3
    // + 1 = 7.
    long units = number_of_done_files * process_settings.steps_per_file();
    for (const auto& [pid, row] : processing_dictionary) {
        for (const auto& [name, index] : process_settings.process_status_value_index) {
            if (name == "name" || index < 0 || size_t(index) >= row.size()) continue;
            const std::string& s = row[size_t(index)];
            if (s == stage_status::DONE || s == stage_status::FAILED || s == stage_status::SKIPPED) ++units;
        }
    }
    return units;
}

std::string refresh_progress(const Manager_Class& manager, ProgressTracker& tracker) {
    // The rows come first: a file that ends between the two snapshots is still found in its row,
    // whereas in the other order it could be missing from both.
    const auto rows = manager.processing_dictionary();
    // Every file that ended counts with all its stages, once its row shows another file.
    const auto ended = manager.ended_files();
    // With 5 ended files, 2 of them still shown in rows, 3 count in full and the other 2 by their
    // stages.
    long done_outside_rows = long(ended.size());
    for (const auto& [pid, row] : rows)
        if (!row.empty() && std::find(ended.begin(), ended.end(), row.front()) != ended.end()) --done_outside_rows;
    tracker.set_completed_work_units(
        double(calculate_progress_from_status(rows, tracker.process_settings(), done_outside_rows)));
    return tracker.get_progress_text();
}

}  // namespace qv
