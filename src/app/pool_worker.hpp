// The worker side of the pool: the task that takes one file through its
// stages (single_process), the pause check, and the worker mode of the program.
#pragma once

#include <chrono>
#include <string>

#include "app/pool_state.hpp"
#include "app/file_run.hpp"
#include "core/channel.hpp"
#include "core/run_record.hpp"

namespace qv {

// What a worker's task reads and changes of the shared state. In a worker
// process each call is one message to the controller; in one process (tests)
// it goes straight to a Manager_Class.
class PoolStateAccess {
public:
    virtual ~PoolStateAccess() = default;
    virtual void remove_queued(const std::string& stem) = 0;
    // Publishes this worker's whole status row.
    virtual void publish_row(const StatusRow& row) = 0;
    virtual void append_done(const std::string& stem) = 0;
    virtual void append_error(const std::string& line) = 0;
    virtual void append_store(const std::string& path) = 0;
    virtual int pause_value() = 0;
    // A status line of a stage (what a writer prints with no window).
    virtual void status_line(const std::string& line) = 0;
};

// The access of one worker (process id `pid`) straight to a holder in this process.
class DirectStateAccess : public PoolStateAccess {
public:
    DirectStateAccess(Manager_Class& manager, long pid) : manager_(manager), pid_(pid) {}
    void remove_queued(const std::string& stem) override { manager_.remove_queued(stem); }
    void publish_row(const StatusRow& row) override { manager_.set_row(pid_, row); }
    void append_done(const std::string& stem) override { manager_.append_done(stem); }
    void append_error(const std::string& line) override { manager_.append_error(line); }
    void append_store(const std::string& path) override { manager_.append_store(path); }
    int pause_value() override { return manager_.pause_value(); }
    void status_line(const std::string&) override {}

private:
    Manager_Class& manager_;
    long pid_;
};

// Returns at once unless the run is paused; while it is, looks again every `interval`.
void pause_check(PoolStateAccess& state, std::chrono::milliseconds interval = std::chrono::milliseconds(1000));

// Takes one file through the stages `record` asks for (the record each file of
// a batch goes through), publishing each status change, error line, store path
// and status line, and keeping the file's status record at `status` when given.
// A failed SES run or reading ends the file (not done); a failed writer lets
// the next stage run. True when no stage failed and the status record was kept.
// `ses_failed`, when given, learns whether the file's SES run failed (inputs
// that read its restart file then cannot run).
bool single_process(const std::string& file_path, const ProcessSettings& process_settings, const RunRecord& record,
                    PoolStateAccess& state, const StatusPlace* status = nullptr,
                    const StageCatalogue& catalogue = StageCatalogue::for_workers(), bool* ses_failed = nullptr);

// The worker mode: serves the controller on `channel` (settings first, then one
// file at a time) until it says quit or goes away. Returns the exit status.
int run_worker(ChannelEnds channel);

}  // namespace qv
