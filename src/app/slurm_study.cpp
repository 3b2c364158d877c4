/*
 * Runs a study on a Slurm cluster with one array task per input file and a finishing job after
 * them. Submitting checks the record, writes a job folder with the record, task table and scripts,
 * then sends arrays level by level so that readers of restart files wait for their writers. Each
 * job is noted in submit.txt, the link between the folder and the cluster. The status and rerun
 * commands start from the folder alone: they match those job ids with the queue and with what the
 * tasks left behind, and a rerun sends new arrays through the same submit_jobs.
 */
#include "app/slurm_study.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/headless.hpp"
#include "app/job_array.hpp"
#include "app/job_folder.hpp"
#include "app/literal.hpp"
#include "app/restart_order.hpp"
#include "app/study.hpp"
#include "core/error.hpp"
#include "core/install_paths.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// make_job_folder names folders with this prefix and live_studies finds them by it, so the two
// must agree.
constexpr char JOB_FOLDER_PREFIX[] = "quenvale-job-";

// A fresh folder in `parent` for one submission's scripts, record and logs.
fs::path make_job_folder(const fs::path& parent) {
    const std::tm local = platform::local_time(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The first try has no suffix, then come "-1", "-2" and so on up to "-999".
    for (int n = 0; n < 1000; ++n) {
        fs::path folder = parent / (std::string(JOB_FOLDER_PREFIX) + stamp + (n ? "-" + std::to_string(n) : ""));
        std::error_code ec;
        // create_directory returns false without an error when the folder exists. Creating is thus
        // also the claim: two submissions in the same second end up in different folders.
        if (fs::create_directory(folder, ec)) {
            fs::create_directory(folder / "logs");
            fs::create_directory(folder / "status");
            return folder;
        }
        if (ec) throw Error("cannot create the job folder " + folder.string() + ": " + ec.message());
    }
    throw Error("cannot create a job folder in " + parent.string());
}

// A batch script that runs our program on the stored record with `arguments`.
// It runs in the job folder: sbatch is started there, and Slurm starts the job
// where sbatch ran, so no path of the study goes through Slurm's "%" patterns.
// The installed program is called as installed; a program run from a build is
// called where it is, and a node without that build runs the installed program,
// so nodes need only the package.
std::string batch_script(const std::string& executable, const std::string& what, const std::string& arguments) {
    // `what` goes into a shell comment and must stay on one line.
    std::string script = "#!/bin/sh\n# " + what +
                         "\n"
                         "# Runs in the job folder; the record is read from record.qvs as it stands.\n"
                         "program=" +
                         shell_quoted(executable) + "\n";
    if (executable != install::PROGRAM)
        script += "# A node without this build runs the installed program.\n"
                  "[ -x \"$program\" ] || program=" +
                  shell_quoted(install::PROGRAM) + "\n";
    // exec replaces the shell, so Slurm's signals reach the program and its exit status becomes
    // the job's.
    return script + "exec \"$program\" --settings-file record.qvs " + arguments + "\n";
}

// The record with every path made absolute, for tasks that run in the job folder.
RunRecord absolute_record(RunRecord r) {
    const auto absolute = [](std::string& p) {
        // An empty path means not set and stays empty. Normalizing removes "." and ".." parts,
        // which matters because submit_slurm compares these paths as plain text with those of
        // other studies.
        if (!p.empty()) p = fs::absolute(p).lexically_normal().string();
    };
    for (auto& f : r.files) absolute(f);
    absolute(r.ses_exe);
    absolute(r.visio_template);
    return r;
}

// The job name: the study folder's name, without Slurm's "%" patterns.
std::string job_name(const fs::path& study_folder) {
    std::string name = study_folder.filename().string();
    // A folder named "run%j" gives "runj", and one named "%" falls back to the default name.
    std::erase(name, '%');
    return name.empty() ? "quenvale" : name;
}

// The command line as a shell would read it, for submit.txt and dry runs.
std::string command_line(const std::string& sbatch, const std::vector<std::string>& arguments) {
    // For people to read or paste; the submission itself passes the argument vector and needs no
    // quoting.
    std::string out = shell_quoted(sbatch) + " --parsable";
    for (const auto& a : arguments) out += " " + shell_quoted(a);
    return out;
}

// Whether the user's sbatch options hold an array of their own.
bool asks_for_array(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
        // Catches "-a" on its own, "--array" with or without a value, and the joined form "-a0-3".
        return a == "-a" || a.rfind("--array", 0) == 0 || (a.size() > 2 && a.rfind("-a", 0) == 0);
    });
}

