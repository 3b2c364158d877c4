// Running the SES executable on an input file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/status.hpp"

namespace qv {

// How one SES run ended.
struct SesResult {
    bool ok = false;
    // "exit 16", "signal 9", "not found" or "could not be started: ..."; empty when ok.
    std::string how;
    // The log that holds what SES printed.
    std::string log;
    // SES's exit status when it ended by itself; nothing otherwise.
    std::optional<int> exit_status;
};

// The log of SES's own output for an input file: "<input stem>.ses.log" beside it.
std::string ses_log_path(const std::string& input);

// Runs SES as `exe input` in the input file's folder, in a process group of its
// own and without a time limit, its output in the input's SES log. Failures are
// reported through `report` (as run_SES and run_SES_monitor word them); a start
// that fails in another way throws Error unless `monitor`.
SesResult run_ses_logged(const std::string& ses_exe_path, const std::string& ses_input_file_path, bool monitor,
                         const std::function<void(const std::string&)>& report);

// Runs SES as `exe input` in the input file's folder, in a process group of its own and
// without a time limit; true when it exits with 0 or 100.
bool run_SES(const std::string& ses_exe_path, const std::string& ses_input_file_path, StatusSink* gui = nullptr);

// The worker pool's variant: no console window of its own, messages to the diagnostic
// log, and a failure to start counts as unsuccessful instead of propagating.
bool run_SES_monitor(const std::string& ses_exe_path, const std::string& ses_input_file_path);

// Path of the output file that SES writes for an input file (.PRN for SES41.exe, else .OUT).
std::string output_from_input(const std::string& file_path_string, const std::string& path_exe);

}  // namespace qv
