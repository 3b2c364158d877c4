// Temporary files and folders of this process: noted while they exist, so that
// a signal ending the program removes them, and recognised by name, so that a
// later run removes those that a process killed outright left behind.
//
// Our temporary names carry the id of the process that made them:
// ".NAME.tmp-PID-N" beside a file being written, "qv-export-PID-XXXXXX" for a
// conversion folder under the system's temporary folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Notes a temporary file, or a folder removed with everything in it, for
// remove_noted_temporaries. Returns a ticket for forget_temporary, or -1 when
// the path cannot be noted (too long, or too many at once).
int note_temporary(const std::string& path, bool folder = false) noexcept;
// Takes a noted temporary off the list (it was renamed into place or removed).
void forget_temporary(int ticket) noexcept;
// Removes every noted temporary. Async-signal-safe on POSIX (a signal handler
// calls it before the program ends); does nothing on Windows.
void remove_noted_temporaries() noexcept;

// The process id in a temporary name of ours, or nothing for any other name.
std::optional<long> temporary_owner(std::string_view name);

// How long a temporary must have been left untouched before it counts as stale:
// a folder shared by cluster nodes holds the live temporaries of runs on other
// machines, whose process ids mean nothing here, and a live one is being written.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{30};

// Removes the temporary files and folders of ours in `folder` whose process is
// no longer running and which were last written at least STALE_TEMPORARY_AGE
// ago; returns how many were removed.
int remove_stale_temporaries(const std::string& folder);

// A temporary name noted for its lifetime.
class NotedTemporary {
public:
    NotedTemporary() = default;
    explicit NotedTemporary(const std::string& path, bool folder = false) : ticket_(note_temporary(path, folder)) {}
    ~NotedTemporary() { forget_temporary(ticket_); }
    NotedTemporary(NotedTemporary&& other) noexcept : ticket_(other.ticket_) { other.ticket_ = -1; }
    NotedTemporary& operator=(NotedTemporary&& other) noexcept {
        if (this != &other) {
            forget_temporary(ticket_);
            ticket_ = other.ticket_;
            other.ticket_ = -1;
        }
        return *this;
    }
    NotedTemporary(const NotedTemporary&) = delete;
    NotedTemporary& operator=(const NotedTemporary&) = delete;

private:
    int ticket_ = -1;
};

}  // namespace qv
