// What the worker pool shares: the stage record of a run, the status rows, and
// the shared-state holder that the controller owns and the workers update.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_record.hpp"

namespace qv {

// Statuses of one stage in a status row.
namespace stage_status {
inline constexpr char NOT_SELECTED[] = "-";
inline constexpr char QUEUED[] = "Queued";
inline constexpr char PROCESSING[] = "Processing";
inline constexpr char DONE[] = "Done";
inline constexpr char FAILED[] = "Failed";
// A stage that will not run: an earlier stage of its file failed.
inline constexpr char SKIPPED[] = "Skipped";
}  // namespace stage_status

// One worker's current file: its stem, then one status per stage column.
using StatusRow = std::vector<std::string>;

// Which stages run for every file of a pool run, the status row template and
// where each stage sits in a row.
struct ProcessSettings {
    // The stage columns in order ("Simulation", "Read Output", ...) with whether each is active.
    std::vector<std::pair<std::string, bool>> stages;
    // "name", then "Queued" or "-" per stage.
    StatusRow process_status_start_values;
    // "name" -> 0, then each stage -> its position.
    std::vector<std::pair<std::string, int>> process_status_value_index;

    // Whether a stage is active; false for unknown names.
    bool active(std::string_view stage) const;
    // The number of active stages.
    int steps_per_file() const;
    // The position of a stage (or "name") in a status row, -1 when unknown.
    int index_of(std::string_view stage) const;
};

// The stage record of a run from the record each file goes through: the
// catalogue's columns, each active when a stage it shows runs; the "Charts"
// column is there only when the run makes charts.
ProcessSettings create_process_settings(const RunRecord& record);

// The state every part of a pool run sees. The controller owns it; workers
// change it through messages that the controller applies. Each operation is
// atomic on its own object; no operation spans two objects, so a reader takes
// snapshots object by object.
class Manager_Class {
public:
    Manager_Class();

    // Stems of the files not yet started, in submission order.
    void set_queued_files(std::vector<std::string> stems);
    // Removes the first occurrence of `stem`; false when it is not queued.
    bool remove_queued(const std::string& stem);
    std::vector<std::string> queued_files() const;

    // Worker process id -> that worker's current status row.
    void set_row(long pid, StatusRow row);
    std::map<long, StatusRow> processing_dictionary() const;

    void append_done(const std::string& stem);
    std::vector<std::string> done_files() const;

    // Files that have ended, whether they went through or failed, in the order they ended.
    void append_ended(const std::string& stem);
    std::vector<std::string> ended_files() const;

    void append_error(const std::string& line);
    std::vector<std::string> error_messages() const;
    size_t error_count() const;

    // 1 while the run is paused, else 0.
    void set_pause_value(int value);
    int pause_value() const;

    void append_store(const std::string& path);
    std::vector<std::string> qv_file_paths() const;

private:
    mutable std::mutex queued_mutex_, rows_mutex_, done_mutex_, ended_mutex_, errors_mutex_, pause_mutex_, stores_mutex_;
    std::vector<std::string> queued_files_;
    std::map<long, StatusRow> processing_dictionary_;
    std::vector<std::string> done_files_;
    std::vector<std::string> ended_files_;
    std::vector<std::string> error_messages_;
    int pause_value_ = 0;
    std::vector<std::string> qv_file_paths_;
};

}  // namespace qv