// The files of the studies in `parent` that the cluster still holds, with their folders and job ids.
struct LiveStudy {
    // `files` holds the paths as text from the folder's tasks.tsv.
    fs::path folder;
    std::vector<std::string> ids;
    std::set<std::string> files;
};

std::vector<LiveStudy> live_studies(const fs::path& parent, const SlurmTools& tools) {
    std::vector<LiveStudy> out;
    std::error_code ec;
    // With an error code, a parent that can't be opened yields no entries and thus no live
    // studies.
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        if (!entry.is_directory() || entry.path().filename().string().rfind(JOB_FOLDER_PREFIX, 0) != 0) continue;
        LiveStudy s;
        s.folder = entry.path();
        for (const auto& job : read_submitted(s.folder.string())) s.ids.push_back(job.id);
        // A study counts as live while the queue reports at least one of its jobs; a folder
        // without recorded jobs is passed over without asking.
        if (s.ids.empty() || queue_states(tools, s.ids).empty()) continue;
        std::ifstream tasks(s.folder / "tasks.tsv");
        std::string line;
        std::getline(tasks, line);  // the heading
        // The path is whatever follows the first tab, so a later tab would stay part of it. A line
        // without a tab is skipped.
        while (std::getline(tasks, line))
            if (const auto tab = line.find('\t'); tab != std::string::npos) s.files.insert(line.substr(tab + 1));
        out.push_back(std::move(s));
    }
    return out;
}

// Appends a job's line to submit.txt.
void note_submitted(const fs::path& folder, const SubmittedJob& job) {
    // The temporary stream closes at the end of the statement, so the line is handed to the file
    // before the next job is sent.
    std::ofstream(folder / "submit.txt", std::ios::app) << submitted_line(job);
}

// The arrays for `tasks` (sorted task numbers): one per block of `max_size`
// numbers, each index being the task number less the block's first.
struct ArrayPlan {
    // The first task number of the block, given to task.sh so that it can turn an array index back
    // into a task number.
    size_t offset;
    std::vector<size_t> tasks;
};

std::vector<ArrayPlan> plan_arrays(const std::vector<size_t>& tasks, size_t max_size) {
    std::vector<ArrayPlan> out;
    for (size_t t : tasks) {
        // Integer division rounds down to the block's start: with a size of 1001, task 1500 has
        // offset 1001 and index 499. Indices thus stay below the size the cluster allows.
        const size_t offset = t / max_size * max_size;
        // Looks at the last plan alone, so `tasks` must be ascending; unsorted numbers would split
        // a block into several arrays.
        if (out.empty() || out.back().offset != offset) out.push_back({offset, {}});
        out.back().tasks.push_back(t);
    }
    return out;
}

// Submits (or, dry, prints) the arrays of `tasks` and a finishing job after them,
// noting each in submit.txt. Returns the array ids and the finishing job's id.
struct Submitted {
    std::vector<std::string> arrays;
    std::string finish;
};

