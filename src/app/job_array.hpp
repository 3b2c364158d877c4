// A settings record run as a cluster job array: each task takes one file of the
// record through its stages, a job of its own runs the finishing analyses over
// the stores the tasks left, and the submission of both to Slurm.
#pragma once

#include <string>
#include <vector>

#include "app/record_reading.hpp"
#include "core/status.hpp"

namespace qv {

// Exit status for a command line that cannot be carried out as given
// (a bad task index, a scheduler that is missing or refuses the jobs).
inline constexpr int EXIT_USAGE = 2;

// Takes file number `index` (counted from 0, as text from the command line) of the
// record's files through the stages a pool worker runs: 0 when it went through,
// 1 when validation or a stage failed, 2 for an index that names no file.
int run_task(const RecordReading& reading, const std::string& index, StatusSink* gui = nullptr);

// The finishing analyses of the record over the stores beside its files, in the
// order and with the lines of a run over several files: 0 when every store was
// there and no analysis failed, else 1 (the missing stores are named).
int run_finish(const RecordReading& reading, StatusSink* gui = nullptr);

struct SubmitOptions {
    // The record exactly as it was given, stored in the job folder for the tasks.
    std::string record_text;
    // Our own program, as the tasks start it.
    std::string executable;
    // At most this many tasks at once (0: no limit).
    int max_parallel = 0;
    // Further sbatch options, each passed as one argument.
    std::vector<std::string> sbatch_args;
    // The sbatch program (looked up in PATH when given without a folder).
    std::string sbatch = "sbatch";
};

// Writes the two batch scripts and the record into a new job folder beside the
// first file, submits the array and the finishing job that depends on it, and
// prints both job ids, the folder and where the logs go. 0 when both were
// submitted, 1 when the record is not valid, 2 when sbatch is missing or refuses.
int submit_slurm(const RecordReading& reading, const SubmitOptions& options);

// The text of a path as one word for a POSIX shell, in single quotes.
std::string shell_quoted(const std::string& text);

}  // namespace qv
