// Progress of a pool run in work units: one unit is one stage done for one file.
#pragma once

#include <map>
#include <string>

#include "app/pool_state.hpp"

namespace qv {

// Counts work units for a run of `num_files` files through the active stages of
// a stage record. Units are whole numbers here; the weighted kind below counts
// slow stages more and keeps fractions.
class ProgressTracker {
public:
    ProgressTracker(int num_files, const ProcessSettings& process_settings);
    virtual ~ProgressTracker() = default;

    int num_files() const { return num_files_; }
    const ProcessSettings& process_settings() const { return process_settings_; }
    int steps_per_file() const { return steps_per_file_; }
    double get_total_work_units() const { return total_work_units_; }
    double get_completed_work_units() const { return completed_work_units_; }
    // Sets the completed units directly (no cap).
    void set_completed_work_units(double units) { completed_work_units_ = units; }

    // Adds `amount` to the completed units, never beyond the total.
    void increment_progress(double amount = 1);
    // Completed / total x 100, neither rounded nor capped; 100 when the total is 0.
    double get_progress_percentage() const;
    // Whether the completed units reach the total.
    bool is_complete() const;
    // "15/45 tasks (33.3%)"; the weighted kind writes "3.0/20.0 tasks (15.0%)".
    std::string get_progress_text() const;
    // Completed units back to 0.
    void reset() { completed_work_units_ = 0; }

protected:
    ProgressTracker(int num_files, const ProcessSettings& process_settings, bool whole_units);

    int num_files_;
    ProcessSettings process_settings_;
    int steps_per_file_ = 0;
    double total_work_units_ = 0;
    double completed_work_units_ = 0;
    bool whole_units_ = true;
};

// The weight of a stage: "Simulation" 3, "Read Output" 2, "Visio" 1, "Excel" 2,
// "Route" 2, any other 1.
double get_step_weight(const std::string& step_name);

// Counts each active stage with its weight.
class WeightedProgressTracker : public ProgressTracker {
public:
    WeightedProgressTracker(int num_files, const ProcessSettings& process_settings);

    const std::map<std::string, double>& step_weights() const { return step_weights_; }
    // Adds `amount` x the stage's weight (1 for a stage not active), capped at the total.
    void increment_progress_for_step(const std::string& step_name, double amount = 1);

private:
    std::map<std::string, double> step_weights_;
};

// Completed units from the status rows: every ended file outside the rows
// counts with all its stages, and each "Done", "Failed" or "Skipped" stage
// inside a row counts one.
long calculate_progress_from_status(const std::map<long, StatusRow>& processing_dictionary,
                                    const ProcessSettings& process_settings, long number_of_done_files);

// Brings the tracker up to the shared state the way the monitor does (a done
// file whose row is still shown counts by its row) and gives its progress text.
std::string refresh_progress(const Manager_Class& manager, ProgressTracker& tracker);

}  // namespace qv
