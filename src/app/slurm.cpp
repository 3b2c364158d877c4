/*
 * Runs the Slurm client commands as child processes and turns their printed text into job ids,
 * limits and states. Each public call that talks to the cluster builds an argument vector, passes
 * it to run_and_capture and reads the captured output. A refused submission throws, while the
 * questions fall back to a default, an empty map or nothing. No state is kept between calls.
 */
#include "app/slurm.hpp"

#include <sstream>
#include <thread>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace qv {

namespace {

// How long a Slurm command may take to answer before it counts as refusing.
constexpr Seconds COMMAND_TIME_LIMIT{120};

// How the command ended, with its standard output and error text kept apart.
struct CommandOutput {
    ProcessResult result;
    std::string out, err;
};

// Reads one end of a channel to its end and closes it.
std::string read_to_end(ChannelEnds& ends) {
    std::string text;
    char buffer[4096];
    // Zero or a negative count ends the loop, and the text read until then is kept.
    for (long n; (n = read_some(ends.read, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close_ends(ends);
    return text;
}

// Runs a program from an argument vector in `folder` (empty: here) and keeps
// what it prints; its error output is read on a thread of its own, so that
// neither channel fills up.
CommandOutput run_and_capture(std::vector<std::string> argv, const std::string& folder = {}) {
    Channel out = make_channel();
    Channel err = make_channel();
    SpawnOptions options;
    options.argv = std::move(argv);
    options.search_path = true;
    options.working_folder = folder;
    // No input is offered, so a command can't sit waiting for someone to type.
    options.std_in = StdStream::null();
    options.std_out = StdStream::from(out.child.write);
    options.std_err = StdStream::from(err.child.write);
    ChildProcess child(options);
    // The child has its own copies of the write ends. While ours stay open, the reads below would
    // never see the end of the output.
    close_ends(out.child);
    close_ends(err.child);
    CommandOutput captured;
    std::string error_text;
    std::thread errors([&] { error_text = read_to_end(err.parent); });
    captured.out = read_to_end(out.parent);
    // The join comes before error_text is moved, since the thread writes to it until then.
    errors.join();
    captured.err = std::move(error_text);
    auto result = child.wait_for(COMMAND_TIME_LIMIT);
    if (!result) {
        child.kill_group();
        result = child.wait();
        result->end = ProcessEnd::TimedOut;
    }
    captured.result = *result;
    return captured;
}

}  // namespace

std::string sbatch_submit(const SlurmTools& tools, const std::vector<std::string>& arguments, const std::string& folder) {
    std::vector<std::string> argv{tools.sbatch, "--parsable"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandOutput run = run_and_capture(std::move(argv), folder);
    if (!run.result.succeeded()) {
        std::string why(trim(run.err));
        // Standard output stands in when the error text is blank.
        if (why.empty()) why = trim(run.out);
        throw Error(tools.sbatch + " " + run.result.describe() + (why.empty() ? "" : ": " + why));
    }
    std::string id(trim(run.out));
    id = id.substr(0, id.find(';'));  // "id;cluster" on a federation
    // The id goes into dependency options and log names later, so anything but digits is refused.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        throw Error(tools.sbatch + " did not print a job id: " + std::string(trim(run.out)));
    return id;
}

size_t max_array_size(const SlurmTools& tools) {
    constexpr size_t SLURM_DEFAULT = 1001;
    const CommandOutput run = run_and_capture({tools.scontrol, "show", "config"});
    if (!run.result.succeeded()) return SLURM_DEFAULT;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string_view l = trim(line);
        if (!l.starts_with("MaxArraySize")) continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        // Zero is refused because plan_arrays divides by this number; the search then goes on and
        // ends at the default.
        if (const auto n = parse_int(l.substr(eq + 1)); n && *n >= 1) return size_t(*n);
    }
    return SLURM_DEFAULT;
}

std::map<std::string, std::string> queue_states(const SlurmTools& tools, const std::vector<std::string>& job_ids) {
    std::map<std::string, std::string> out;
    if (job_ids.empty()) return out;
    std::string list;
    // Ids 1234 and 1240 give "1234,1240".
    for (const auto& id : job_ids) list += (list.empty() ? "" : ",") + id;
    // -h drops the heading and -r gives each array task its own line, so the reading loop finds
    // plain pairs of id and state.
    const CommandOutput run = run_and_capture({tools.squeue, "-h", "-r", "-o", "%i %T", "-j", list});
    // A failed squeue and an empty queue look the same to the caller.
    if (!run.result.succeeded()) return out;
    std::istringstream lines(run.out);
    for (std::string id, state; lines >> id >> state;) out[id] = state;
    return out;
}

std::optional<std::string> controller_state(const SlurmTools& tools, const std::string& job) {
    const CommandOutput run = run_and_capture({tools.scontrol, "show", "job", "-o", job});
    if (!run.result.succeeded()) return std::nullopt;
    const auto at = run.out.find("JobState=");
    if (at == std::string::npos) return std::nullopt;
    const auto end = run.out.find_first_of(" \n", at);
    // "JobState=" has 9 characters; "JobState=TIMEOUT Reason=..." gives "TIMEOUT".
    return run.out.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace qv
