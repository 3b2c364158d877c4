/*
 * Judges each file of a study from its status record and the store on disk. read_study loads the
 * record, settles the state and then checks the store against the stamp taken when it was written;
 * usable_stores picks the stores that passed. State and store are judged separately, so a failed
 * file can still supply a store.
 */
#include "app/study.hpp"

#include <filesystem>

namespace qv {

namespace {

// "Task 3 (fail.INP)" or the file's name.
std::string named(const StudyFile& f) {
    const std::string name = std::filesystem::path(f.file).filename().string();
    return f.task ? "Task " + std::to_string(*f.task) + " (" + name + ")" : name;
}

// "; log: <path>" when a log is known.
std::string log_of(const StudyFile& f, const std::optional<FileStatus>& status) {
    // The log named in the record wins over the place where one was expected.
    const std::string log = status && !status->log.empty() ? status->log : f.log;
    return log.empty() ? std::string() : "; log: " + log;
}

}  // namespace

std::vector<StudyFile> files_beside(const RunRecord& record) {
    std::vector<StudyFile> out;
    // These files have no task number and no expected log, so a file without a record counts as
    // never started.
    for (const auto& f : record.files) out.push_back({f, std::nullopt, status_path_beside(f), {}});
    return out;
}

std::string failed_stage(const FileStatus& status) {
    for (const auto& s : status.stages)
        if (s.state == "failed") return s.stage + ": " + s.message;
    return {};
}

std::vector<StudyEntry> read_study(const std::vector<StudyFile>& files, const std::optional<std::string>& run) {
    std::vector<StudyEntry> out;
    for (const StudyFile& f : files) {
        StudyEntry e;
        e.file = f;
        e.status = read_status(f.status_path);
        // Dropped before anything else is looked at, so neither the old state nor the old store
        // can count for this run.
        if (e.status && run && e.status->run != *run) e.status.reset();  // an earlier run's record
        std::error_code ec;
        if (!e.status && !f.log.empty() && std::filesystem::exists(f.log, ec)) {
            // Its log shows it started: it ended before it kept any record.
            e.state = FileState::Unfinished;
            e.problem = named(f) + " did not finish (cancelled, or its process ended)" + log_of(f, e.status);
        } else if (!e.status) {
            e.state = FileState::NeverStarted;
            e.problem = named(f) + " never started" + log_of(f, e.status);
        } else if (e.status->state == "running") {
            e.state = FileState::Unfinished;
            e.problem = named(f) + " did not finish (cancelled, or its process ended)" + log_of(f, e.status);
        } else {
            // Any state other than "running" and "done" counts as failed, including a text this
            // code does not know.
            e.state = e.status->state == "done" ? FileState::Done : FileState::Failed;
            if (e.state == FileState::Failed) {
                const std::string stage = failed_stage(*e.status);
                e.problem = named(f) + " failed" + (stage.empty() ? "" : " at " + stage) + log_of(f, e.status);
            }
        }
        if (e.status && e.status->store) {
            const std::optional<StoreStamp> now = stamp_store(e.status->store->path);
            // Path, size, time and checksum must all match. A store rewritten with the same bytes
            // but a new modification time is therefore refused.
            if (now && *now == *e.status->store) {
                e.store = now->path;
                // The state stays Failed with an empty problem, so look at the state, not the
                // problem, to find failed files.
                if (e.state == FileState::Failed) e.problem.clear();  // a failed output; its store is good
            } else if (e.problem.empty()) {
                // Set only when no problem is noted yet, so an earlier reason such as a failed
                // stage is not overwritten.
                e.problem = named(f) + ": its store " + e.status->store->path +
                            (now ? " changed after it was written" : " is gone") + "; it is not used";
            }
        } else if (e.problem.empty()) {
            e.problem = named(f) + " wrote no result store";
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> usable_stores(const std::vector<StudyEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.store) out.push_back(*e.store);
    return out;
}

}  // namespace qv
