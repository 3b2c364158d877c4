// Running a settings record without a window: validation, then the pipeline per file.
#pragma once

#include <string>
#include <vector>

#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// The checks that need no window; returns the failure lines (empty when valid).
// Throws Error when a key the checks read is missing. Adds "H5_file" for "qv_file".
std::vector<std::string> validation_problems(Settings& settings);

// Runs the checks and prints their lines as the headless run does ("Error with
// settings:" and the problems, or the validation error, then "Error with
// Validation of Settings"); true when the record may run.
bool record_is_valid(Settings& settings, StatusSink* gui);

// The one-file run after validation: the pipeline, then the completion line (or
// the failure's lines); returns the exit status.
int run_one_file(Settings& settings, StatusSink* gui);

// Validates and processes the record; returns the process exit status: 0 when
// every file went through with no failed stage, 1 when validation failed, a file
// could not be simulated or read, or any stage failed.
int run_headless(Settings& settings, StatusSink* gui = nullptr);

}  // namespace qv
