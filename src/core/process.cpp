/*
 * Keeps a child's variables as a flat list of NAME=value texts, puts process results into words,
 * and holds the parts of child handling that need no system calls of their own. Lookups split each
 * entry at its equals sign and scan in order, so the first match counts. Running a program builds
 * a ChildProcess, waits with or without a deadline, and leaves the reaping to its destructor.
 */
#include "core/process.hpp"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// Whether two variable names are the same name for the system.
bool same_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
    // The four-iterator form also compares lengths, so a name never matches a mere prefix of
    // another.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
#else
    return a == b;
#endif
}

// The name part of a NAME=value entry (on Windows a name may start with '=').
std::string_view name_of(std::string_view entry) {
    // The search starts at index 1, so "=C:=C:\dir" yields "=C:"; an entry without a later '=' is
    // all name.
    return entry.substr(0, std::min(entry.find('=', 1), entry.size()));
}

}  // namespace

size_t Environment::find(std::string_view name) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (same_name(name_of(entries_[i]), name)) return i;
    return entries_.size();
}

std::optional<std::string> Environment::get(std::string_view name) const {
    const size_t i = find(name);
    if (i == entries_.size()) return std::nullopt;
    const std::string& entry = entries_[i];
    // For "PATH=/bin" the name has 4 characters, so the value starts at 5; for a bare "FOO" the
    // offset 4 exceeds the size 3 and the value is empty.
    const size_t value = name_of(entry).size() + 1;
    return value <= entry.size() ? entry.substr(value) : std::string();
}

Environment& Environment::set(std::string_view name, std::string_view value) {
    // Copied before the list changes, so both views may point into an existing entry.
    std::string entry = std::string(name) + "=" + std::string(value);
    const size_t i = find(name);
    if (i == entries_.size())
        entries_.push_back(std::move(entry));
    else
        entries_[i] = std::move(entry);
    return *this;
}

Environment& Environment::unset(std::string_view name) {
    // Removes duplicates too; otherwise a later entry of that name would come to light.
    std::erase_if(entries_, [&](const std::string& e) { return same_name(name_of(e), name); });
    return *this;
}

std::string ProcessResult::describe() const {
    switch (end) {
        case ProcessEnd::Exited: return "exited with status " + std::to_string(code);
        case ProcessEnd::Signalled: return "ended by signal " + std::to_string(code);
        case ProcessEnd::TimedOut: return "timed out";
        case ProcessEnd::NotFound: return "could not be started: not found";
        case ProcessEnd::StartFailed: return "could not be started: " + error;
    }
    return "could not be started: " + error;
}

// The source ends with pid_ 0 and no result; a plain move would leave its optional engaged.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      process_(std::exchange(other.process_, nullptr)),
      job_(std::exchange(other.job_, nullptr)),
      program_(std::move(other.program_)),
      result_(std::exchange(other.result_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Our own child must go first, as overwriting pid_ would lose track of it.
        discard();
        pid_ = std::exchange(other.pid_, 0);
        process_ = std::exchange(other.process_, nullptr);
        job_ = std::exchange(other.job_, nullptr);
        program_ = std::move(other.program_);
        result_ = std::exchange(other.result_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { discard(); }

namespace {

// The point `limit` from now; limits beyond a century count as a century.
std::chrono::steady_clock::time_point deadline_after(Seconds limit) {
    using namespace std::chrono;
    // Without the cap, a huge limit would overflow the clock's integer ticks; a negative one
    // becomes a deadline of now.
    const Seconds capped = std::min(std::max(limit, Seconds(0)), Seconds(hours(24 * 365 * 100)));
    return steady_clock::now() + duration_cast<steady_clock::duration>(capped);
}

}  // namespace

std::optional<ProcessResult> ChildProcess::wait_for(Seconds limit) { return wait_until(deadline_after(limit)); }

SpawnOptions tool_command(std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.search_path = true;
    options.std_in = options.std_out = options.std_err = StdStream::null();
    options.no_window = true;
    return options;
}

ProcessResult run_process(const SpawnOptions& options, std::optional<Seconds> time_limit) {
    ChildProcess child(options);
    if (!time_limit) return child.wait();
    if (auto ended = child.wait_for(*time_limit)) return *ended;
    // Killing comes before the unlimited wait, which could otherwise block for as long as the
    // child runs.
    child.kill_group();
    child.wait();
    ProcessResult timed_out;
    timed_out.end = ProcessEnd::TimedOut;
    return timed_out;
}

}  // namespace qv
