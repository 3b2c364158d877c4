#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"
#include "core/temporaries.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;

ProcessResult start_failure(ProcessEnd end, int err, std::string text) {
    ProcessResult r;
    r.end = end;
    r.os_error = err;
    r.error = std::move(text);
    return r;
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Connects standard stream `target` of the child as `stream` asks; 0 or an error number.
int connect_stream(posix_spawn_file_actions_t* actions, const StdStream& stream, int target, int null_mode) {
    switch (stream.kind) {
        case StdStream::Kind::Inherit: return 0;
        case StdStream::Kind::Null: return posix_spawn_file_actions_addopen(actions, target, "/dev/null", null_mode, 0);
        case StdStream::Kind::Handle: return posix_spawn_file_actions_adddup2(actions, int(stream.handle), target);
        case StdStream::Kind::File:
            return posix_spawn_file_actions_addopen(actions, target, stream.path.c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    return 0;
}

// Prepares what happens in the child before the program starts: its standard streams,
// its folder, no other descriptor of ours, its own process group, and the signal
// mask and dispositions a fresh program expects. 0 or an error number.
int prepare(const SpawnOptions& options, posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes) {
    int rc = connect_stream(actions, options.std_in, STDIN_FILENO, O_RDONLY);
    if (rc == 0) rc = connect_stream(actions, options.std_out, STDOUT_FILENO, O_WRONLY);
    const bool same_file = options.std_err.kind == StdStream::Kind::File &&
                           options.std_out.kind == StdStream::Kind::File && options.std_err.path == options.std_out.path;
    if (rc == 0)
        rc = same_file ? posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO)
                       : connect_stream(actions, options.std_err, STDERR_FILENO, O_WRONLY);
    if (rc == 0 && !options.working_folder.empty())
        rc = posix_spawn_file_actions_addchdir_np(actions, options.working_folder.c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // A pipe end held by a child that has nothing to do with it would keep its reader waiting.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#endif
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (rc == 0)
        rc = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(attributes, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes, &all);
    return rc;
}

// Finds a program named without a folder in the PATH of `environment` as the
// system would: the first folder holding an executable file of that name. The
// path, or an empty text with `err` set to why there is none.
std::string search_in_path(const std::string& program, const Environment& environment, int& err) {
    std::string dirs;
    if (const auto path = environment.get("PATH")) {
        dirs = *path;
    } else {
        dirs.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!dirs.empty()) dirs.resize(::confstr(_CS_PATH, dirs.data(), dirs.size()) - 1);
    }
    err = ENOENT;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string_view dir(dirs.data() + start, end - start);
        const std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            // Absolute, as the child may start in another folder.
            if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate, ec).string();
            err = EACCES;
        }
        start = end + 1;
    }
    return {};
}

