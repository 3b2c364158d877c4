// The status record of one file of a study: which run took it, when, how each
// stage ended and which store it wrote (with the store's size, time and
// checksum). Every mode that takes a file through its stages writes one, so
// that the analyses after a batch use only stores this study wrote and can name
// every file that did not get through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// A store as it was written: enough to tell later whether it is still that store.
struct StoreStamp {
    std::string path;
    uint64_t size = 0;
    int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch
    std::string checksum;     // CRC-32 of the bytes, 8 hexadecimal digits

    bool operator==(const StoreStamp&) const = default;
};

struct StageStatus {
    std::string stage;    // "reading", "results workbook", ...
    std::string state;    // "done", "failed" or "skipped"
    std::string message;  // the reason of a failure or a skip
};

struct FileStatus {
    std::string file;               // as listed in the record
    std::string run;                // the run (pool run, one-file run) or job that took it
    std::optional<size_t> task;     // the job-array task number
    std::string started, ended;     // local times, "2026-12-15 14:40:05"
    std::string state = "running";  // "running", then "done" or "failed"
    std::vector<StageStatus> stages;
    std::optional<StoreStamp> store;  // the store it wrote
    std::string log;                  // the task's log, when one is known
};

// The stamp of the store at `path` as it is now; nothing when it cannot be read.
std::optional<StoreStamp> stamp_store(const std::string& path);

// The record as JSON text and back; reading throws Error for a record that is not one.
std::string status_json(const FileStatus& status);
FileStatus parse_status(const std::string& text);

// Writes the record through a temporary file and a rename (its folder is made).
void write_status(const std::string& path, const FileStatus& status);
// The record at `path`, or nothing when there is none or it cannot be read.
std::optional<FileStatus> read_status(const std::string& path);

// Where a file's record goes when no job folder holds it: "<folder>/.quenvale/<name>.json".
std::string status_path_beside(const std::string& file);
// Where a job-array task's record goes: "<job folder>/status/task-<n>.json".
std::string status_path_in_job(const std::string& job_folder, size_t task);

// The local time now, as the records write it.
std::string status_time_now();

// A run identity for a pool or one-file run: its kind, the process id and the start time.
std::string new_run_id(const std::string& kind);

}  // namespace qv
