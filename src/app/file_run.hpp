// Taking one file through the stages of the catalogue: which stages run, what
// stops a file, and the one place where a stage's unexpected failure is caught.
// Used by the one-file pipeline, the pool's workers, the job-array tasks and the
// benchmark alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/stages.hpp"
#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// Called around every stage that runs. `before` returning false stops the file
// there (a stop of the pool); it may also block (a pause).
struct StageHooks {
    std::function<bool(Stage)> before;
    std::function<void(Stage, const Outcome&, const FileWork&)> after;
    // When set, the workbooks that need only the tables (results, route,
    // charts) are written at the same time on as many threads as it says are
    // free when they start (one: one after another). Their status lines and
    // outcomes still come in stage order, once all of them are written. A pool
    // worker leaves it unset: its pool keeps the cores busy already.
    std::function<unsigned()> free_cores;
};

// Where a file's status record goes and what it says of the run that took it.
struct StatusPlace {
    std::string path;            // the record's file
    std::string run;             // the run or job
    std::optional<size_t> task;  // the job-array task number
    std::string log;             // the task's log, when known
};

// How one file went: every stage's outcome, in stage order.
struct FileOutcome {
    std::vector<std::pair<Stage, Outcome>> stages;
    // The failure that ended the file early (SES could not be started, the
    // reading failed), for callers that report it themselves.
    std::optional<std::string> error;
    // Why the file's status record could not be written, when it could not.
    std::optional<std::string> status_error;

    // No stage failed.
    bool ok() const;
    const Outcome& of(Stage stage) const;
    // The first failed stage's name and reason, or empty.
    std::string first_failure() const;
};

// Runs the stages the record asks for on its first file: a failed SES run or
// reading ends the file; a failed writer lets the next run. A stage that throws
// fails with the exception's text and its failure line. Every status line goes
// to the sink; nothing is thrown. With a status place, the file's status record
// is written there when the file starts ("running") and when it ends.
FileOutcome run_file(const StageCatalogue& catalogue, const RunRecord& record, StatusSink* gui,
                     const StageHooks& hooks = {}, const StatusPlace* status = nullptr);

}  // namespace qv
