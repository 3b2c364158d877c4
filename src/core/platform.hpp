// The few operating-system calls that core needs, one implementation per platform
// (platform_posix.cpp, platform_win.cpp), so that the rest of core is plain C++.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace qv::platform {

// The size of a huge page on x86-64 (and on arm64 with 4 KiB pages).
inline constexpr size_t kHugePageBytes = size_t(2) << 20;

// The broken-down local time of `t`.
std::tm local_time(std::time_t t);

// The id of this process.
long process_id();

// Whether a process with this id is running (or exists without being ours to signal).
bool process_running(long pid);

// The full path of this program's executable, or empty when the system cannot say.
std::string executable_path();

// The path of another program of ours that sits beside this one ("quenvale-gui"
// gives ".../quenvale-gui", with ".exe" on Windows), when it is there; else empty.
std::string sibling_program(const std::string& name);

// Carries on as `program` with the arguments `argv` (argv[0] first): on POSIX the
// process becomes that program and this call returns only when it cannot start
// (-1); on Windows the program runs with this console and its exit status is
// returned for the caller to exit with.
int continue_as(const std::string& program, const std::vector<std::string>& argv);

// How many processors are free now: those this process may run on (its
// affinity: a batch allocation, taskset) less the other threads that are
// running or waiting to run at this moment; at least 1.
unsigned free_cores();

// For a process that handles one file after another: large blocks (table
// columns, record buffers) get memory of their own from the system and give it
// back when freed, instead of the allocator keeping them in its heap for reuse.
void keep_large_blocks_apart();

// For a process that runs one record (a report, a task, the analyses over
// stores) and ends: blocks up to a few megabytes (record columns, line and row
// buffers) come from the allocator's heap, so memory one step frees is reused
// by the next instead of going back to the system and being faulted in again;
// larger blocks still have memory of their own, given back when freed. The
// heap's first 64 MiB are asked for in huge pages (where the system has them),
// so filling it costs a fault per 2 MiB instead of one per 4 KiB.
void reuse_freed_blocks();

// Gives the free memory that the allocator still holds inside its heap back to
// the system. A long-lived process calls it between files, when little is live.
void release_free_memory();

// The system's text for an error number of this platform (errno values on POSIX,
// GetLastError values on Windows).
std::string error_text(int code);

// What an attempt to open an existing file for reading and writing found.
enum class FileAccess {
    Missing,       // no file of that name (or a folder on its path is missing)
    ReadWrite,     // opened for reading and writing, and closed again
    Refused,       // permission lacking, a read-only file, or (Windows) held open by another program
    OpenFailed,    // the file exists but could not be opened for another reason
    LookupFailed,  // the file could not even be looked up
};

struct FileAccessCheck {
    FileAccess access = FileAccess::Missing;
    std::string error;  // the system's text for OpenFailed and LookupFailed
};

// Opens an existing file for reading and writing without truncating or locking it,
// and closes it again; creates nothing.
FileAccessCheck check_read_write(const std::string& path);

// What a path names, for the checks of the program's inputs.
enum class FileKind { Missing, Regular, Folder, Pipe, Socket, Device, Other, LookupFailed };
// Follows symbolic links; `error` gets the system's text when the lookup failed.
FileKind file_kind(const std::string& path, std::string* error = nullptr);

// What read_text_stream found.
struct TextRead {
    std::string bytes;
    bool over_limit = false;  // more than `limit` bytes were there; `bytes` holds the first limit + 1
    std::string error;        // the system's text when the file could not be opened or read
};
// Reads a regular file or a pipe to its end, but never more than `limit` + 1
// bytes. A named pipe that no program writes to reads as empty instead of
// waiting for a writer.
TextRead read_text_stream(const std::string& path, size_t limit);

#ifdef _WIN32
// UTF-8 text as UTF-16, for the wide-character system calls.
std::wstring widen(const std::string& utf8);
// UTF-16 text from a system call as UTF-8.
std::string narrow(const std::wstring& utf16);
#endif

}  // namespace qv::platform
