// Restart files between the SES inputs of one batch: an input that writes a
// restart file (its Form 1 write option) must run before an input of the same
// batch that reads that file. The order every batch mode (pool, monitor, job
// arrays) follows, and the problems that make a batch impossible.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run_record.hpp"

namespace qv {

// What one SES input file does with restart files (absolute paths; empty when none).
struct RestartUse {
    std::string writes;  // "<folder>/<stem>.RST", when its write option is set
    std::string reads;   // the restart file it names, when its read option is set
};

// Reads an input file's restart options: the write and read options of Form 1
// (the 7th and 8th fields of its fourth numeric line) and, for a reader, the
// restart file named at the end of the input (a line holding a name ending in
// ".RST"; a restart file attached to the input depends on nothing). Nothing
// for a file that cannot be read.
RestartUse restart_use(const std::string& input_file);

// The batch's order of restart files.
struct RestartPlan {
    // For each file of the record, the file (index) whose restart file it reads, if any in the batch.
    std::vector<std::optional<size_t>> writer_of;
    // Each file's depth: 0 for a file that waits for none, 1 + its writer's depth otherwise.
    std::vector<size_t> level;
    // Two writers of one restart file, or a cycle: each a line naming the files.
    std::vector<std::string> problems;

    // Whether any file waits for another.
    bool any() const;
};

// The plan of a record's files (input files only; any other file type waits for nothing).
RestartPlan plan_restarts(const RunRecord& record);

}  // namespace qv
