#include "app/pool_worker.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/literal.hpp"
#include "app/pool_messages.hpp"
#include "app/ses_runner.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/error.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"

namespace qv {

namespace {

// The column of a stage in a status row; the store belongs to "Read Output".
const char* column_of(Stage stage) {
    switch (stage) {
        case Stage::Simulate: return "Simulation";
        case Stage::Read:
        case Stage::Store: return "Read Output";
        case Stage::Visio: return "Visio";
        case Stage::Excel: return "Excel";
        case Stage::Route: return "Route";
        case Stage::Charts:  // no column of its own: its failure goes to the error lines only
        case Stage::Summary: return nullptr;
    }
    return nullptr;
}

// The log and error texts of the three writer stages.
struct WriterTexts {
    const char* start;
    const char* finish;
    const char* failure_log;
    const char* error_line;
};

WriterTexts writer_texts(Stage stage) {
    switch (stage) {
        case Stage::Visio:
            return {"Staring to create Visio file for ", "Finished writing Visio file for ", "Error writing Visio file for ",
                    ": Error creating Visio - "};
        case Stage::Excel:
            return {"Staring to create Excel file for ", "Finished writing Excel file for ", "Error writing Excel file for ",
                    ": Error creating Excel - "};
        case Stage::Charts:
            return {"Starting to create Charts file for ", "Finished writing Charts file for ",
                    "Error creating Charts Excel file for ", ": Error creating Charts - "};
        default:
            return {"Staring to create Route file for ", "Finished writing Route file for ",
                    "Error creating Route Excel file for ", ": Error creating Route - "};
    }
}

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

StageTable worker_stage_table() {
    StageTable t = StageTable::real();
    t.run_ses = [](const std::string& exe, const std::string& input, StatusSink*) { return run_SES_monitor(exe, input); };
    return t;
}

bool single_process(const std::string& file_path, const ProcessSettings& process_settings, Settings settings,
                    PoolStateAccess& state, const StageTable& stages) {
    pause_check(state);
    const std::string name = std::filesystem::path(file_path).stem().string();
    state.remove_queued(name);
    StatusRow row = process_settings.process_status_start_values;
    if (row.empty()) row.push_back(name);
    row[0] = name;
    state.publish_row(row);
    const auto set_status = [&](const char* column, const char* status) {
        const int index = process_settings.index_of(column);
        if (!process_settings.active(column) || index <= 0 || size_t(index) >= row.size()) return;
        row[size_t(index)] = status;
        state.publish_row(row);
    };

    settings.set(setting::FILES, Value(ValueList{Value(file_path)}));
    const bool from_store = settings.text(setting::FILE_TYPE) == file_kind::STORE;
    const bool store_follows = !from_store && settings.has_output(output_option::STORE);

    // The store's path is collected when it was written, and also when the
    // writability check left an earlier one standing; a failed write only logs.
    StageTable table = stages;
    table.save_store = [&, inner = stages.save_store](const DataMap& data, const Metadata& meta, const Settings* s,
                                                      StatusSink* gui) {
        const std::string path = get_results_path2(meta, ".h5");
        try {
            const bool written = inner(data, meta, s, gui);
            if (written) {
                log::info("Created H5 File for " + name);
                log::info("Finished saving " + path);
            }
            state.append_store(path);
            return written;
        } catch (const std::exception& e) {
            log::error("Error creating H5 File for " + name + ": " + e.what());
            throw;
        }
    };
    table.read_store = [&, inner = stages.read_store](const std::string& file) {
        auto result = inner(file);
        state.append_store(file);
        return result;
    };

    bool ended = false;  // a failed SES run or reading ends the file
    StageHooks hooks;
    hooks.before = [&](Stage stage) {
        if (stage == Stage::Store) return !ended;
        pause_check(state);
        if (const char* column = column_of(stage)) set_status(column, stage_status::PROCESSING);
        if (stage == Stage::Simulate) log::info("Staring SES simlaution of " + name);
        if (stage == Stage::Read) log::info("Parsing " + name);
        if (stage == Stage::Visio || stage == Stage::Excel || stage == Stage::Route || stage == Stage::Charts)
            log::info(writer_texts(stage).start + name);
        return true;
    };
    hooks.after = [&](Stage stage, const Outcome& outcome) {
        if (stage == Stage::Charts) {
            const WriterTexts texts = writer_texts(stage);
            if (outcome.is_failed()) {
                log::info(texts.failure_log + name + ": " + outcome.reason);
                state.append_error(name + texts.error_line + outcome.reason);
            } else if (outcome.is_done()) {
                log::info(texts.finish + name);
            }
            return;
        }
        const char* column = column_of(stage);
        if (!column) return;
        const bool failed = outcome.is_failed();
        switch (stage) {
            case Stage::Simulate:
                if (failed) {
                    log::info("SES simulation failed for " + name);
                    state.append_error(name + ": SES simulation failed");
                    ended = true;
                } else {
                    log::info("Finished running SES Simualtion " + name);
                }
                break;
            case Stage::Read:
                if (failed) {
                    log::info("Error Parsing " + name + ": " + outcome.reason);
                    state.append_error(name + ": Error parsing file - " + outcome.reason);
                    ended = true;
                } else if (store_follows) {
                    return;  // "Read Output" is done once the store is written
                } else {
                    log::info("Finished Parsing " + name);
                }
                break;
            case Stage::Store:
                log::info("Finished Parsing " + name);
                set_status(column, stage_status::DONE);
                return;
            default: {
                const WriterTexts texts = writer_texts(stage);
                if (failed) {
                    log::info(texts.failure_log + name + ": " + outcome.reason);
                    state.append_error(name + texts.error_line + outcome.reason);
                } else {
                    log::info(texts.finish + name);
                }
            }
        }
        set_status(column, failed ? stage_status::FAILED : stage_status::DONE);
    };

    ForwardingSink sink(state);
    const FileOutcome outcome = run_stages(table, settings, &sink, hooks);
    if (ended) return false;
    state.append_done(name);
    log::info("Finished processing " + name);
    return outcome.ok();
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
    Settings settings;
    try {
        settings = parse_settings_literal(first->field(0));
    } catch (const std::exception& e) {
        log::error(std::string("Worker: ") + e.what());
        return 2;
    }
    const ProcessSettings process_settings = create_process_settings(settings);
    state.send(to_controller::READY, {});
    while (const auto message = state.next()) {
        if (message->kind == to_worker::QUIT) break;
        if (message->kind != to_worker::TASK) continue;
        bool ok = false;
        try {
            ok = single_process(message->field(0), process_settings, settings, state);
        } catch (const std::exception& e) {
            log::error("Error processing " + message->field(0) + ": " + e.what());
        }
        state.send(to_controller::FINISHED, {ok ? "ok" : "failed"});
    }
    set_group_observer(nullptr);
    g_channel = nullptr;
    return 0;
}

}  // namespace qv
