#include "app/ses_runner.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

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

// A stop of the whole job (a cancelled cluster task, a stopped pool) reaches
// SES and this process at nearly the same moment, SES often first. After SES
// has ended by a stop signal, this process waits this long for its own stop,
// which then ends it as stopped instead of recording a failed SES run.
constexpr std::chrono::milliseconds kOwnStopGrace{1000};

bool is_stop_signal(int sig) {
#ifdef _WIN32
    (void)sig;
    return false;
#else
    return sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
#endif
}

// Starts SES on the input file in its folder, its output in `log`, and waits,
// without a time limit, for its end.
ProcessResult start_and_wait(const std::string& exe, const std::string& input, const std::string& folder,
                             bool no_window, const std::string& log) {
    SpawnOptions options;
    options.argv = {exe, input};
    options.working_folder = folder;
    options.no_window = no_window;
    options.std_out = StdStream::to_file(log);
    options.std_err = StdStream::to_file(log);
#ifndef _WIN32
    // SES never outlives the process that waits for it, even one killed outright.
    options.end_with_parent = SIGKILL;
    // In a process group of its own the child would be stopped as soon as it read
    // the terminal, so it reads nothing.
    options.std_in = StdStream::null();
#endif
    ChildProcess ses(options);
    return ses.wait();
}

// Runs SES and reports through `report`.
SesResult run_ses_with(const std::string& ses_exe_path, const std::string& ses_input_file_path, bool no_window,
                       const std::function<void(const std::string&)>& report) {
    // The child runs in the input file's folder, so both paths are made absolute first.
    const fs::path input = fs::absolute(ses_input_file_path);
    const fs::path exe = ses_exe_path.empty() ? fs::path() : fs::absolute(ses_exe_path);
    const std::string folder = input.parent_path().string();
    const std::string not_found = "Process failed because the executable could not be found.\n";
    SesResult result;
    result.log = ses_log_path(input.string());
    if (exe.empty() || !fs::exists(exe)) {
        report(not_found + "[Errno 2] No such file or directory: '" + (exe.empty() ? ses_exe_path : exe.string()) + "'");
        result.how = "not found: " + (exe.empty() ? std::string("no executable given") : exe.string());
        return result;
    }
    const ProcessResult res = start_and_wait(exe.string(), input.string(), folder, no_window, result.log);
    if (res.end == ProcessEnd::NotFound) {
        report(not_found + not_found_text(res, exe.string()));
        result.how = "not found: " + exe.string();
        return result;
    }
    if (!res.started()) throw Error("Cannot start " + exe.string() + ": " + res.error);
    if (res.end == ProcessEnd::Signalled && is_stop_signal(res.code)) std::this_thread::sleep_for(kOwnStopGrace);
    // The exit status, or minus the signal that ended it.
    const int status = res.end == ProcessEnd::Signalled ? -res.code : res.code;
    if (res.end == ProcessEnd::Exited) result.exit_status = status;
    if (res.end == ProcessEnd::Exited && (status == 0 || status == 100)) {
        result.ok = true;
        return result;
    }
    const std::string how = status < 0 ? "died with signal " + std::to_string(-status)
                                       : "returned non-zero exit status " + std::to_string(status);
    report("SES Simulation failed.Returned " + std::to_string(status) + "\nCommand '" + exe.string() + " " +
           input.string() + "' " + how + ".");
    result.how = status < 0 ? "signal " + std::to_string(-status) : "exit " + std::to_string(status);
    return result;
}

}  // namespace

std::string ses_log_path(const std::string& input) {
    const fs::path p(input);
    return (p.parent_path() / (p.stem().string() + ".ses.log")).string();
}

SesResult run_ses_logged(const std::string& ses_exe_path, const std::string& ses_input_file_path, bool monitor,
                         const std::function<void(const std::string&)>& report) {
    if (!monitor) return run_ses_with(ses_exe_path, ses_input_file_path, false, report);
    try {
        return run_ses_with(ses_exe_path, ses_input_file_path, true, report);
    } catch (const std::exception& e) {
        log::error(std::string("SES Simulation could not be started: ") + e.what());
        SesResult failed;
        failed.how = std::string("could not be started: ") + e.what();
        failed.log = ses_log_path(fs::absolute(ses_input_file_path).string());
        return failed;
    }
}

bool run_SES(const std::string& ses_exe_path, const std::string& ses_input_file_path, StatusSink* gui) {
    return run_ses_logged(ses_exe_path, ses_input_file_path, false, [&](const std::string& line) { run_msg(gui, line); })
        .ok;
}

bool run_SES_monitor(const std::string& ses_exe_path, const std::string& ses_input_file_path) {
    return run_ses_logged(ses_exe_path, ses_input_file_path, true, [](const std::string& line) { log::error(line); }).ok;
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
