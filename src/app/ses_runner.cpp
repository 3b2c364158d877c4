#include "app/ses_runner.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/process.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The system's words for a program that could not be found.
std::string not_found_text(const ProcessResult& res, const std::string& exe) {
#ifdef _WIN32
    (void)exe;
    return "[WinError " + std::to_string(res.os_error) + "] The system cannot find the file specified";
#else
    return "[Errno " + std::to_string(res.os_error) + "] " + res.error + ": '" + exe + "'";
#endif
}

// Starts SES on the input file in its folder and waits, without a time limit, for its end.
ProcessResult start_and_wait(const std::string& exe, const std::string& input, const std::string& folder,
                             bool no_window) {
    SpawnOptions options;
    options.argv = {exe, input};
    options.working_folder = folder;
    options.no_window = no_window;
#ifndef _WIN32
    // In a process group of its own the child would be stopped as soon as it read
    // the terminal, so it reads nothing.
    options.std_in = StdStream::null();
#endif
    ChildProcess ses(options);
    return ses.wait();
}

// Runs SES and reports through `report`; true on exit status 0 or 100.
template <class Report>
bool run_ses_with(const std::string& ses_exe_path, const std::string& ses_input_file_path, bool no_window,
                  Report&& report) {
    // The child runs in the input file's folder, so both paths are made absolute first.
    const fs::path input = fs::absolute(ses_input_file_path);
    const fs::path exe = ses_exe_path.empty() ? fs::path() : fs::absolute(ses_exe_path);
    const std::string folder = input.parent_path().string();
    const std::string not_found = "Process failed because the executable could not be found.\n";
    if (exe.empty() || !fs::exists(exe)) {
        report(not_found + "[Errno 2] No such file or directory: '" + (exe.empty() ? ses_exe_path : exe.string()) + "'");
        return false;
    }
    const ProcessResult res = start_and_wait(exe.string(), input.string(), folder, no_window);
    if (res.end == ProcessEnd::NotFound) {
        report(not_found + not_found_text(res, exe.string()));
        return false;
    }
    if (!res.started()) throw Error("Cannot start " + exe.string() + ": " + res.error);
    // The exit status, or minus the signal that ended it.
    const int status = res.end == ProcessEnd::Signalled ? -res.code : res.code;
    if (res.end == ProcessEnd::Exited && (status == 0 || status == 100)) return true;
    const std::string how = status < 0 ? "died with signal " + std::to_string(-status)
                                       : "returned non-zero exit status " + std::to_string(status);
    report("SES Simulation failed.Returned " + std::to_string(status) + "\nCommand '" + exe.string() + " " +
           input.string() + "' " + how + ".");
    return false;
}

}  // namespace

bool run_SES(const std::string& ses_exe_path, const std::string& ses_input_file_path, StatusSink* gui) {
    return run_ses_with(ses_exe_path, ses_input_file_path, false, [&](const std::string& line) { run_msg(gui, line); });
}

bool run_SES_monitor(const std::string& ses_exe_path, const std::string& ses_input_file_path) {
    try {
        return run_ses_with(ses_exe_path, ses_input_file_path, true, [](const std::string& line) { log::error(line); });
    } catch (const std::exception& e) {
        log::error(std::string("SES Simulation could not be started: ") + e.what());
        return false;
    }
}

std::string output_from_input(const std::string& file_path_string, const std::string& path_exe) {
    try {
        if (file_path_string.empty()) throw Error("empty input path");
        std::string exe_lower = path_exe;
        std::transform(exe_lower.begin(), exe_lower.end(), exe_lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const std::string ext = exe_lower.find("ses41.exe") != std::string::npos ? ".PRN" : ".OUT";
        fs::path p(file_path_string);
        if (!p.has_filename()) throw Error("no file name");
        p.replace_extension(ext);
        return p.string();
    } catch (const std::exception&) {
        log::error("Error in 'output_from_input' when converting file strings");
        return file_path_string;
    }
}

}  // namespace qv
