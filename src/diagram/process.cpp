/*
 * Starts an outside program with posix_spawnp, then polls for its end until a deadline on the
 * steady clock, and hands the outcome back in a ProcessResult. A result with `started` set can
 * still carry an error or a time-out, so success has to be judged by exit_code. The Windows build
 * starts nothing and returns only an error text.
 */
#include "diagram/process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace qv {

#ifdef _WIN32
// Outside programs are not used on Windows, where Visio automation exports.
ProcessResult run_program(const std::vector<std::string>& argv, double, bool) {
    ProcessResult res;
    res.error = (argv.empty() ? std::string("no program") : argv[0]) + ": not available on this platform";
    return res;
}
#else

ProcessResult run_program(const std::vector<std::string>& argv, double timeout_seconds, bool kill_on_timeout) {
    ProcessResult res;
    if (argv.empty()) {
        res.error = "no program given";
        return res;
    }
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which must stay unchanged until the spawn call
    // returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child leader of a new group whose id equals its pid, which the kill(-pid)
    // below relies on.
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (rc != 0) {
        res.error = argv[0] + ": " + std::strerror(rc);
        return res;
    }
    res.started = true;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout_seconds);
    auto pause = std::chrono::milliseconds(2);
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            res.error = std::string("waiting for ") + argv[0] + ": " + std::strerror(errno);
            return res;
        }
        if (clock::now() >= deadline) {
            if (!kill_on_timeout) {
                // The blocking wait collects the exit status, so the child does not stay behind as
                // a zombie. The pid is captured by value because this call returns before the
                // thread ends.
                std::thread([pid] {
                    int st = 0;
                    waitpid(pid, &st, 0);
                }).detach();
                res.timed_out = true;
                return res;
            }
            // The negative pid signals the whole group; the wait after it reaps the leader.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            res.timed_out = true;
            res.error = argv[0] + " did not finish within " + std::to_string(static_cast<int>(timeout_seconds)) + " s";
            return res;
        }
        std::this_thread::sleep_for(pause);
        // The pause runs 2, 4, 8, 16, 32, 64 ms and then stays at 64.
        if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
    if (WIFEXITED(status)) {
        res.exit_code = WEXITSTATUS(status);
    } else {
        res.error = argv[0] + " ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return res;
}
#endif

}  // namespace qv
