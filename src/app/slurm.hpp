// The Slurm client commands a study uses: sbatch to submit, squeue and
// scontrol to ask what the cluster still knows. Each runs from an argument
// vector under a time limit; nothing goes through a shell.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The commands (looked up in PATH when given without a folder).
struct SlurmTools {
    std::string sbatch = "sbatch";
    std::string squeue = "squeue";
    std::string scontrol = "scontrol";
};

// Submits one job with `arguments` (the script last, then its own arguments),
// sbatch running in `folder`, which becomes the job's working folder; returns
// the job id. Throws Error with sbatch's own words when it refuses.
std::string sbatch_submit(const SlurmTools& tools, const std::vector<std::string>& arguments, const std::string& folder);

// The cluster's MaxArraySize (array indices run from 0 to one less); Slurm's
// default, 1001, when the configuration cannot be read.
size_t max_array_size(const SlurmTools& tools);

// The state of every job and array task of `job_ids` that the queue still holds
// ("1234_5" -> "RUNNING"); empty when squeue cannot be asked.
std::map<std::string, std::string> queue_states(const SlurmTools& tools, const std::vector<std::string>& job_ids);

// The state the controller still knows of a job or array task ("1234_5"), such
// as "CANCELLED" or "TIMEOUT"; nothing when it has forgotten it.
std::optional<std::string> controller_state(const SlurmTools& tools, const std::string& job);

// The text of a path as one word for a POSIX shell, in single quotes.
std::string shell_quoted(const std::string& text);

}  // namespace qv
