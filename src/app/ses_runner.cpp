#include "app/ses_runner.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace qv {

namespace fs = std::filesystem;

namespace {

struct ChildResult {
    bool not_found = false;
    std::string os_error;  // when not_found
    int status = 0;        // exit status, or minus the signal number
};

#ifdef _WIN32
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// Quotes one command-line item by the rules of the C runtime's argument parser.
std::wstring quote_arg(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes + 1, L'\\');  // double the run before a quote, then escape it
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    out += L'"';
    return out;
}

ChildResult start_and_wait(const std::string& exe, const std::string& input, const std::string& folder,
                           bool no_window) {
    ChildResult res;
    std::wstring cmd = quote_arg(widen(exe)) + L" " + quote_arg(widen(input));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const std::wstring wexe = widen(exe), wdir = widen(folder);
    if (!CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        no_window ? CREATE_NO_WINDOW : 0, nullptr, wdir.c_str(), &si, &pi)) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
            res.not_found = true;
            res.os_error = "[WinError " + std::to_string(err) + "] The system cannot find the file specified";
            return res;
        }
        throw Error("Cannot start " + exe + ": error " + std::to_string(err));
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    res.status = int(code);
    return res;
}
#else
ChildResult start_and_wait(const std::string& exe, const std::string& input, const std::string& folder, bool) {
    ChildResult res;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(input.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT) {
        res.not_found = true;
        res.os_error = "[Errno " + std::to_string(rc) + "] " + std::strerror(rc) + ": '" + exe + "'";
        return res;
    }
    if (rc != 0) throw Error("Cannot start " + exe + ": " + std::strerror(rc));
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw Error("Cannot wait for " + exe + ": " + std::strerror(errno));
    }
    res.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    return res;
}
#endif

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
    const ChildResult res = start_and_wait(exe.string(), input.string(), folder, no_window);
    if (res.not_found) {
        report(not_found + res.os_error);
        return false;
    }
    if (res.status == 0 || res.status == 100) return true;
    const std::string how = res.status < 0 ? "died with signal " + std::to_string(-res.status)
                                           : "returned non-zero exit status " + std::to_string(res.status);
    report("SES Simulation failed.Returned " + std::to_string(res.status) + "\nCommand '" + exe.string() + " " +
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
