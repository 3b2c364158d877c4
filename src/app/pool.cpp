/*
 * Runs a batch of files on child worker processes, then the finishing analyses. Each worker has a
 * reader thread that turns its channel into events on a queue guarded by mutex_; the thread inside
 * run() takes them in batches and keeps the turn of each file, the workers' bookkeeping and the
 * result. A worker gets its settings first, reports ready, and is then handed one file at a time
 * until none is pending. A stop from another thread only sets a flag and wakes run(), which does
 * the killing and the cleaning up itself.
 */
#include "app/pool.hpp"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "app/literal.hpp"
#include "app/pool_messages.hpp"
#include "app/record_reading.hpp"
#include "app/ses_runner.hpp"
#include "app/study.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/office_convert.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"

namespace qv {

namespace {

namespace fs = std::filesystem;

// Starting a worker that dies before it says anything is given up after this many tries in a row.
constexpr size_t MAX_START_FAILURES = 3;

std::string stem_of(const std::string& path) { return fs::path(path).stem().string(); }

// "signal 9" or "exit status 3", for the line of a worker that died.
std::string how_it_ended(const ProcessResult& r) {
    if (r.end == ProcessEnd::Signalled) return "signal " + std::to_string(r.code);
    if (r.end == ProcessEnd::Exited) return "exit status " + std::to_string(r.code);
    return r.describe();
}

}  // namespace

// One child process and what the controller knows of it. The reader thread and the queued events
// hold its raw address, so a worker that ended stays in run()'s list until the loop is over and no
// event can name it.
struct ProcessingPool::Worker {
    ChildProcess child;
    ChannelEnds ends;
    std::thread reader;
    std::string file;      // the file it works on; empty while idle
    size_t index = 0;      // the file's place in the record
    bool waiting = false;  // idle until a restart file it may need is written
    // The last row it sent, kept so that a sudden end can be marked on the stage that was running.
    StatusRow row;
    std::set<long> groups;  // child groups it started that are still running
    // Set once the worker has reported its file out of the queue; on_end removes the file itself
    // while this is false.
    bool dequeued = false;
    // Set by any message. A worker that ends without one counts as a failed start.
    bool spoke = false;
    // QUIT was sent: it is not sent twice, and an end without a file is then expected and not
    // logged.
    bool quitting = false;
    // The process was reaped or never started, so nothing is left for the destructor to kill.
    bool ended = false;

    // Kills the worker and everything it started.
    void kill() {
        // The groups the worker reported are separate from its own, so each needs its own kill.
        child.kill_group();
        for (long g : groups) kill_adopted_group(g);
    }
    // The order matters: the kill closes the worker's side of the channel, which lets a reader
    // blocked in a read come back and be joined. The handles are closed last, when no thread reads
    // from them any more.
    ~Worker() {
        if (!ended) kill();
        if (reader.joinable()) reader.join();
        for (long g : groups) forget_group(g);
        close_ends(ends);
    }
};

struct ProcessingPool::Event {
    Worker* worker = nullptr;
    std::optional<PoolMessage> message;  // nothing: the worker's channel closed
};

unsigned pool_size(const RunRecord& record, size_t files, unsigned logical_processors) {
    // With 0 or 1 processors the rule gives 1, which also keeps the unsigned subtraction from
    // wrapping. For example, 8 processors and 3 files give min(7, 3) = 3 workers, and 8 processors
    // with 20 files give 7.
    size_t size = logical_processors > 1 ? logical_processors - 1 : 1;
    // The record's number is capped at 65536 before it is narrowed. It is still limited by the
    // files below: workers = 12 with 5 files gives 5, and with no files the result is 1.
    if (record.workers && *record.workers >= 1) size = size_t(std::min<int64_t>(*record.workers, 1 << 16));
    return unsigned(std::max<size_t>(1, std::min(size, std::max<size_t>(files, 1))));
}

FinalMessage final_message(size_t errors) {
    if (errors > 0) {
        const std::string n = std::to_string(errors);
        return {true, "Post-processing complete with " + n + " error(s)",
                "Processing finished with " + n +
                    " error(s).\nCheck the 'Errors' section above for details.\n\n"
                    "Click 'Okay' to return to main screen."};
    }
    return {false, "Post-processing complete.",
            "All files processed successfully!\n\nClick 'Okay' to return to main screen."};
}

// Everything run() needs is derived here, and the queue is filled, so a window can show the files
// before the run starts. The worker record must come before the process settings, which are made
// from it.
ProcessingPool::ProcessingPool(RunRecord record, Manager_Class& manager, PoolOptions options)
    : record_(std::move(record)), manager_(manager), options_(std::move(options)) {
    worker_record_ = batch_file_record(record_);
    run_id_ = new_run_id("pool");
    // Planned over the whole record, because the plan refers to inputs by their place in the same
    // list that becomes files_.
    restarts_ = plan_restarts(record_);
    process_settings_ = create_process_settings(worker_record_);
    files_ = record_.files;
    std::vector<std::string> stems;
    for (const auto& f : files_) stems.push_back(stem_of(f));
    manager_.set_queued_files(std::move(stems));
    // Workers are the program without windows, even when a window runs the pool.
    if (options_.worker_program.empty()) {
        const std::string lean = platform::sibling_program("quenvale");
        options_.worker_program = lean.empty() ? platform::executable_path() : lean;
    }
}

// Defined here and not in the header, where Worker and Event are only declared and the vector of
// events could not be destroyed.
ProcessingPool::~ProcessingPool() = default;

void ProcessingPool::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock although it is atomic: otherwise it could change between run()'s test
        // of the wait condition and its going to sleep, and the notification would be lost until
        // the timeout.
        stop_requested_ = true;
    }
    wake_.notify_all();
}

