#include "app/job_array.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/analyses.hpp"
#include "app/headless.hpp"
#include "app/pool_worker.hpp"
#include "app/ses_runner.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/process.hpp"


namespace qv {

namespace fs = std::filesystem;

namespace {

// How long sbatch may take to answer before it counts as refusing.
constexpr Seconds SBATCH_TIME_LIMIT{120};

// What a task reports of its file: status and error lines to the console, the
// rest (status row, queue, store list) is the cluster's business and dropped.
class TaskStateAccess : public PoolStateAccess {
public:
    explicit TaskStateAccess(StatusSink* gui) : gui_(gui) {}
    void remove_queued(const std::string&) override {}
    void publish_row(const StatusRow&) override {}
    void append_done(const std::string&) override {}
    void append_error(const std::string& line) override { run_msg(gui_, line); }
    void append_store(const std::string&) override {}
    int pause_value() override { return 0; }
    void status_line(const std::string& line) override { run_msg(gui_, line); }

private:
    StatusSink* gui_;
};

// The file index of `text` when it is a whole number naming one of `count` files.
std::optional<std::size_t> file_index(const std::string& text, std::size_t count) {
    std::size_t index = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, index);
    if (text.empty() || ec != std::errc() || ptr != end || index >= count) return std::nullopt;
    return index;
}

// A fresh folder beside the first file for one submission's scripts, record and logs.
fs::path make_job_folder(const std::string& first_file) {
    fs::path parent = fs::absolute(fs::path(first_file)).parent_path();
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0; n < 1000; ++n) {
        fs::path folder = parent / (std::string("quenvale-job-") + stamp + (n ? "-" + std::to_string(n) : ""));
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            fs::create_directory(folder / "logs");
            return folder;
        }
        if (ec) throw Error("cannot create the job folder " + folder.string() + ": " + ec.message());
    }
    throw Error("cannot create a job folder in " + parent.string());
}

// A batch script that runs our program on the stored record with `arguments`.
std::string batch_script(const std::string& executable, const std::string& what, const std::string& arguments) {
    return "#!/bin/sh\n"
           "# " + what + "\n"
           "# Runs in the job folder (sbatch --chdir); the record is read from record.qvs as it stands.\n"
           "exec " + shell_quoted(executable) + " --settings-file record.qvs " + arguments + "\n";
}

struct CommandOutput {
    ProcessResult result;
    std::string out, err;
};

