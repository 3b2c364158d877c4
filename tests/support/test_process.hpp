// Programs the tests start. Each gets an explicit environment, the test's own
// without any desktop (so no program under test opens a window, however the test
// binary was started), and runs under a time limit in a process group of its own,
// killed with everything it started when the limit runs out. Tests never change
// their own environment for a child: they hand it a changed copy.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/paths.hpp"
#include "core/process.hpp"

namespace qv::test {

// The environment of every program a test starts: the test's own without the
// variables that announce a desktop.
inline Environment child_environment() {
    Environment env = Environment::current();
    env.unset("DISPLAY").unset("WAYLAND_DISPLAY").unset("QT_QPA_PLATFORM");
    return env;
}

// Options that start `argv` (a program named without a folder is searched for in
// PATH) with the child environment.
inline SpawnOptions child_options(std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.search_path = true;
    options.environment = child_environment();
    return options;
}

// The exit status of a child that ended by itself, otherwise -1.
inline int exit_status(const ProcessResult& r) { return r.end == ProcessEnd::Exited ? r.code : -1; }

// Runs a shell command line (redirections and all) with the child environment
// under a time limit; its exit status, or -1 when it did not exit by itself.
inline int run_shell(const std::string& command, Seconds limit = Seconds(300)) {
    return exit_status(run_process(child_options({"/bin/sh", "-c", command}), limit));
}

struct ShellResult {
    int status = -1;  // as run_shell gives it
    std::string out;  // standard output and standard error together
};

// Runs a shell command line as run_shell does and collects what it writes.
inline ShellResult shell_output(const std::string& command, Seconds limit = Seconds(300)) {
    static std::atomic<int> counter{0};
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("qv_shell_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    SpawnOptions options = child_options({"/bin/sh", "-c", command});
    options.std_out = options.std_err = StdStream::to_file(file.string());
    ShellResult r;
    r.status = exit_status(run_process(options, limit));
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) r.out = read_file(file.string());
    std::filesystem::remove(file, ec);
    return r;
}

// Sets one variable of the test process for a test whose code under test starts a
// helper program itself (the office suite found through PATH), and puts the
// earlier value back when it goes, however the test ends.
class ScopedVariable {
public:
    ScopedVariable(const std::string& name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name.c_str())) old_ = old;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace qv::test
