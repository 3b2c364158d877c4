/*
 * Builds and reads the text files and paths of a job folder. Submitted jobs are kept as
 * tab-separated lines, which submitted_line writes and read_submitted parses, so the field order
 * of the two must stay in step. job_files joins those lines with the record's files to tell where
 * each task keeps its status and log.
 */
#include "app/job_folder.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/numfmt.hpp"
#include "core/paths.hpp"

namespace qv {

namespace fs = std::filesystem;

std::string job_folder_path(const std::string& folder) {
    fs::path p = fs::absolute(folder).lexically_normal();
    // Normalising "/a/b/" or "/a/b/." leaves "/a/b/", whose file name is empty, so the parent
    // "/a/b" is taken. The root also has an empty file name and is kept as it is.
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p.string();
}

std::string submitted_line(const SubmittedJob& job) {
    std::string tasks;
    for (size_t t : job.tasks) tasks += (tasks.empty() ? "" : ",") + std::to_string(t);
    // The command comes last because the reader takes the rest of the line for it; it may hold
    // tabs but no line break.
    return job.kind + "\t" + job.id + "\t" + std::to_string(job.offset) + "\t" + (tasks.empty() ? "-" : tasks) + "\t" +
           job.command + "\n";
}

std::vector<SubmittedJob> read_submitted(const std::string& job_folder) {
    std::vector<SubmittedJob> out;
    // A file that cannot be opened yields no lines, and so an empty list instead of an error.
    std::ifstream in(fs::path(job_folder) / "submit.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        // The count is tested before getline, so the loop stops at four fields without consuming
        // the command.
        for (std::string part; f.size() < 4 && std::getline(fields, part, '\t');) f.push_back(part);
        if (f.size() < 4) continue;
        SubmittedJob job{f[0], f[1], 0, {}, {}};
        std::getline(fields, job.command);
        // An offset that is no number or is negative leaves 0, and bad task numbers below are
        // dropped, but the job is still listed.
        if (const auto n = parse_int(f[2]); n && *n >= 0) job.offset = size_t(*n);
        std::stringstream tasks(f[3]);
        for (std::string t; std::getline(tasks, t, ',');)
            if (const auto n = parse_int(t); n && *n >= 0) job.tasks.push_back(size_t(*n));
        out.push_back(std::move(job));
    }
    return out;
}

std::string tasks_table(const std::vector<std::string>& files) {
    std::string out = "task\tfile\n";
    for (size_t i = 0; i < files.size(); ++i) out += std::to_string(i) + "\t" + files[i] + "\n";
    return out;
}

// Both run_task and job_files name logs through this function, which keeps them in agreement.
std::string task_log_path(const std::string& job_folder, const std::string& array_id, const std::string& index) {
    return (fs::path(job_folder) / "logs" / ("task-" + array_id + "_" + index + ".log")).string();
}

std::vector<StudyFile> job_files(const std::string& job_folder, const RunRecord& record) {
    const std::vector<SubmittedJob> jobs = read_submitted(job_folder);
    std::vector<StudyFile> out;
    for (size_t n = 0; n < record.files.size(); ++n) {
        StudyFile f{record.files[n], n, status_path_in_job(job_folder, n), {}};
        for (const auto& job : jobs) {  // the latest array that ran task n
            if (job.kind != "array") continue;
            // Later lines overwrite earlier ones, so a resubmitted task gets its newest log. The
            // offset must not exceed the task number, as the subtraction is unsigned. A task that
            // no array lists keeps an empty log.
            for (size_t t : job.tasks)
                if (t == n) f.log = task_log_path(job_folder, job.id, std::to_string(n - job.offset));
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::string array_list(const std::vector<size_t>& indices) {
    std::string out;
    // Each pass takes the longest run of consecutive numbers from i to j: 4, 5, 8 gives "4-5" and
    // then ",8". Only ascending neighbours are joined, so the input should be sorted.
    for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        out += (out.empty() ? "" : ",") + std::to_string(indices[i]) + (j > i ? "-" + std::to_string(indices[j]) : "");
        i = j + 1;
    }
    return out;
}

}  // namespace qv
