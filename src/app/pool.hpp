// The pool's controller: worker processes of this program, one file at a time
// each, the shared state they update through messages, the stop, and the
// finishing analyses. No window here: a window (or the headless run) passes
// callbacks and reads the Manager_Class snapshots itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/analyses.hpp"
#include "app/restart_order.hpp"
#include "app/pool_state.hpp"
#include "app/progress.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// The number of worker processes: the logical processors less one, at least 1
// and at most the number of files; the record's `workers` (a whole number >= 1)
// overrides the processor rule.
unsigned pool_size(const RunRecord& record, size_t files, unsigned logical_processors);

// The closing message of a run with `errors` error lines.
struct FinalMessage {
    bool warning = false;
    std::string title;
    std::string message;
};
FinalMessage final_message(size_t errors);

// How a pool run ended.
struct PoolResult {
    bool stopped = false;       // a stop ended it; no analysis ran after the stop
    size_t errors = 0;          // lines in error_messages
    size_t failed_files = 0;    // files with a failed stage, or whose worker died
    bool analyses_ok = true;    // every finishing analysis succeeded
    FinalMessage message;       // for the closing message box
    // The last lines of a run that did not go through cleanly: how many files
    // went through, and every error line with its reason (empty when ok()).
    std::vector<std::string> ending;
    // Every file and every analysis succeeded.
    bool ok() const { return !stopped && errors == 0 && failed_files == 0 && analyses_ok; }
};

// Called on the thread that runs the pool; each may be left empty.
struct PoolEvents {
    // A status line of a stage of file `stem` (what a writer prints with no window).
    std::function<void(const std::string& stem, const std::string& line)> status_line;
    // A new line of error_messages, as it arrives.
    std::function<void(const std::string& line)> error_line;
    // The progress label's text, whenever it changes.
    std::function<void(const std::string& text)> progress_text;
    // Every file has ended; the finishing analyses come next (the monitor
    // refreshes once more and stops its timer here).
    std::function<void()> pool_finished;
    // A failed finishing analysis: the error box's title and message.
    std::function<void(const std::string& title, const std::string& message)> error_box;
    // The end of a run that was not stopped, after the analyses.
    std::function<void(const PoolResult& result)> finished;
};

struct PoolOptions {
    // The program started as a worker (with --worker); empty: this program itself.
    std::string worker_program;
    // Logical processors; 0: as the system says.
    unsigned logical_processors = 0;
    // The stages' and analyses' catalogue (the workers run the program's own stages).
    StageCatalogue catalogue = StageCatalogue::real();
    // Where the analyses report their status lines (none: the console).
    StatusSink* analysis_sink = nullptr;
};

class ProcessingPool {
public:
    // Prepares a run over the record's files and fills the queue of `manager`.
    ProcessingPool(RunRecord record, Manager_Class& manager, PoolOptions options = {});
    ~ProcessingPool();
    ProcessingPool(const ProcessingPool&) = delete;
    ProcessingPool& operator=(const ProcessingPool&) = delete;

    const ProcessSettings& process_settings() const { return process_settings_; }
    size_t file_count() const { return files_.size(); }
    // The record of the run, as given, and the record each of its files goes through.
    const RunRecord& record() const { return record_; }
    const RunRecord& file_record() const { return worker_record_; }
    // This run's identity, as the files' status records name it.
    const std::string& run_id() const { return run_id_; }

    // Runs every file through the pool, then the finishing analyses; blocks until
    // the end or a stop.
    PoolResult run(const PoolEvents& events = {});
    // Ends the run: kills every worker with everything it started and removes the
    // temporary files of writers being written. Thread-safe, at any time; a stop
    // before run() keeps the pool from starting.
    void stop();
    bool stop_requested() const { return stop_requested_.load(); }
    // Process ids of the workers alive now.
    std::vector<long> worker_pids() const;

private:
    struct Worker;
    struct Event;

    RunRecord record_;
    RunRecord worker_record_;
    std::string run_id_;  // this run's, in the files' status records
    RestartPlan restarts_;  // which input waits for which
    Manager_Class& manager_;
    PoolOptions options_;
    ProcessSettings process_settings_;
    std::vector<std::string> files_;
    std::atomic<bool> stop_requested_{false};

    mutable std::mutex mutex_;  // guards events_ and pids_
    std::condition_variable wake_;
    std::vector<Event> events_;
    std::vector<long> pids_;

    bool start_worker(std::vector<std::unique_ptr<Worker>>& workers, size_t& start_failures);
    void post(Event event);
    void run_analyses(const PoolEvents& events, PoolResult& result);
};

}  // namespace qv
