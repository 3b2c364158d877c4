#include "app/pool_worker.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/literal.hpp"
#include "app/record_reading.hpp"
#include "app/status_record.hpp"
#include "app/pool_messages.hpp"
#include "app/ses_runner.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/error.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"
#include "store/result_store.hpp"

namespace qv {

namespace {

// Passes every status line of a stage on to the shared state.
struct ForwardingSink : StatusSink {
    PoolStateAccess& state;
    explicit ForwardingSink(PoolStateAccess& s) : state(s) {}
    void gui_text(const std::string& line) override { state.status_line(line); }
};

// The shared state seen from a worker process: one message per operation.
class ChannelStateAccess : public PoolStateAccess {
public:
    explicit ChannelStateAccess(ChannelEnds channel) : channel_(channel), reader_(channel.read) {}

    void remove_queued(const std::string& stem) override { send(to_controller::DEQUEUE, {stem}); }
    void publish_row(const StatusRow& row) override { send(to_controller::ROW, row); }
    void append_done(const std::string& stem) override { send(to_controller::DONE, {stem}); }
    void append_error(const std::string& line) override { send(to_controller::ERROR_LINE, {line}); }
    void append_store(const std::string& path) override { send(to_controller::STORE, {path}); }
    void status_line(const std::string& line) override { send(to_controller::STATUS, {line}); }
    int pause_value() override {
        send(to_controller::ASK_PAUSE, {});
        const auto reply = next();
        if (!reply || reply->kind != to_worker::PAUSE) throw Error("the controller did not answer the pause question");
        return reply->field(0) == "1" ? 1 : 0;
    }

