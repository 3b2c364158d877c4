/*
 * Lays out the stage columns of a run and guards the state that the parts of a pool share.
 * create_process_settings turns a run record into ordered columns, a starting row and the position
 * of each column; the small lookups then scan those lists by name. Manager_Class keeps each list,
 * map or flag behind its own mutex, and its readers hand back copies, so a caller can walk a
 * snapshot without holding a lock while others go on writing.
 */
#include "app/pool_state.hpp"

#include <algorithm>

#include "app/stages.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"

namespace qv {

bool ProcessSettings::active(std::string_view stage) const {
    for (const auto& [name, on] : stages)
        if (name == stage) return on;
    return false;
}

int ProcessSettings::steps_per_file() const {
    return int(std::count_if(stages.begin(), stages.end(), [](const auto& s) { return s.second; }));
}

// Position 0 belongs to the file's name, so single_process treats 0 like -1: no stage status to
// write there.
int ProcessSettings::index_of(std::string_view stage) const {
    for (const auto& [name, index] : process_status_value_index)
        if (name == stage) return index;
    return -1;
}

ProcessSettings create_process_settings(const RunRecord& record) {
    ProcessSettings p;
    for (const StageRow& row : StageCatalogue::real().stages) {
        if (!*row.column) continue;
        bool on = false;
        switch (row.stage) {
            case Stage::Simulate: on = record.file_type == FileType::Input; break;
            // Every per-file output needs the results read, those without a column too.
            case Stage::Read: on = record.file_type == FileType::Output || asks_for_file_outputs(record); break;
            default: on = record.has(row.output);
        }
        // The charts have a column only in runs that make them.
        if (row.stage == Stage::Charts && !on) continue;
        const auto same = [&](const auto& s) { return s.first == row.column; };
        // Catalogue rows may share a column: it keeps the place of its first row and is active if
        // one of its rows is. Off and then on gives one active column, not two.
        if (auto at = std::find_if(p.stages.begin(), p.stages.end(), same); at != p.stages.end()) {
            at->second = at->second || on;
        } else {
            p.stages.emplace_back(row.column, on);
        }
    }
    p.process_status_start_values = {"name"};
    p.process_status_value_index = {{"name", 0}};
    // Positions start at 1 because slot 0 holds the name. Both lists grow in the same pass, so
    // with two columns the row has three entries and the positions 0, 1 and 2 all fit it.
    int index = 1;
    for (const auto& [name, on] : p.stages) {
        p.process_status_start_values.push_back(on ? stage_status::QUEUED : stage_status::NOT_SELECTED);
        p.process_status_value_index.emplace_back(name, index++);
    }
    return p;
}

Manager_Class::Manager_Class() { log::debug("Start of manager class"); }

void Manager_Class::set_queued_files(std::vector<std::string> stems) {
    std::lock_guard lock(queued_mutex_);
    queued_files_ = std::move(stems);
}

// Takes out one entry per call, so when two files in different folders share a stem, the other
// entry stays until its own file starts.
bool Manager_Class::remove_queued(const std::string& stem) {
    std::lock_guard lock(queued_mutex_);
    const auto it = std::find(queued_files_.begin(), queued_files_.end(), stem);
    if (it == queued_files_.end()) return false;
    queued_files_.erase(it);
    return true;
}

std::vector<std::string> Manager_Class::queued_files() const {
    std::lock_guard lock(queued_mutex_);
    return queued_files_;
}

// One row per process id: a worker's next file replaces the row of its last one, which is why
// refresh_progress needs the ended files too.
void Manager_Class::set_row(long pid, StatusRow row) {
    std::lock_guard lock(rows_mutex_);
    processing_dictionary_[pid] = std::move(row);
}

std::map<long, StatusRow> Manager_Class::processing_dictionary() const {
    std::lock_guard lock(rows_mutex_);
    return processing_dictionary_;
}

void Manager_Class::append_done(const std::string& stem) {
    std::lock_guard lock(done_mutex_);
    done_files_.push_back(stem);
}

void Manager_Class::append_ended(const std::string& stem) {
    std::lock_guard lock(ended_mutex_);
    ended_files_.push_back(stem);
}

std::vector<std::string> Manager_Class::ended_files() const {
    std::lock_guard lock(ended_mutex_);
    return ended_files_;
}

std::vector<std::string> Manager_Class::done_files() const {
    std::lock_guard lock(done_mutex_);
    return done_files_;
}

void Manager_Class::append_error(const std::string& line) {
    std::lock_guard lock(errors_mutex_);
    error_messages_.push_back(line);
}

std::vector<std::string> Manager_Class::error_messages() const {
    std::lock_guard lock(errors_mutex_);
    return error_messages_;
}

size_t Manager_Class::error_count() const {
    std::lock_guard lock(errors_mutex_);
    return error_messages_.size();
}

void Manager_Class::set_pause_value(int value) {
    std::lock_guard lock(pause_mutex_);
    pause_value_ = value;
}

int Manager_Class::pause_value() const {
    std::lock_guard lock(pause_mutex_);
    return pause_value_;
}

void Manager_Class::append_store(const std::string& path) {
    std::lock_guard lock(stores_mutex_);
    qv_file_paths_.push_back(path);
}

std::vector<std::string> Manager_Class::qv_file_paths() const {
    std::lock_guard lock(stores_mutex_);
    return qv_file_paths_;
}

}  // namespace qv