// Levels go out one after another, since a later array needs the ids of earlier ones for its
// dependency. `tasks` must not be empty, or the finishing job would have a dependency without ids.
// When a submission throws, the jobs already sent are known from submit.txt alone.
Submitted submit_jobs(const fs::path& folder, const std::string& name, const std::vector<size_t>& tasks,
                      const std::vector<size_t>& levels, const SubmitOptions& options) {
    const size_t max_size = max_array_size(options.tools);
    Submitted done;
    // Inputs that read a restart file of the study run in arrays after their writers' arrays.
    std::vector<std::vector<size_t>> by_level;
    for (size_t t : tasks) {
        // A task beyond the end of `levels` counts as level 0 and waits for nothing.
        const size_t level = t < levels.size() ? levels[t] : 0;
        if (by_level.size() <= level) by_level.resize(level + 1);
        by_level[level].push_back(t);
    }
    std::vector<std::string> before;  // the arrays of the levels before
    for (const auto& level_tasks : by_level) {
        // A rerun can leave a level without tasks, for instance when all the writers went through.
        if (level_tasks.empty()) continue;
        std::vector<std::string> these;
        for (const ArrayPlan& plan : plan_arrays(level_tasks, max_size)) {
            std::vector<size_t> indices;
            // The reverse of the sum in task.sh: task 1500 at offset 1001 gets index 499.
            for (size_t t : plan.tasks) indices.push_back(t - plan.offset);
            std::string array = "--array=" + array_list(indices);
            // Slurm reads "%4" after the indices as at most 4 tasks at once. The cap is set per
            // array, so two arrays of one level may run 8 together.
            if (options.max_parallel > 0) array += "%" + std::to_string(options.max_parallel);
            // %A is the array's job id and %a the index. The log path is relative to the job
            // folder, where sbatch runs, and append mode keeps the earlier text when a task is
            // requeued.
            std::vector<std::string> args{array, "--job-name=" + name, "--output=logs/task-%A_%a.log",
                                          "--open-mode=append"};
            if (!before.empty()) {
                // afterany releases the tasks once the earlier arrays have ended, however they
                // ended: ids 1234 and 1240 give "--dependency=afterany:1234:1240".
                std::string after = "--dependency=afterany";
                for (const auto& id : before) after += ":" + (options.dry_run ? std::string("<array>") : id);
                args.push_back(after);
            }
            // The user's options must stand before the script, because sbatch hands everything
            // after the script's name to the script.
            args.insert(args.end(), options.sbatch_args.begin(), options.sbatch_args.end());
            args.push_back("task.sh");
            // Becomes $1 in task.sh, which adds it to the array index.
            args.push_back(std::to_string(plan.offset));
            SubmittedJob job{"array", "dry-run", plan.offset, plan.tasks, command_line(options.tools.sbatch, args)};
            if (options.dry_run) {
                std::printf("%s\n", job.command.c_str());
            } else {
                // The id replaces the placeholder before the job is noted, and a throw here skips
                // the note, so a refused job leaves no line.
                job.id = sbatch_submit(options.tools, args, folder.string());
            }
            note_submitted(folder, job);
            done.arrays.push_back(job.id);
            these.push_back(job.id);
        }
        // Merged after the whole level: arrays of one level don't wait for each other, while the
        // next level waits for those of all levels before it.
        before.insert(before.end(), these.begin(), these.end());
    }
    // The finishing job waits for the arrays of all levels and starts even when some tasks failed.
    std::string after = "--dependency=afterany";
    for (const auto& id : done.arrays) after += ":" + (options.dry_run ? std::string("<array>") : id);
    std::vector<std::string> args{after, "--job-name=" + name + "-finish", "--output=logs/finish-%j.log",
                                  "--open-mode=append"};
    args.insert(args.end(), options.sbatch_args.begin(), options.sbatch_args.end());
    args.push_back("finish.sh");
    SubmittedJob finish{"finish", "dry-run", 0, {}, command_line(options.tools.sbatch, args)};
    if (options.dry_run) {
        std::printf("%s\n", finish.command.c_str());
    } else {
        finish.id = sbatch_submit(options.tools, args, folder.string());
    }
    note_submitted(folder, finish);
    done.finish = finish.id;
    return done;
}

// "array 1234" or "arrays 1234, 1240".
std::string arrays_text(const std::vector<std::string>& ids) {
    std::string out = ids.size() == 1 ? "array " : "arrays ";
    for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + ids[i];
    return out;
}

// The record of a job folder, read as the tasks read it.
RecordReading job_record(const fs::path& folder) {
    const fs::path record = folder / "record.qvs";
    std::error_code ec;
    // Both files are required, so a folder that merely resembles a job folder is refused before
    // the cluster is asked about it.
    if (!fs::is_regular_file(record, ec) || !fs::is_regular_file(folder / "tasks.tsv", ec))
        throw Error(folder.string() + " is no job folder (it holds no record.qvs and tasks.tsv)");
    return read_run_record(parse_settings_literal(read_file(record.string())));
}

