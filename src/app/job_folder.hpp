// The folder of one study submitted to a cluster: the record as the tasks read
// it ("record.qvs"), the task numbers of the files ("tasks.tsv"), the jobs
// submitted with their exact command lines ("submit.txt"), the batch scripts,
// the logs ("logs/") and the files' status records ("status/").
#pragma once

#include <string>
#include <vector>

#include "app/study.hpp"
#include "core/run_record.hpp"

namespace qv {

// A job folder given on the command line ("." in a batch script, a trailing
// separator) as a plain absolute path.
std::string job_folder_path(const std::string& folder);

// One job of a study as "submit.txt" lists it.
struct SubmittedJob {
    std::string kind;  // "array" (the tasks) or "finish"
    std::string id;
    // For an array: the task number of array index i is `offset` + i, for the
    // indices listed (empty: all of the array's tasks).
    size_t offset = 0;
    std::vector<size_t> tasks;  // the study's task numbers it runs
    std::string command;        // the sbatch command line, as a shell would read it
};

// The line of "submit.txt" for a job, and the jobs the file lists.
std::string submitted_line(const SubmittedJob& job);
std::vector<SubmittedJob> read_submitted(const std::string& job_folder);

// "tasks.tsv": one line per file, "<task number>\t<file>".
std::string tasks_table(const std::vector<std::string>& files);

// The log of array index `index` of array job `array_id`.
std::string task_log_path(const std::string& job_folder, const std::string& array_id, const std::string& index);

// The study's files with their task numbers, status records and the log of
// the latest array that ran each.
std::vector<StudyFile> job_files(const std::string& job_folder, const RunRecord& record);

// Task numbers written as Slurm's array list: "0-3,7,9-10".
std::string array_list(const std::vector<size_t>& indices);

}  // namespace qv
