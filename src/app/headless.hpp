// Running a record: the checks of a record started from the command line, the
// dispatch every mode shares (one file, analyses on stores, benchmark, batch),
// and the run without a window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/file_run.hpp"
#include "app/record_reading.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// How a run over the record's files goes.
enum class RunShape { Benchmark, OneFile, StoreAnalyses, Batch };

// The shape of a run: the benchmark when asked, one file through the pipeline,
// several stores with analyses only straight to the analyses (only when
// `analyses_here`; a window that hands every run of several files to the
// monitor passes false), else a batch of the pool.
RunShape run_shape(const RunRecord& record, bool analyses_here = true);

// The checks of a record started from the command line, with their lines
// ("Error with settings:" and the problems, or "Error with Validation: " and
// what is missing), then "Error with Validation of Settings"; true when it may run.
bool record_is_valid(const RecordReading& reading, StatusSink* gui);

// Who started a run: the completion line of a one-file run is the window's own.
enum class Starter { StartScreen, CommandLine };

// What a run here calls, replaceable for tests.
struct HereFunctions {
    std::function<FileOutcome(const RunRecord&, StatusSink*)> single_sim;
    std::function<Outcome(const RunRecord&, StatusSink*)> benchmark;
    StageCatalogue catalogue;

    static HereFunctions real();
};

// Runs what needs no batch, here: one file through the pipeline, then the
// completion line (or the failure's lines); the analyses on the listed stores;
// or the benchmark. Returns the exit status: 0 when nothing failed, else 1.
int run_here(const RunRecord& record, RunShape shape, Starter starter, StatusSink* gui,
             const HereFunctions& functions = HereFunctions::real());

// Checks and processes the record without a window; returns the process exit
// status: 0 when every file went through with no failed stage, 1 when the
// checks or any stage or analysis failed.
int run_headless(const RecordReading& reading, StatusSink* gui = nullptr);

}  // namespace qv