// The queue's and the controller's state of one task, when the cluster still knows it.
std::optional<std::string> cluster_state(const StudyFile& f, const std::vector<SubmittedJob>& jobs,
                                         const std::map<std::string, std::string>& queued, const SlurmTools& tools,
                                         bool ask_controller) {
    // After a rerun a task stands in several arrays. Going backwards finds the newest, and the
    // loop returns at that one whatever the answer, so an older run's state can't show through.
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {  // the latest array that holds it
        if (job->kind != "array" || !f.task) continue;
        if (std::find(job->tasks.begin(), job->tasks.end(), *f.task) == job->tasks.end()) continue;
        // Task 1500 in job 1234 with offset 1001 is "1234_499", the form queue_states uses as its
        // key.
        const std::string id = job->id + "_" + std::to_string(*f.task - job->offset);
        if (const auto q = queued.find(id); q != queued.end()) return q->second;
        // This runs scontrol once per task, so callers turn it on just where the answer matters.
        if (ask_controller) return controller_state(tools, id);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Checks come first, then the job folder, then the submission, so a refusal by the checks leaves
// nothing on disk. Returns 0 on success, 1 for an invalid record or missing files, and EXIT_USAGE
// for other refusals and failures.
int submit_slurm(const RecordReading& reading, const SubmitOptions& options) {
    if (!record_is_valid(reading, nullptr)) return 1;
    // The task number is worked out from the array index, so an array chosen by the user would run
    // the wrong files.
    if (asks_for_array(options.sbatch_args)) {
        std::fprintf(stderr,
                     "quenvale: error: --sbatch-arg may not choose the array: every file is a task of its own "
                     "(to run some tasks again, use --rerun-failed JOBFOLDER)\nNothing was submitted.\n");
        return EXIT_USAGE;
    }
    const RunRecord record = absolute_record(reading.record);
    std::vector<std::string> missing;
    // Goes through all files before giving up, so one run names every missing path.
    for (const auto& f : record.files) {
        std::error_code ec;
        if (!fs::is_regular_file(f, ec)) missing.push_back(f);
    }
    if (!missing.empty()) {
        for (const auto& f : missing) std::fprintf(stderr, "quenvale: error: no such file: %s\n", f.c_str());
        std::fputs("Nothing was submitted.\n", stderr);
        return 1;
    }
    // The first file's folder stands for the study: the job folder is created in it, and the
    // search for live studies looks there.
    const fs::path study = fs::path(record.files.front()).parent_path();
    if (!options.force && !options.dry_run) {
        // Compared as text with the paths in the other studies' tasks.tsv, which works because
        // both sides hold absolute, normalized paths.
        const std::set<std::string> ours(record.files.begin(), record.files.end());
        for (const LiveStudy& live : live_studies(study, options.tools)) {
            const bool shared =
                std::any_of(ours.begin(), ours.end(), [&](const auto& f) { return live.files.count(f); });
            if (!shared) continue;
            std::fprintf(stderr,
                         "quenvale: error: files of this record belong to the study in %s (job %s), which is still "
                         "queued or running; two tasks would write the same files.\nWait for it, cancel it "
                         "(scancel %s), or submit anyway with --force. Nothing was submitted.\n",
                         live.folder.string().c_str(), live.ids.front().c_str(), live.ids.front().c_str());
            return EXIT_USAGE;
        }
    }
    fs::path folder;
    // The folder must be complete before the first sbatch call, because a task may start at once
    // and read the record from it.
    try {
        folder = make_job_folder(study);
        write_file_atomically((folder / "record.qvs").string(), format_settings_literal(record_literal(record)) + "\n");
        write_file_atomically((folder / "tasks.tsv").string(), tasks_table(record.files));
        // The shell adds the index to the script's argument: 499 + 1001 gives task 1500. Without
        // an argument the offset is 0.
        write_file_atomically((folder / "task.sh").string(),
                              batch_script(options.executable, "Quenvale job array task: one file of the record",
                                           "--task \"$((SLURM_ARRAY_TASK_ID + ${1:-0}))\" --job-folder ."));
        write_file_atomically(
            (folder / "finish.sh").string(),
            batch_script(options.executable, "Quenvale finishing analyses", "--finish --job-folder ."));
        // Creates the file with its heading; note_submitted appends below it.
        std::ofstream(folder / "submit.txt") << "# kind\tjob id\tfirst task\ttasks\tcommand (run in this folder)\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenvale: error: could not write the job folder: %s\nNothing was submitted.\n", e.what());
        return EXIT_USAGE;
    }
    std::vector<size_t> tasks(record.files.size());
    // Task numbers are positions in the record's file list, starting at 0.
    for (size_t i = 0; i < tasks.size(); ++i) tasks[i] = i;
    Submitted done;
    try {
        done = submit_jobs(folder, job_name(study), tasks, plan_restarts(record).level, options);
    } catch (const std::exception& e) {
        const std::vector<SubmittedJob> jobs = read_submitted(folder.string());
        // The folder may go just when no job was recorded. A submitted job runs in it and needs
        // its scripts, record and log folder.
        if (jobs.empty()) {
            std::error_code ec;
            fs::remove_all(folder, ec);  // nothing went to the cluster: no folder is left
            std::fprintf(stderr, "quenvale: error: could not submit to Slurm: %s\nNothing was submitted.\n", e.what());
        } else {
            std::fprintf(stderr, "quenvale: error: could not submit all jobs to Slurm: %s\nSubmitted so far (see %s):",
                         e.what(), (folder / "submit.txt").string().c_str());
            for (const auto& j : jobs) std::fprintf(stderr, " %s %s", j.kind.c_str(), j.id.c_str());
            std::fprintf(stderr, "\nSee the tasks with: %s --status %s\n", options.executable.c_str(),
                         folder.string().c_str());
        }
        return EXIT_USAGE;
    }
    if (options.dry_run) {
        std::printf("Dry run: nothing was submitted. Job folder: %s\n", folder.string().c_str());
        return 0;
    }
    std::printf("Submitted job %s (%zu tasks) and finishing job %s.\n", arrays_text(done.arrays).c_str(), tasks.size(),
                done.finish.c_str());
    std::printf("Job folder: %s\n", folder.string().c_str());
    std::printf("Task logs: %s\n",
                (folder / "logs" / ("task-" + done.arrays.front() + "_<task>.log")).string().c_str());
    std::printf("Finishing log: %s\n", (folder / "logs" / ("finish-" + done.finish + ".log")).string().c_str());
    std::printf("Status: %s --status %s\n", options.executable.c_str(), shell_quoted(folder.string()).c_str());
    return 0;
}

// Reads the folder and asks the cluster, and submits nothing. Returns 0 whatever state the tasks
// are in; EXIT_USAGE means that the folder or its record could not be read.
int print_study_status(const std::string& job_folder, const SlurmTools& tools) {
    const fs::path folder = job_folder_path(job_folder);
    RecordReading reading;
    try {
        reading = job_record(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenvale: error: %s\n", e.what());
        return EXIT_USAGE;
    }
    const std::vector<SubmittedJob> jobs = read_submitted(folder.string());
    std::vector<std::string> ids;
    for (const auto& j : jobs) ids.push_back(j.id);
    const std::map<std::string, std::string> queued = queue_states(tools, ids);
    const std::vector<StudyEntry> study = read_study(job_files(folder.string(), reading.record));

    struct Row {
        std::string task, state, file, why, log;
    };
    // The headings are a row like the others, so they count in the column widths.
    std::vector<Row> rows{{"task", "state", "file", "failed stage", "log"}};
    std::map<std::string, size_t> counts;
    for (const StudyEntry& e : study) {
        // The queue is consulted for every task, but the controller just for those not done, which
        // saves one scontrol call per finished file.
        const auto cluster = cluster_state(e.file, jobs, queued, tools, e.state != FileState::Done);
        std::string state;
        // A live state on the cluster comes before what the folder says: a task that failed once
        // and is running again shows RUNNING, not FAILED.
        if (cluster && (*cluster == "PENDING" || *cluster == "RUNNING" || *cluster == "CONFIGURING" ||
                        *cluster == "COMPLETING" || *cluster == "REQUEUED"))
            state = *cluster;
        else if (e.state == FileState::Done)
            state = "COMPLETED";
        else if (e.state == FileState::Failed)
            state = "FAILED";
        else if (e.state == FileState::Unfinished)
            state = cluster ? *cluster : "ENDED EARLY";
        else
            state = cluster ? *cluster : "NOT STARTED";
        // A map, so the summary lists states alphabetically, as in "3 COMPLETED, 1 FAILED".
        ++counts[state];
        // The log named in the task's own status comes first; the one from the file list is the
        // fallback.
        const std::string log = e.status && !e.status->log.empty() ? e.status->log : e.file.log;
        rows.push_back({std::to_string(*e.file.task), state, fs::path(e.file.file).filename().string(),
                        e.status ? failed_stage(*e.status) : std::string(),
                        log.empty() ? "" : fs::path(log).lexically_relative(folder).string()});
    }
    // One width for each of the first four columns; the log comes last and needs no padding.
    size_t w[4] = {0, 0, 0, 0};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.task.size());
        w[1] = std::max(w[1], r.state.size());
        w[2] = std::max(w[2], r.file.size());
        w[3] = std::max(w[3], r.why.size());
    }
    for (const Row& r : rows)
        std::printf("%-*s  %-*s  %-*s  %-*s  %s\n", int(w[0]), r.task.c_str(), int(w[1]), r.state.c_str(), int(w[2]),
                    r.file.c_str(), int(w[3]), r.why.c_str(), r.log.c_str());
    std::string summary;
    for (const auto& [state, n] : counts) summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + state;
    std::printf("%zu tasks: %s\n", study.size(), summary.c_str());
    for (const auto& j : jobs) {
        if (j.kind != "finish") continue;
        const auto q = queued.find(j.id);
        // The queue answers first and the controller is asked just when the job is no longer
        // queued. Reruns add finishing jobs of their own, and each gets a line.
        const auto state = q != queued.end() ? std::optional<std::string>(q->second) : controller_state(tools, j.id);
        std::printf("Finishing job %s: %s (log: logs/finish-%s.log)\n", j.id.c_str(), state ? state->c_str() : "ended",
                    j.id.c_str());
    }
    return 0;
}

