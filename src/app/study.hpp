// A study's files and what their status records say: which stores the analyses
// after a batch may use (only stores this study wrote, unchanged since), and a
// line for every file that did not get through.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/status_record.hpp"
#include "core/run_record.hpp"

namespace qv {

// One file of a study and where its status record is.
struct StudyFile {
    std::string file;
    std::optional<size_t> task;  // its job-array task number
    std::string status_path;
    std::string log;  // where its log is expected, when it never started
};

// How one file of a study stands.
enum class FileState { Done, Failed, Unfinished, NeverStarted };

struct StudyEntry {
    StudyFile file;
    FileState state = FileState::NeverStarted;
    std::optional<FileStatus> status;
    // The store the analyses may use; nothing when there is none of this study
    // or it changed after it was written.
    std::optional<std::string> store;
    // Why the file holds no usable store (empty when it does).
    std::string problem;
};

// The files of a record with their status records beside them (no job folder).
std::vector<StudyFile> files_beside(const RunRecord& record);

// Reads each file's status record and checks its store. With `run`, only a
// record of that run counts (an earlier run's record is as good as none).
std::vector<StudyEntry> read_study(const std::vector<StudyFile>& files, const std::optional<std::string>& run = {});

// The stores of the entries that hold one, in file order.
std::vector<std::string> usable_stores(const std::vector<StudyEntry>& entries);

// The first failed stage of a record, "stage: reason", or empty.
std::string failed_stage(const FileStatus& status);

}  // namespace qv
