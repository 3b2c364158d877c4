// Running the SES executable on an input file.
#pragma once

#include <string>

#include "core/status.hpp"

namespace qv {

// Runs SES as `exe input` in the input file's folder, in a process group of its own and
// without a time limit; true when it exits with 0 or 100.
bool run_SES(const std::string& ses_exe_path, const std::string& ses_input_file_path, StatusSink* gui = nullptr);

// The worker pool's variant: no console window of its own, messages to the diagnostic
// log, and a failure to start counts as unsuccessful instead of propagating.
bool run_SES_monitor(const std::string& ses_exe_path, const std::string& ses_input_file_path);

// Path of the output file that SES writes for an input file (.PRN for SES41.exe, else .OUT).
std::string output_from_input(const std::string& file_path_string, const std::string& path_exe);

}  // namespace qv
