// Child processes: started from an argument vector without a shell, each in a group
// of its own (a process group here, a Job Object on Windows) that can be killed as a
// whole, waited for with or without a deadline. One implementation per platform
// (process_posix.cpp, process_win.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using Seconds = std::chrono::duration<double>;

// A file descriptor (POSIX) or a HANDLE value (Windows) of the caller.
using NativeHandle = std::intptr_t;

// Where one standard stream of the child is connected.
struct StdStream {
    enum class Kind { Inherit, Null, Handle, File };
    Kind kind = Kind::Inherit;
    NativeHandle handle = -1;  // for Kind::Handle; the caller keeps and closes it
    std::string path;          // for Kind::File

    // The caller's own stream.
    static StdStream inherit() { return {}; }
    // The null device: nothing to read, output discarded.
    static StdStream null() { return {Kind::Null, -1, {}}; }
    // A descriptor or handle of the caller, such as one end of a pipe.
    static StdStream from(NativeHandle h) { return {Kind::Handle, h, {}}; }
    // A file, made empty (or created) when the child starts; for output only.
    static StdStream to_file(std::string file) { return {Kind::File, -1, std::move(file)}; }
};

// The variables a child starts with, as NAME=value entries in order. Names are
// compared as the system does: exactly on POSIX, ignoring ASCII case on Windows.
class Environment {
public:
    Environment() = default;
    // The caller's own variables as they are now.
    static Environment current();

    // The value of a variable; nothing when it is not set.
    std::optional<std::string> get(std::string_view name) const;
    // Sets a variable, in place of an entry of the same name.
    Environment& set(std::string_view name, std::string_view value);
    // Removes a variable (nothing happens when it is not set).
    Environment& unset(std::string_view name);
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    // The index of the entry of that name, or entries_.size().
    size_t find(std::string_view name) const;
};

struct SpawnOptions {
    // The program, then its arguments, each passed as it stands (blanks and quotes included).
    std::vector<std::string> argv;
    // Folder the child starts in; empty: the caller's current folder.
    std::string working_folder;
    // Look a program named without a folder up in PATH (the child's PATH when an
    // environment is given); otherwise, and for a program named with a folder, a
    // relative name is taken from the caller's current folder.
    bool search_path = false;
    // Exactly the variables the child starts with; nothing: a copy of the caller's.
    std::optional<Environment> environment;
    StdStream std_in, std_out, std_err;
    // Windows: no console window of its own. No effect elsewhere.
    bool no_window = false;
    // Linux: the child is sent this signal when the thread that started it, or
    // this whole process, ends (even when killed outright), so that it never
    // outlives us; 0: not. Elsewhere no effect (on Windows the child's Job
    // Object already ends it with the program).
    int end_with_parent = 0;
};

// How a child ended, or why it never ran.
enum class ProcessEnd {
    Exited,       // ended by itself with an exit status
    Signalled,    // ended by a signal
    TimedOut,     // killed, with its group, when the time limit ran out
    NotFound,     // could not be started: the program does not exist
    StartFailed,  // could not be started for another reason
};

struct ProcessResult {
    ProcessEnd end = ProcessEnd::StartFailed;
    int code = 0;        // exit status (Exited) or signal number (Signalled)
    int os_error = 0;    // the system's error number when it could not be started
    std::string error;   // the system's text for that error

    bool started() const { return end != ProcessEnd::NotFound && end != ProcessEnd::StartFailed; }
    // Ended by itself with exit status 0.
    bool succeeded() const { return end == ProcessEnd::Exited && code == 0; }
    // "exited with status 3", "ended by signal 9", "timed out", "could not be started: not found"
    // or "could not be started: " and the system's text.
    std::string describe() const;
};

// One started child and its group. The destructor kills the group of a child that is
// still running and reaps it, so nothing is left behind; the group of a child that
// ended by itself is left alone (call kill_group() first to end what it left running).
// kill_group() may be called from another thread while one thread waits; other calls
// must not overlap.
class ChildProcess {
public:
    ChildProcess() = default;
    // Starts the child; when it cannot be started, wait() gives the reason at once.
    explicit ChildProcess(const SpawnOptions& options);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True while this object holds a started child (whether or not it has ended since).
    bool started() const { return pid_ != 0; }
    // The child's process id, 0 when none was started; on POSIX also its group id.
    long pid() const { return pid_; }

    // Waits, without a limit, until the child has ended; throws Error when the
    // system cannot wait for it.
    ProcessResult wait();
    // Waits until the child has ended or the deadline has passed (nothing then).
    std::optional<ProcessResult> wait_until(std::chrono::steady_clock::time_point deadline);
    // Waits at most `limit`; nothing when the child is still running.
    std::optional<ProcessResult> wait_for(Seconds limit);
    // Kills every process of the child's group at once.
    void kill_group();
    // Asks the child to end on its own with a termination signal (nothing on Windows,
    // where a group's Job Object takes the children with it).
    void ask_to_end();
    // Whether the child has ended, without reaping it.
    bool has_ended() const;
    // Leaves the child running on its own (a program the user now works with); it is
    // reaped in the background when it ends, and this object no longer refers to it.
    void release();

private:
    long pid_ = 0;
    void* process_ = nullptr;  // Windows: the process handle
    void* job_ = nullptr;      // Windows: the Job Object that is the child's group
    std::string program_;      // for messages
    std::optional<ProcessResult> result_;

    // Kills a child still running, reaps it and gives up its resources.
    void discard() noexcept;
};

// Kills the group of every child started through this layer that has not been
// waited for to its end or released. Safe to call from a signal handler.
void kill_all_child_groups() noexcept;

// Adds a process group that a child of ours started (a worker's SES run) to the
// groups kill_all_child_groups ends; forget_group takes it off again.
void adopt_group(long group) noexcept;
void forget_group(long group) noexcept;

// Called with a child's group when the child has started (true) and when it has
// been reaped or let go (false); a worker tells its controller this way which
// groups to end with it. Null: no one is told.
using GroupObserver = void (*)(long group, bool started);
void set_group_observer(GroupObserver observer) noexcept;

// Kills every process of a group that is not a ChildProcess of ours.
void kill_adopted_group(long group) noexcept;

// From now on, an interrupt, hang-up or termination signal first kills every
// child group (kill_all_child_groups), removes the noted temporary files
// (remove_noted_temporaries), then ends the program as the signal would have. On Windows the Job Objects end the children with the program.
void end_children_with_program();

// A signal to a file-size limit (SIGXFSZ) is ignored from now on, so that a
// write beyond the limit fails with "File too large" and is reported, instead
// of ending the program without a word. No effect on Windows.
void ignore_file_size_signal();

// Options for a helper program from PATH with every standard stream on the null device.
SpawnOptions tool_command(std::vector<std::string> argv);

// Starts the child and waits for its end; with a time limit, a child still running
// when it runs out is killed with its whole group and reported as timed out.
ProcessResult run_process(const SpawnOptions& options, std::optional<Seconds> time_limit = std::nullopt);

}  // namespace qv