// Looks whether the child has ended without reaping it, so that its id, which is also
// its group's id, cannot be given to another process meanwhile. 1: ended (`info`
// filled), 0: still running, -1: failure (errno set).
int look(pid_t pid, bool block, siginfo_t& info) {
    for (;;) {
        info = siginfo_t{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
            return info.si_pid == pid ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

// Reports that the system cannot wait for the child.
[[noreturn]] void wait_failed(const std::string& program, int err) {
    throw Error("Cannot wait for " + program + ": " + platform::error_text(err));
}

// How the child ended, from what waitid reported.
ProcessResult end_of(const siginfo_t& info) {
    ProcessResult r;
    r.end = info.si_code == CLD_EXITED ? ProcessEnd::Exited : ProcessEnd::Signalled;
    r.code = info.si_status;
    return r;
}

// Process ids of the children whose groups are ours to kill, for signal handlers.
constexpr size_t MAX_LIVE_GROUPS = 1024;
std::atomic<pid_t> live_groups[MAX_LIVE_GROUPS];

void register_group(pid_t pid) {
    for (auto& slot : live_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void unregister_group(pid_t pid) {
    for (auto& slot : live_groups) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

// Whether the group led by `pid` has ended: a child of ours has exited (it is
// not reaped, so its group id stays ours), another's group holds no process.
bool group_ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    return ::kill(-pid, 0) != 0 && errno == ESRCH;
}

extern "C" void kill_children_then_end(int sig) {
    // The children are asked to end first and given two seconds, so that a
    // worker can end its own SES run and remove its temporary files; what is
    // left then is killed.
    bool waiting = false;
    for (auto& slot : live_groups) {
        const pid_t pid = slot.load();
        if (pid > 0 && ::kill(-pid, SIGTERM) == 0) waiting = true;
    }
    for (int i = 0; waiting && i < 200; ++i) {
        waiting = false;
        for (auto& slot : live_groups) {
            const pid_t pid = slot.load();
            if (pid > 0 && !group_ended(pid)) waiting = true;
        }
        if (waiting) {
            struct timespec pause {0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    kill_all_child_groups();
    remove_noted_temporaries();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

std::atomic<GroupObserver> group_observer{nullptr};

void tell_observer(pid_t pid, bool started) {
    if (const GroupObserver observer = group_observer.load()) observer(long(pid), started);
}

// Reaps an ended or killed child.
void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

#if defined(__linux__)
// The child's side of spawn_ending_with_parent: only calls that are safe
// between fork and exec. Never returns.
[[noreturn]] void become_child(const SpawnOptions& o, const char* path, char* const* args, char* const* envp,
                               pid_t parent, int error_pipe) noexcept {
    const auto fail = [error_pipe](int err) {
        while (::write(error_pipe, &err, sizeof err) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    };
    // Asked first, then checked: a parent that ended in between is seen by its id.
    if (::prctl(PR_SET_PDEATHSIG, o.end_with_parent) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);
    if (::setpgid(0, 0) != 0) fail(errno);
    struct sigaction fresh {};
    fresh.sa_handler = SIG_DFL;
    sigemptyset(&fresh.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &fresh, nullptr);
    const auto connect = [&](const StdStream& stream, int target, int mode) {
        int fd = -1;
        switch (stream.kind) {
            case StdStream::Kind::Inherit: return;
            case StdStream::Kind::Null: fd = ::open("/dev/null", mode | O_CLOEXEC); break;
            case StdStream::Kind::Handle:
                if (int(stream.handle) == target) {
                    ::fcntl(target, F_SETFD, 0);
                    return;
                }
                if (::dup2(int(stream.handle), target) < 0) fail(errno);
                return;
            case StdStream::Kind::File:
                fd = ::open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                break;
        }
        if (fd < 0 || ::dup2(fd, target) < 0) fail(errno);
    };
    connect(o.std_in, STDIN_FILENO, O_RDONLY);
    connect(o.std_out, STDOUT_FILENO, O_WRONLY);
    const bool same_file = o.std_err.kind == StdStream::Kind::File && o.std_out.kind == StdStream::Kind::File &&
                           o.std_err.path == o.std_out.path;
    if (same_file) {
        if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) fail(errno);
    } else {
        connect(o.std_err, STDERR_FILENO, O_WRONLY);
    }
    if (!o.working_folder.empty() && ::chdir(o.working_folder.c_str()) != 0) fail(errno);
    // A pipe end held by a child that has nothing to do with it would keep its reader waiting.
    for (int fd = STDERR_FILENO + 1; fd < error_pipe; ++fd) ::close(fd);
    ::closefrom(error_pipe + 1);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, args, envp);
    fail(errno);
    ::_exit(127);
}

// Starts a child that the system ends with `o.end_with_parent` when this
// process ends, which posix_spawn cannot ask for: fork, then exec. 0 or an
// error number; the child's id in `pid`.
int spawn_ending_with_parent(const SpawnOptions& o, const char* path, char* const* args, char* const* envp,
                             pid_t& pid) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return err;
    }
    if (child == 0) {
        ::close(fds[0]);
        become_child(o, path, args, envp, parent, fds[1]);
    }
    ::close(fds[1]);
    // The write end closes at the exec: nothing to read means the program started.
    int err = 0;
    ssize_t k;
    while ((k = ::read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    if (k == ssize_t(sizeof err) && err != 0) {
        reap(child);
        return err;
    }
    pid = child;
    return 0;
}
#endif

}  // namespace

Environment Environment::current() {
    Environment env;
    for (char** e = environ; e && *e; ++e) env.entries_.emplace_back(*e);
    return env;
}

ChildProcess::ChildProcess(const SpawnOptions& options) {
    if (options.argv.empty() || options.argv[0].empty()) {
        result_ = start_failure(ProcessEnd::StartFailed, EINVAL, "no program given");
        return;
    }
    program_ = options.argv[0];
    if (!options.working_folder.empty()) {
        std::error_code ec;
        if (!fs::is_directory(options.working_folder, ec)) {
            const int err = fs::exists(options.working_folder, ec) ? ENOTDIR : ENOENT;
            result_ = start_failure(ProcessEnd::StartFailed, err,
                                    "working folder " + options.working_folder + ": " + platform::error_text(err));
            return;
        }
    }
    SpawnActions actions;
    SpawnAttributes attributes;
    if (const int rc = prepare(options, &actions.actions, &attributes.attributes); rc != 0) {
        result_ = start_failure(ProcessEnd::StartFailed, rc, platform::error_text(rc));
        return;
    }
    // The program is found before the child changes folder, so a relative name means
    // the same with and without a working folder.
    bool lookup = options.search_path && program_.find('/') == std::string::npos;
    std::string path = program_;
    if (!lookup) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(program_, ec);
        if (!ec) path = absolute.string();
    }
    // posix_spawnp would search the caller's PATH, so with an environment of the
    // child's own the program is looked up here.
    char** envp = environ;
    std::vector<char*> env;
    if (options.environment) {
        for (const std::string& e : options.environment->entries()) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        envp = env.data();
        if (lookup) {
            int err = 0;
            path = search_in_path(program_, *options.environment, err);
            if (path.empty()) {
                result_ = start_failure(err == ENOENT ? ProcessEnd::NotFound : ProcessEnd::StartFailed, err,
                                        platform::error_text(err));
                return;
            }
            lookup = false;
        }
    }
    std::vector<char*> args;
    for (const std::string& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The stop signals wait until the new child is registered, so that a stop
    // arriving in between still finds its group.
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    pid_t pid = 0;
    int rc = 0;
#if defined(__linux__)
    if (options.end_with_parent != 0 && !lookup) {
        rc = spawn_ending_with_parent(options, path.c_str(), args.data(), envp, pid);
    } else
#endif
    rc = lookup ? posix_spawnp(&pid, path.c_str(), &actions.actions, &attributes.attributes, args.data(), envp)
                : posix_spawn(&pid, path.c_str(), &actions.actions, &attributes.attributes, args.data(), envp);
    if (rc == 0) register_group(pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        result_ = start_failure(rc == ENOENT ? ProcessEnd::NotFound : ProcessEnd::StartFailed, rc, platform::error_text(rc));
        return;
    }
    pid_ = long(pid);
    tell_observer(pid, true);
}

ProcessResult ChildProcess::wait() {
    if (result_) return *result_;
    if (pid_ == 0) throw Error("No child process to wait for");
    siginfo_t info;
    if (look(pid_t(pid_), true, info) < 0) wait_failed(program_, errno);
    result_ = end_of(info);
    return *result_;
}

std::optional<ProcessResult> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (result_) return result_;
    if (pid_ == 0) throw Error("No child process to wait for");
    // Without a way to wait for a child with a deadline, look at growing intervals.
    steady_clock::duration pause = milliseconds(1);
    for (;;) {
        siginfo_t info;
        const int state = look(pid_t(pid_), false, info);
        if (state < 0) wait_failed(program_, errno);
        if (state > 0) {
            result_ = end_of(info);
            return result_;
        }
        const auto now = steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min(pause, deadline - now));
        pause = std::min<steady_clock::duration>(pause * 2, milliseconds(50));
    }
}

void ChildProcess::kill_group() {
    // The child is reaped only when this object lets go of it, so the group id is still ours.
    if (pid_ != 0) ::kill(-pid_t(pid_), SIGKILL);
}

void ChildProcess::ask_to_end() {
    if (pid_ != 0 && !result_) ::kill(pid_t(pid_), SIGTERM);
}

bool ChildProcess::has_ended() const {
    if (pid_ == 0 || result_) return true;
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

void ChildProcess::release() {
    if (pid_ == 0) return;
    const pid_t pid = pid_t(pid_);
    unregister_group(pid);
    tell_observer(pid, false);
    std::thread([pid] { reap(pid); }).detach();
    pid_ = 0;
    result_.reset();
}

void ChildProcess::discard() noexcept {
    if (pid_ == 0) return;
    const pid_t pid = pid_t(pid_);
    siginfo_t info;
    if (!result_ && look(pid, false, info) == 0) ::kill(-pid, SIGKILL);
    unregister_group(pid);
    tell_observer(pid, false);
    reap(pid);
    pid_ = 0;
}

void kill_all_child_groups() noexcept {
    for (auto& slot : live_groups) {
        const pid_t pid = slot.load();
        if (pid > 0) ::kill(-pid, SIGKILL);
    }
}

void set_group_observer(GroupObserver observer) noexcept { group_observer.store(observer); }

void adopt_group(long group) noexcept {
    if (group > 1) register_group(pid_t(group));
}

void forget_group(long group) noexcept {
    if (group > 1) unregister_group(pid_t(group));
}

void kill_adopted_group(long group) noexcept {
    if (group > 1) ::kill(-pid_t(group), SIGKILL);
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

void end_children_with_program() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = kill_children_then_end;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace qv
