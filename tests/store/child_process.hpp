// Runs a piece of a test in a forked child under a time limit, so that a crash
// or a hang shows as a result instead of taking the test program down.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace qv::test {

struct ChildResult {
    bool finished = false;  // exited by itself (not by a signal)
    int code = -1;          // its exit status when finished
    int signal = 0;         // the signal that ended it otherwise (SIGALRM: the time limit)
    std::string text;       // what it wrote to its report pipe

    std::string describe() const {
        return finished ? "exit " + std::to_string(code) + " (" + text + ")" : "signal " + std::to_string(signal);
    }
};

// Forks; the child runs `body` with the write end of a report pipe and leaves
// with exit() and the status `body` returns (so atexit cleanup runs), or is
// killed by SIGALRM after `seconds`. The parent waits for it.
inline ChildResult run_in_child(const std::function<int(int report)>& body, unsigned seconds) {
    ChildResult r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return r;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        std::exit(body(fds[1]));
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.text.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        r.finished = true;
        r.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

// Writes a text to a report pipe.
inline void report(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += size_t(n);
    }
}

}  // namespace qv::test