// Submits again, from the existing job folder, the tasks that are neither done nor queued. The
// record and scripts are used as they stand, and the new jobs are appended to submit.txt, where
// cluster_state finds them as the latest.
int rerun_failed(const std::string& job_folder, const SubmitOptions& options) {
    const fs::path folder = job_folder_path(job_folder);
    RecordReading reading;
    try {
        reading = job_record(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenvale: error: %s\n", e.what());
        return EXIT_USAGE;
    }
    if (asks_for_array(options.sbatch_args)) {
        std::fprintf(stderr, "quenvale: error: --sbatch-arg may not choose the array\nNothing was submitted.\n");
        return EXIT_USAGE;
    }
    const std::vector<SubmittedJob> jobs = read_submitted(folder.string());
    std::vector<std::string> ids;
    for (const auto& j : jobs) ids.push_back(j.id);
    const std::map<std::string, std::string> queued = queue_states(options.tools, ids);
    std::vector<size_t> tasks;
    for (const StudyEntry& e : read_study(job_files(folder.string(), reading.record))) {
        if (e.state == FileState::Done) continue;
        // The controller is left out on purpose: it may still remember an ended task as TIMEOUT,
        // and any answer here would keep that task from being rerun.
        if (cluster_state(e.file, jobs, queued, options.tools, false)) continue;  // still queued or running
        tasks.push_back(*e.file.task);
    }
    // Also keeps an empty list from reaching submit_jobs, which needs at least one task.
    if (tasks.empty()) {
        std::printf("Nothing to rerun: every task of %s went through or is still queued.\n", folder.string().c_str());
        return 0;
    }
    std::string listed;
    for (size_t t : tasks) listed += (listed.empty() ? "" : ", ") + std::to_string(t);
    Submitted done;
    try {
        // Levels come from the whole record, not from the chosen tasks, so the index into them is
        // still the task number. A reader whose writer is rerun too waits for it again.
        done = submit_jobs(folder, job_name(fs::path(reading.record.files.front()).parent_path()), tasks,
                           plan_restarts(reading.record).level, options);
    } catch (const std::exception& e) {
        // The folder stays, unlike after a failed first submission, because it holds the record
        // and results of earlier runs.
        std::fprintf(stderr, "quenvale: error: could not submit to Slurm: %s\n", e.what());
        return EXIT_USAGE;
    }
    if (options.dry_run) {
        std::printf("Dry run: nothing was submitted (tasks %s).\n", listed.c_str());
        return 0;
    }
    std::printf("Submitted job %s (%zu task%s: %s) and finishing job %s.\n", arrays_text(done.arrays).c_str(),
                tasks.size(), tasks.size() == 1 ? "" : "s", listed.c_str(), done.finish.c_str());
    std::printf("Status: %s --status %s\n", options.executable.c_str(), shell_quoted(folder.string()).c_str());
    return 0;
}

}  // namespace qv