    // Sends one message; a controller that is gone ends this worker.
    void send(const char* kind, std::vector<std::string> fields) {
        std::lock_guard lock(send_mutex_);
        if (!send_message(channel_.write, PoolMessage{kind, std::move(fields)})) {
            log::error("Worker " + std::to_string(platform::process_id()) + ": the controller has gone");
            kill_all_child_groups();
            std::_Exit(3);
        }
    }
    std::optional<PoolMessage> next() { return reader_.next(); }

private:
    ChannelEnds channel_;
    MessageReader reader_;
    std::mutex send_mutex_;
};

ChannelStateAccess* g_channel = nullptr;

// Tells the controller about every child group this worker starts or ends.
void report_group(long group, bool started) {
    if (g_channel) g_channel->send(to_controller::GROUP, {std::to_string(group), started ? "1" : "0"});
}

}  // namespace

void pause_check(PoolStateAccess& state, std::chrono::milliseconds interval) {
    while (state.pause_value() == 1) std::this_thread::sleep_for(interval);
}

bool single_process(const std::string& file_path, const ProcessSettings& process_settings, const RunRecord& record,
                    PoolStateAccess& state, const StatusPlace* status, const StageCatalogue& catalogue,
                    bool* ses_failed) {
    pause_check(state);
    const std::string name = std::filesystem::path(file_path).stem().string();
    state.remove_queued(name);
    StatusRow row = process_settings.process_status_start_values;
    if (row.empty()) row.push_back(name);
    row[0] = name;
    state.publish_row(row);
    const auto set_status = [&](const char* column, const char* shown) {
        const int index = process_settings.index_of(column);
        if (!*column || !process_settings.active(column) || index <= 0 || size_t(index) >= row.size()) return;
        row[size_t(index)] = shown;
        state.publish_row(row);
    };

    const RunRecord file_record = record.with_files({file_path});
    const bool store_follows = record.file_type != FileType::Store && record.has(output_option::STORE);
    bool ended = false;  // a failed SES run or reading ends the file
    StageHooks hooks;
    hooks.before = [&](Stage stage) {
        if (stage == Stage::Store) return !ended;
        pause_check(state);
        const StageRow& r = catalogue.row(stage);
        set_status(r.column, stage_status::PROCESSING);
        if (*r.start_log) log::info(r.start_log + name);
        return true;
    };
    hooks.after = [&](Stage stage, const Outcome& outcome, const FileWork& work) {
        const StageRow& r = catalogue.row(stage);
        const bool failed = outcome.is_failed();
        switch (stage) {
            case Stage::Simulate:
                if (failed) {
                    log::info(r.failure_log + name);
                    state.append_error(name + r.error_line + " (" + outcome.reason + ")");
                    ended = !work.partial;  // a partial report is still read and written out
                } else {
                    log::info(r.finish_log + name);
                }
                break;
            case Stage::Read:
                if (failed) {
                    log::info(r.failure_log + name + ": " + outcome.reason);
                    state.append_error(name + r.error_line + outcome.reason);
                    ended = true;
                    break;
                }
                // The analyses read a listed store as it is.
                if (record.file_type == FileType::Store) state.append_store(work.file);
                if (store_follows) return;  // "Read Output" is done once the store is written
                log::info(r.finish_log + name);
                break;
            case Stage::Store:
                // Only a store this run wrote goes to the analyses.
                if (failed) {
                    log::error(r.failure_log + name + ": " + outcome.reason);
                } else {
                    log::info("Created H5 File for " + name);
                    for (const auto& path : outcome.made) {
                        log::info("Finished saving " + path);
                        state.append_store(path);
                    }
                }
                log::info(r.finish_log + name);
                set_status(r.column, stage_status::DONE);
                return;
            default:
                if (failed) {
                    log::info(r.failure_log + name + ": " + outcome.reason);
                    state.append_error(name + r.error_line + outcome.reason);
                } else if (outcome.is_done()) {
                    log::info(r.finish_log + name);
                }
        }
        set_status(r.column, failed ? stage_status::FAILED : stage_status::DONE);
    };

    ForwardingSink sink(state);
    const FileOutcome outcome = run_file(catalogue, file_record, &sink, hooks, status);
    if (ses_failed) *ses_failed = outcome.of(Stage::Simulate).is_failed();
    if (outcome.status_error) state.append_error(name + ": " + *outcome.status_error);
    if (ended) {
        // The stages that will not run now say so (and count as ended in the progress).
        bool changed = false;
        for (size_t i = 1; i < row.size(); ++i)
            if (row[i] == stage_status::QUEUED) {
                row[i] = stage_status::SKIPPED;
                changed = true;
            }
        if (changed) state.publish_row(row);
        return false;
    }
    state.append_done(name);
    log::info("Finished processing " + name);
    return outcome.ok() && !outcome.status_error;
}

int run_worker(ChannelEnds channel) {
    ChannelStateAccess state(channel);
    g_channel = &state;
    set_group_observer(report_group);
    end_children_with_program();  // a controller's stop ends this worker's SES runs first
    const auto first = state.next();
    if (!first || first->kind != to_worker::SETTINGS) {
        log::error("Worker: no settings record from the controller");
        return 2;
    }
    RunRecord record;
    const std::string run = first->field(1);  // the pool run this worker serves
    try {
        record = read_run_record(parse_settings_literal(first->field(0))).record;
    } catch (const std::exception& e) {
        log::error(std::string("Worker: ") + e.what());
        return 2;
    }
    const ProcessSettings process_settings = create_process_settings(record);
    const StageCatalogue catalogue = StageCatalogue::for_workers();
    // A worker takes file after file: what one file needed must not stay with
    // it, or its memory grows with every file it has handled.
    platform::keep_large_blocks_apart();
    state.send(to_controller::READY, {});
    while (const auto message = state.next()) {
        if (message->kind == to_worker::QUIT) break;
        if (message->kind != to_worker::TASK) continue;
        bool ok = false, ses_failed = true;
        try {
            const StatusPlace place{status_path_beside(message->field(0)), run, std::nullopt, {}};
            ok = single_process(message->field(0), process_settings, record, state, run.empty() ? nullptr : &place,
                                catalogue, &ses_failed);
        } catch (const std::exception& e) {
            log::error("Error processing " + message->field(0) + ": " + e.what());
        }
        // Between files little is live: the store library's free lists and the
        // allocator's free pages go back to the system before the next file.
        release_store_library_memory();
        platform::release_free_memory();
        state.send(to_controller::FINISHED, {ok ? "ok" : "failed", ses_failed ? "ses-failed" : "ses-ok"});
    }
    set_group_observer(nullptr);
    g_channel = nullptr;
    return 0;
}

}  // namespace qv