// Reads one end of a channel to its end and closes it.
std::string read_to_end(ChannelEnds& ends) {
    std::string text;
    char buffer[4096];
    for (long n; (n = read_some(ends.read, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close_ends(ends);
    return text;
}

// Runs a program from an argument vector and keeps what it prints.
CommandOutput run_and_capture(std::vector<std::string> argv) {
    Channel out = make_channel();
    Channel err = make_channel();
    SpawnOptions options;
    options.argv = std::move(argv);
    options.search_path = true;
    options.std_in = StdStream::null();
    options.std_out = StdStream::from(out.child.write);
    options.std_err = StdStream::from(err.child.write);
    ChildProcess child(options);
    close_ends(out.child);
    close_ends(err.child);
    CommandOutput captured;
    captured.out = read_to_end(out.parent);  // sbatch prints a line or two: neither channel fills up
    captured.err = read_to_end(err.parent);
    auto result = child.wait_for(SBATCH_TIME_LIMIT);
    if (!result) {
        child.kill_group();
        result = child.wait();
        result->end = ProcessEnd::TimedOut;
    }
    captured.result = *result;
    return captured;
}

// Submits one job and returns its id; throws Error with sbatch's own words when refused.
std::string submit(const SubmitOptions& options, std::vector<std::string> job_args, const fs::path& script) {
    std::vector<std::string> argv{options.sbatch, "--parsable"};
    argv.insert(argv.end(), job_args.begin(), job_args.end());
    argv.insert(argv.end(), options.sbatch_args.begin(), options.sbatch_args.end());
    argv.push_back(script.string());
    const CommandOutput run = run_and_capture(std::move(argv));
    if (!run.result.succeeded()) {
        std::string why(trim(run.err));
        if (why.empty()) why = trim(run.out);
        throw Error(options.sbatch + " " + run.result.describe() + (why.empty() ? "" : ": " + why));
    }
    std::string id(trim(run.out));
    id = id.substr(0, id.find(';'));  // "id;cluster" on a federation
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        throw Error(options.sbatch + " did not print a job id: " + std::string(trim(run.out)));
    return id;
}

}  // namespace

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

int run_task(const RecordReading& reading, const std::string& index, StatusSink* gui) {
    const auto& files = reading.record.files;
    const auto chosen = file_index(index, files.size());
    if (!chosen) {
        const std::string range = files.empty() ? "the record lists no file"
                                                : "a whole number from 0 to " + std::to_string(files.size() - 1);
        std::fprintf(stderr, "quenvale: error: --task %s: the task number must be %s\n", index.c_str(),
                     range.c_str());
        return EXIT_USAGE;
    }
    if (!record_is_valid(reading, gui)) return 1;
    // The file goes through the stages of a pool worker.
    const RunRecord record = batch_file_record(reading.record);
    TaskStateAccess state(gui);
    try {
        return single_process(files[*chosen], create_process_settings(record), record, state) ? 0 : 1;
    } catch (const std::exception& e) {
        run_msg(gui, e.what());
        log::error(files[*chosen] + ": " + e.what());
        return 1;
    }
}

int run_finish(const RecordReading& reading, StatusSink* gui) {
    if (!record_is_valid(reading, gui)) return 1;
    const RunRecord& record = reading.record;
    int status = 0;
    std::vector<std::string> stores;
    for (const auto& file : record.files) {
        const std::string store = store_path_for(record, file);
        std::error_code ec;
        if (fs::is_regular_file(store, ec)) {
            stores.push_back(store);
        } else {
            run_msg(gui, "Missing result store for " + file + ": " + store);
            status = 1;
        }
    }
    if (stores.empty()) {
        run_msg(gui, "No result store was found: nothing to analyse.");
        return 1;
    }
    if (!run_analyses(StageCatalogue::real(), analysis_record(record), stores, gui).ok()) status = 1;
    run_msg(gui, "Post processing completed.\n");
    return status;
}

int submit_slurm(const RecordReading& reading, const SubmitOptions& options) {
    if (!record_is_valid(reading, nullptr)) return 1;
    const auto& files = reading.record.files;
    try {
        const fs::path folder = make_job_folder(files.front());
        write_file_atomically((folder / "record.qvs").string(), options.record_text);
        const fs::path task_script = folder / "task.sh";
        const fs::path finish_script = folder / "finish.sh";
        write_file_atomically(task_script.string(),
                              batch_script(options.executable, "Quenvale job array task: one file of the record",
                                           "--task \"$SLURM_ARRAY_TASK_ID\""));
        write_file_atomically(finish_script.string(),
                              batch_script(options.executable, "Quenvale finishing analyses", "--finish"));

        std::string array = "--array=0-" + std::to_string(files.size() - 1);
        if (options.max_parallel > 0) array += "%" + std::to_string(options.max_parallel);
        const std::string chdir = "--chdir=" + folder.string();
        const std::string array_id = submit(
            options, {array, "--job-name=quenvale", chdir, "--output=logs/task-%A_%a.log"}, task_script);
        std::string finish_id;
        try {
            finish_id = submit(options,
                               {"--dependency=afterany:" + array_id, "--job-name=quenvale-finish", chdir,
                                "--output=logs/finish-%j.log"},
                               finish_script);
        } catch (const Error& e) {
            std::fprintf(stderr,
                         "quenvale: error: the job array %s was submitted, but the finishing job was refused: %s\n"
                         "Run the analyses later with: %s --settings-file %s --finish\n",
                         array_id.c_str(), e.what(), options.executable.c_str(),
                         (folder / "record.qvs").string().c_str());
            return EXIT_USAGE;
        }
        std::printf("Submitted job array %s (%zu tasks) and finishing job %s.\n", array_id.c_str(), files.size(),
                    finish_id.c_str());
        std::printf("Job folder: %s\n", folder.string().c_str());
        std::printf("Task logs: %s\n", (folder / "logs" / ("task-" + array_id + "_<task>.log")).string().c_str());
        std::printf("Finishing log: %s\n", (folder / "logs" / ("finish-" + finish_id + ".log")).string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenvale: error: could not submit to Slurm: %s\n", e.what());
        return EXIT_USAGE;
    }
}

}  // namespace qv
