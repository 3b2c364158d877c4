// The stages of one file, their order and stop rules, and the hooks around them.
// Used by the one-file pipeline, the worker pool's workers, the benchmark and the
// job-array task alike.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// The stages in the order they run.
enum class Stage { Simulate, Read, Store, Visio, Excel, Route, Charts, Summary };

inline constexpr Stage ALL_STAGES[] = {Stage::Simulate, Stage::Read,  Stage::Store,  Stage::Visio,
                                       Stage::Excel,    Stage::Route, Stage::Charts, Stage::Summary};

// A short name for logs and status tables ("SES run", "reading", ...).
const char* stage_name(Stage stage);

// The functions each stage calls, replaceable for tests and for the workers
// (which run SES through the monitor's variant).
struct StageTable {
    std::function<bool(const std::string& exe, const std::string& input, StatusSink*)> run_ses;
    std::function<std::pair<DataMap, Metadata>(const std::string& file, StatusSink*, const std::string& conversion)>
        parse;
    std::function<std::pair<DataMap, Metadata>(const std::string& file)> read_store;
    std::function<bool(const DataMap&, const Metadata&, const Settings*, StatusSink*)> save_store;
    std::function<Outcome(Settings&, const DataMap&, const Metadata&, StatusSink*)> visio;
    std::function<Outcome(Settings&, const DataMap&, const Metadata&, StatusSink*)> excel;
    std::function<Outcome(Settings&, const DataMap&, const Metadata&, StatusSink*)> route;
    std::function<Outcome(Settings&, const DataMap&, const Metadata&, StatusSink*)> charts;
    std::function<Outcome(Settings&, StatusSink*)> summary;

    // The program's real stages.
    static StageTable real();
};

// Called around every stage that runs. `before` returning false stops the file
// there (a stop of the pool); it may also block (a pause).
struct StageHooks {
    std::function<bool(Stage)> before;
    std::function<void(Stage, const Outcome&)> after;
};

// How one file went: every stage's outcome, in stage order.
struct FileOutcome {
    std::vector<std::pair<Stage, Outcome>> stages;
    // The failure that ended the file early (SES could not be started, the
    // reading threw), for callers that pass it on.
    std::exception_ptr error;

    // No stage failed.
    bool ok() const;
    const Outcome& of(Stage stage) const;
    // The first failed stage's name and reason, or empty.
    std::string first_failure() const;
};

// Runs the stages the settings ask for on the first file of the record:
// a failed SES run or reading ends the file; a failed writer lets the next run.
// Every status line goes to the sink; nothing is thrown.
FileOutcome run_stages(const StageTable& table, Settings& settings, StatusSink* gui, const StageHooks& hooks = {});

}  // namespace qv