std::vector<long> ProcessingPool::worker_pids() const {
    std::lock_guard lock(mutex_);
    return pids_;
}

// Called on the reader threads. The notification follows the unlock, so the woken thread need not
// wait for the lock.
void ProcessingPool::post(Event event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    wake_.notify_all();
}

// Tries until a worker starts or the caller's counter reaches the limit. The counter lives across
// calls and goes back to zero only when a worker reports ready, so once it stands at 3 further
// calls return false at once.
bool ProcessingPool::start_worker(std::vector<std::unique_ptr<Worker>>& workers, size_t& start_failures) {
    while (start_failures < MAX_START_FAILURES) {
        auto w = std::make_unique<Worker>();
        Channel channel = make_channel();
        SpawnOptions spawn;
        spawn.argv = {options_.worker_program, "--worker"};
        spawn.std_in = StdStream::from(channel.child.read);
        spawn.std_out = StdStream::from(channel.child.write);
        spawn.no_window = true;
#ifndef _WIN32
        // A worker ends with its controller, even one killed outright; the
        // signal lets it end its SES run and remove its temporary files first.
        spawn.end_with_parent = SIGTERM;
#endif
        w->child = ChildProcess(spawn);
        // The controller must let go of the child's ends. If it kept the write end open itself,
        // the reader would never see the channel close after the worker's death.
        close_ends(channel.child);
        w->ends = channel.parent;
        if (!w->child.started()) {
            const ProcessResult why = w->child.wait();
            log::error("A worker could not be started: " + why.describe());
            // No reader runs yet, and this keeps the destructor from killing a process that does
            // not exist; it then only closes the channel.
            w->ended = true;
            ++start_failures;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            pids_.push_back(w->child.pid());
        }
        Worker* raw = w.get();
        // Passes on each message and, last of all, one empty event when the channel closes, which
        // is how run() learns that the worker ended. The raw pointer stays good when the
        // unique_ptr is moved into the list, as the Worker itself does not move.
        w->reader = std::thread([this, raw] {
            MessageReader reader(raw->ends.read);
            while (auto m = reader.next()) post({raw, std::move(*m)});
            post({raw, std::nullopt});
        });
        // Sent before the worker is handed any file, so the channel's order makes sure the
        // settings arrive ahead of the first task.
        send_message(w->ends.write, PoolMessage{to_worker::SETTINGS,
                                                {format_settings_literal(record_literal(worker_record_)), run_id_}});
        workers.push_back(std::move(w));
        return true;
    }
    return false;
}

