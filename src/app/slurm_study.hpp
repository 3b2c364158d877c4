// A study on a Slurm cluster: its submission as job arrays and a finishing job,
// the table of its tasks, and the rerun of the tasks that did not go through.
#pragma once

#include <string>
#include <vector>

#include "app/record_reading.hpp"
#include "app/slurm.hpp"

namespace qv {

struct SubmitOptions {
    // Our own program, as the batch scripts start it.
    std::string executable;
    // At most this many tasks at once (0: no limit).
    int max_parallel = 0;
    // Further sbatch options, each passed as one argument to every job.
    std::vector<std::string> sbatch_args;
    // Write the job folder and print the commands without submitting.
    bool dry_run = false;
    // Submit even when some files belong to a study still queued or running.
    bool force = false;
    SlurmTools tools;
};

// Checks the record and its files (every problem named, nothing submitted on
// any), writes a new job folder beside the first file and submits one task per
// file (in several arrays when the study is larger than the cluster's
// MaxArraySize) and a finishing job after all of them. Prints the job ids, the
// folder and where the logs go. 0 when submitted (or written, with dry_run), 1
// when the record or a file is not valid, 2 when sbatch is missing or refuses,
// or when a file belongs to a study still queued or running (without force).
int submit_slurm(const RecordReading& reading, const SubmitOptions& options);

// Prints the table of a job folder's tasks: number, state (from the status
// records and, while it knows them, the cluster), file, failed stage, log.
// 0, or 2 when the folder is no job folder.
int print_study_status(const std::string& job_folder, const SlurmTools& tools = {});

// Submits again, as one array, the tasks of a job folder that failed, ended
// early or never started (none still queued or running), and a new finishing
// job after them. 0 when submitted or when nothing needs it, 2 when sbatch
// refuses or the folder is no job folder.
int rerun_failed(const std::string& job_folder, const SubmitOptions& options);

}  // namespace qv