PoolResult ProcessingPool::run(const PoolEvents& events) {
    PoolResult result;
    log::info("Getting ready to start the pool");
    const unsigned processors =
        options_.logical_processors ? options_.logical_processors : std::max(1u, std::thread::hardware_concurrency());
    const unsigned size = pool_size(record_, files_.size(), processors);
    if (stop_requested_) {
        result.stopped = true;
        return result;
    }
    ProgressTracker tracker(int(files_.size()), process_settings_);
    std::string shown_progress;
    const auto report_progress = [&] {
        // The loop calls this every round, so the text is compared with the last one shown and the
        // callback runs only on a change.
        const std::string text = refresh_progress(manager_, tracker);
        if (text == shown_progress) return;
        shown_progress = text;
        if (events.progress_text) events.progress_text(text);
    };
    const auto add_error = [&](const std::string& line) {
        manager_.append_error(line);
        if (events.error_line) events.error_line(line);
    };

    std::vector<std::unique_ptr<Worker>> workers;
    size_t start_failures = 0;
    log::info("Starting loop for multiprocesing");
    // The test for files is needed because pool_size gives 1 even for an empty batch. A failed
    // start is not handled here: the main loop tries again or gives up when no worker is alive.
    for (unsigned i = 0; i < size && !files_.empty(); ++i) start_worker(workers, start_failures);

    // Each file: not yet handed out, being processed, or ended with its SES run
    // done or failed (an input whose restart file another input reads waits for it).
    enum class Turn { Pending, Running, SesDone, SesFailed };
    std::vector<Turn> state(files_.size(), Turn::Pending);
    const auto pending = [&] { return size_t(std::count(state.begin(), state.end(), Turn::Pending)); };
    // Ends a file without a worker. It is marked as a failed SES run, so an input that reads this
    // file's own restart file is refused in turn.
    const auto not_run = [&](size_t i, const std::string& why) {
        state[i] = Turn::SesFailed;
        const std::string stem = stem_of(files_[i]);
        manager_.remove_queued(stem);
        add_error(stem + ": not run: " + why);
        manager_.append_ended(stem);
        ++result.failed_files;
    };
    // The first pending file in list order whose restart file, if it reads one of
    // the batch, has been written; a file whose writer failed is not run.
    const auto next_ready = [&]() -> std::optional<size_t> {
        for (size_t i = 0; i < files_.size(); ++i) {
            if (state[i] != Turn::Pending) continue;
            const auto writer = restarts_.writer_of[i];
            // A writer still pending or running only makes this file be passed over, so later
            // files in the list may overtake it.
            if (!writer || state[*writer] == Turn::SesDone) return i;
            if (state[*writer] == Turn::SesFailed)
                not_run(i, "it reads the restart file of " + fs::path(files_[*writer]).filename().string() +
                               ", whose SES run failed");
        }
        return std::nullopt;
    };
    // Gives an idle worker its next step: a file, a wait, or the order to quit. next_ready may
    // refuse files on the way, so the pending count is taken after it.
    const auto hand_out = [&](Worker& w) {
        w.waiting = false;
        // After a stop no file is looked for, so none is marked or handed out.
        const auto i = stop_requested_ ? std::optional<size_t>() : next_ready();
        if (i) {
            state[*i] = Turn::Running;
            w.index = *i;
            w.file = files_[*i];
            w.dequeued = false;
            // The file and its turn are recorded before this. If the worker dies without reading
            // the task, its channel closes and on_end fails the recorded file.
            send_message(w.ends.write, PoolMessage{to_worker::TASK, {w.file}});
        } else if (pending() > 0 && !stop_requested_) {
            w.waiting = true;  // a restart file it may need is still being written
        } else if (!w.quitting) {
            w.quitting = true;
            send_message(w.ends.write, PoolMessage{to_worker::QUIT, {}});
        }
    };
    // After a file ended: the workers that waited may go on.
    const auto wake_waiting = [&] {
        for (auto& other : workers)
            if (!other->ended && other->waiting) hand_out(*other);
    };
    // A worker whose channel closed: reaped; when it died with a file, that file's
    // running stage fails and the rest of the run goes on with a fresh worker.
    const auto on_end = [&](Worker& w) {
        // Set first, so that wake_waiting below and the main loop pass over this worker.
        w.ended = true;
        // A closed channel does not yet mean a finished process. It gets five seconds to exit by
        // itself and is then killed, so that the second wait can return.
        auto end = w.child.wait_for(Seconds(5));
        if (!end) {
            w.kill();
            end = w.child.wait();
        }
        for (long g : w.groups) kill_adopted_group(g);
        if (const int folders = remove_work_folders(w.child.pid()); folders > 0)
            log::info("Removed " + std::to_string(folders) + " conversion folder(s) of a worker that ended");
        {
            std::lock_guard lock(mutex_);
            std::erase(pids_, w.child.pid());
        }
        // After a stop no file is marked as failed. The file stays recorded in the worker, and the
        // clean-up at the end of run() uses it to remove the temporary files.
        if (stop_requested_) return;
        if (!w.file.empty()) {
            const std::string stem = stem_of(w.file);
            // The row may be missing or still belong to the previous file when the worker died
            // before sending a new one. A fresh row then starts from the initial values.
            if (w.row.empty() || w.row.front() != stem) {
                w.row = process_settings_.process_status_start_values;
                if (w.row.empty()) w.row.push_back(stem);
                w.row.front() = stem;
            }
            // The stage being processed takes the blame, or the first queued one if none was
            // running, and what is left open is skipped. For example, done, processing, queued,
            // queued becomes done, failed, skipped, skipped. The search starts after the first
            // cell, which holds the stem.
            auto running = std::find(w.row.begin() + 1, w.row.end(), stage_status::PROCESSING);
            if (running == w.row.end()) running = std::find(w.row.begin() + 1, w.row.end(), stage_status::QUEUED);
            if (running != w.row.end()) *running = stage_status::FAILED;
            for (auto cell = w.row.begin() + 1; cell < w.row.end(); ++cell)
                if (*cell == stage_status::QUEUED || *cell == stage_status::PROCESSING) *cell = stage_status::SKIPPED;
            manager_.set_row(w.child.pid(), w.row);
            // Set whatever stage the worker died in, so inputs that read this file's restart file
            // are not run.
            state[w.index] = Turn::SesFailed;
            if (!w.dequeued) manager_.remove_queued(stem);
            add_error(stem + ": worker ended unexpectedly (" + how_it_ended(*end) + ")");
            manager_.append_ended(stem);
            const int removed = remove_temporary_files(fs::path(w.file).parent_path().string(), w.child.pid());
            if (removed > 0) log::info("Removed " + std::to_string(removed) + " unfinished file(s) of " + stem);
            ++result.failed_files;
            w.file.clear();
        } else if (!w.quitting) {
            log::warning("A worker ended before it took a file (" + how_it_ended(*end) + ")");
        }
        // Counts towards the limit of starts, which stops a program that dies at once from being
        // started for ever.
        if (!w.spoke) ++start_failures;
        // This comes before the replacement because waiting workers may take, or next_ready
        // refuse, the last pending files, and then no new worker is needed.
        wake_waiting();
        if (pending() > 0) start_worker(workers, start_failures);
    };
    // Applies one message of a worker, on the thread that called run(), so the callbacks run there
    // too.
    const auto handle = [&](Worker& w, const PoolMessage& m) {
        w.spoke = true;
        if (m.kind == to_controller::READY) {
            // One worker that came up proves that starting works, so earlier failures in a row no
            // longer count.
            start_failures = 0;
            hand_out(w);
        } else if (m.kind == to_controller::FINISHED) {
            if (m.field(0) != "ok") ++result.failed_files;
            if (!w.file.empty()) {
                manager_.append_ended(stem_of(w.file));
                // Only a failed SES run holds back the inputs that wait for the restart file. A
                // file whose later stage failed counts as failed above but is SesDone here. The
                // state is set before any hand-out, so those inputs can be chosen at once.
                state[w.index] = m.field(1) == "ses-failed" ? Turn::SesFailed : Turn::SesDone;
            }
            // Cleared before hand_out, which may record the next file in the same field.
            w.file.clear();
            hand_out(w);
            wake_waiting();
        } else if (m.kind == to_controller::DEQUEUE) {
            manager_.remove_queued(m.field(0));
            w.dequeued = true;
        } else if (m.kind == to_controller::ROW) {
            w.row = m.fields;
            manager_.set_row(w.child.pid(), m.fields);
        } else if (m.kind == to_controller::DONE) {
            manager_.append_done(m.field(0));
        } else if (m.kind == to_controller::ERROR_LINE) {
            add_error(m.field(0));
        } else if (m.kind == to_controller::STORE) {
            manager_.append_store(m.field(0));
        } else if (m.kind == to_controller::STATUS) {
            if (events.status_line) events.status_line(stem_of(w.file), m.field(0));
        } else if (m.kind == to_controller::ASK_PAUSE) {
            // Read from the manager at each question, so a changed pause value holds from the
            // worker's next question on.
            send_message(w.ends.write, PoolMessage{to_worker::PAUSE, {std::to_string(manager_.pause_value())}});
        } else if (m.kind == to_controller::GROUP) {
            const long group = std::atol(m.field(0).c_str());
            // "1" reports a group as started, anything else as ended. The controller keeps the
            // running ones so that it can still kill them after the worker itself has died.
            if (m.field(1) == "1") {
                adopt_group(group);
                w.groups.insert(group);
            } else {
                forget_group(group);
                w.groups.erase(group);
            }
        }
    };

    for (;;) {
        if (stop_requested_) break;
        const bool any_alive = std::any_of(workers.begin(), workers.end(), [](const auto& w) { return !w->ended; });
        // With no worker alive no event can arrive, so the loop either ends here or must start a
        // worker before it waits again.
        if (!any_alive) {
            if (pending() == 0) break;
            // When the start limit is reached the files still pending are failed one by one, each
            // with its own error line, and the run goes on to the analyses.
            if (!start_worker(workers, start_failures)) {
                for (size_t i = 0; i < files_.size(); ++i) {
                    if (state[i] != Turn::Pending) continue;
                    state[i] = Turn::SesFailed;
                    add_error(stem_of(files_[i]) + ": worker could not be started");
                    manager_.append_ended(stem_of(files_[i]));
                    ++result.failed_files;
                }
                break;
            }
            continue;
        }
        std::vector<Event> batch;
        {
            std::unique_lock lock(mutex_);
            // The timeout lets the progress be refreshed even when no worker sends anything.
            wake_.wait_for(lock, std::chrono::milliseconds(200),
                           [&] { return !events_.empty() || stop_requested_.load(); });
            // The events are taken out in one swap and handled without the lock. Readers can go on
            // posting, and on_end and start_worker, which lock the same mutex, do not block on
            // themselves.
            batch.swap(events_);
        }
        for (const Event& e : batch) {
            if (stop_requested_) break;
            if (e.worker->ended) continue;
            if (e.message) {
                handle(*e.worker, *e.message);
            } else {
                on_end(*e.worker);
            }
        }
        report_progress();
    }

    if (stop_requested_) {
        // Everything the workers started ends now; files being written stay unfinished
        // only under their temporary names, which go too. A worker asked to end first
        // ends every group it started, also one it has not told of yet; what is left
        // after a moment is killed.
        for (auto& w : workers)
            if (!w->ended) w->child.ask_to_end();
        // One deadline shared by all workers: ten slow ones take half a second together, not five.
        const auto grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (auto& w : workers)
            while (!w->ended && !w->child.has_ended() && std::chrono::steady_clock::now() < grace_end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (auto& w : workers)
            if (!w->ended) w->kill();
        // A child group a worker told of just before it was killed is still in its
        // channel: read every channel to its end and kill those groups too.
        for (auto& w : workers)
            if (w->reader.joinable()) w->reader.join();
        std::vector<Event> rest;
        {
            std::lock_guard lock(mutex_);
            rest.swap(events_);
        }
        for (const Event& e : rest)
            if (e.message && e.message->kind == to_controller::GROUP && e.message->field(1) == "1") {
                const long group = std::atol(e.message->field(0).c_str());
                kill_adopted_group(group);
                // Recorded so that the worker's destructor also forgets the group.
                e.worker->groups.insert(group);
            }
        for (auto& w : workers) {
            if (!w->ended) {
                // Reaped before its files are removed, so the worker can no longer write new ones.
                // Marking it ended keeps the destructor from killing it again.
                w->child.wait();
                w->ended = true;
            }
            if (!w->file.empty()) remove_temporary_files(fs::path(w->file).parent_path().string(), w->child.pid());
            remove_work_folders(w->child.pid());  // a conversion it was making
        }
        // Joined readers and handled events no longer refer to the workers, so they can go now.
        workers.clear();
        {
            std::lock_guard lock(mutex_);
            pids_.clear();
        }
        log::info("Processing Pool stopped");
        result.stopped = true;
        result.errors = manager_.error_count();
        return result;
    }
    workers.clear();
    log::info("Processing Pool finished");
    report_progress();
    if (events.pool_finished) events.pool_finished();

    run_analyses(events, result);
    // A stop during the analyses returns here, without the closing text and without the finished
    // callback.
    if (result.stopped) return result;
    // Set to the total before the closing text, which is built from the tracker.
    tracker.set_completed_work_units(tracker.get_total_work_units());
    result.errors = manager_.error_count();
    if (events.progress_text)
        events.progress_text((result.errors ? "Finished with " + std::to_string(result.errors) + " error(s): "
                                            : std::string("Complete! ")) +
                             tracker.get_progress_text());
    // With 7 of 10 files done and 4 error lines, the first line reads "Finished: 7 of 10 file(s)
    // went through, 3 did not; 4 error(s):", and the error lines follow, indented.
    if (!result.ok()) {
        const size_t through = manager_.done_files().size();
        result.ending.push_back("Finished: " + std::to_string(through) + " of " + std::to_string(files_.size()) +
                                " file(s) went through, " + std::to_string(files_.size() - through) + " did not; " +
                                std::to_string(result.errors) + " error(s):");
        for (const auto& line : manager_.error_messages()) result.ending.push_back("  " + line);
    }
    result.message = final_message(result.errors);
    if (events.finished) events.finished(result);
    return result;
}

// Connects the analyses to the pool's callbacks and chooses the stores they read. The result's
// flags are only ever turned towards failure or stop here.
void ProcessingPool::run_analyses(const PoolEvents& events, PoolResult& result) {
    AnalysisEvents on;
    on.stop_requested = [this] { return stop_requested_.load(); };
    on.progress_label = [&](const std::string& label) {
        if (events.progress_text) events.progress_text(label);
    };
    // The error list gets the finished line, while the box gets the row's own message with the
    // reason added.
    on.failed = [&](const AnalysisRow& row, const std::string& line, const std::string& reason) {
        manager_.append_error(line);
        if (events.error_line) events.error_line(line);
        if (events.error_box) events.error_box(row.box_title, row.box_message + reason);
    };
    // The stores this run wrote and reported, as their status records still
    // vouch for them (a store changed since is left out, and logged).
    std::vector<std::string> stores = manager_.qv_file_paths();
    // When the inputs are themselves stores this check is skipped, and the list is used as the
    // workers reported it.
    if (record_.file_type != FileType::Store) {
        const std::vector<StudyEntry> study = read_study(files_beside(worker_record_), run_id_);
        const std::vector<std::string> vouched = usable_stores(study);
        // The study only narrows the list: a vouched store that no worker of this run reported is
        // not added.
        std::erase_if(stores, [&](const std::string& s) {
            const bool kept = std::find(vouched.begin(), vouched.end(), s) != vouched.end();
            if (!kept) log::warning("Result store " + s + " is not used: its status record does not vouch for it");
            return !kept;
        });
    }
    // The qualifier is needed because the member function of the same name would hide the free
    // one.
    const AnalysesResult done =
        qv::run_analyses(options_.catalogue, analysis_record(record_), stores, options_.analysis_sink, on);
    if (!done.ok()) result.analyses_ok = false;
    if (done.stopped) result.stopped = true;
}

}  // namespace qv
