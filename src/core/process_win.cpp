#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <filesystem>

#include "core/error.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

ProcessResult start_failure(ProcessEnd end, DWORD err, std::string text = {}) {
    ProcessResult r;
    r.end = end;
    r.os_error = int(err);
    r.error = text.empty() ? platform::error_text(int(err)) : std::move(text);
    return r;
}

// A failure of CreateProcessW: a missing program or folder on its path counts as not found.
ProcessResult create_failure(DWORD err) {
    const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return start_failure(missing ? ProcessEnd::NotFound : ProcessEnd::StartFailed, err);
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

// The command line that gives the child exactly `argv` as its arguments.
std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += L' ';
        line += quote_arg(platform::widen(a));
    }
    return line;
}

// Handles opened for the start of one child, closed when it has started (or failed to).
struct OwnedHandles {
    std::vector<HANDLE> handles;
    ~OwnedHandles() {
        for (HANDLE h : handles) CloseHandle(h);
    }
};

// An inheritable handle for one standard stream of the child: nullptr when the caller
// has no such stream, INVALID_HANDLE_VALUE on failure (GetLastError tells why).
HANDLE child_stream(const StdStream& stream, DWORD std_id, bool writing, OwnedHandles& owned) {
    HANDLE source = nullptr;
    switch (stream.kind) {
        case StdStream::Kind::Null: {
            SECURITY_ATTRIBUTES sa{DWORD(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
            const HANDLE h = CreateFileW(L"NUL", writing ? GENERIC_WRITE : GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) owned.handles.push_back(h);
            return h;
        }
        case StdStream::Kind::File: {
            SECURITY_ATTRIBUTES sa{DWORD(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
            const HANDLE h = CreateFileW(std::filesystem::path(stream.path).wstring().c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) owned.handles.push_back(h);
            return h;
        }
        case StdStream::Kind::Inherit: source = GetStdHandle(std_id); break;
        case StdStream::Kind::Handle: source = reinterpret_cast<HANDLE>(stream.handle); break;
    }
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    owned.handles.push_back(copy);
    return copy;
}

// Sets or clears the rule that closing the job's last handle kills its processes.
void set_kill_on_close(HANDLE job, bool kill) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = kill ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// How the ended process ended.
ProcessResult end_of(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    ProcessResult r;
    r.end = ProcessEnd::Exited;
    r.code = int(code);
    return r;
}

// Reports that the system cannot wait for the child.
[[noreturn]] void wait_failed(const std::string& program, DWORD err) {
    throw Error("Cannot wait for " + program + ": " + platform::error_text(int(err)));
}

// The environment block CreateProcessW takes: NAME=value entries sorted by name
// without regard to case, each ended by a null, then one more null.
std::wstring environment_block(const Environment& environment) {
    std::vector<std::wstring> entries;
    for (const std::string& e : environment.entries()) entries.push_back(platform::widen(e));
    const auto upper = [](std::wstring text) {
        for (wchar_t& c : text) c = wchar_t(std::towupper(c));
        return text;
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        return upper(a.substr(0, a.find(L'=', 1))) < upper(b.substr(0, b.find(L'=', 1)));
    });
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A program named without a folder, found in the PATH of the child's own
// environment (with ".exe" added when the name has no extension); empty when
// it is not there, and the system's search is left to find it.
std::wstring search_in_path(const std::string& program, const Environment& environment) {
    const auto path = environment.get("PATH");
    if (!path) return {};
    const fs::path name(platform::widen(program));
    std::vector<fs::path> names{name};
    if (!name.has_extension()) names.insert(names.begin(), fs::path(name).replace_extension(L".exe"));
    const std::wstring dirs = platform::widen(*path);
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(L';', start);
        if (end == std::wstring::npos) end = dirs.size();
        const std::wstring dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        for (const fs::path& n : names) {
            std::error_code ec;
            const fs::path candidate = fs::path(dir) / n;
            if (fs::is_regular_file(candidate, ec)) return fs::absolute(candidate, ec).wstring();
        }
    }
    return {};
}

}  // namespace

Environment Environment::current() {
    Environment env;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return env;
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) env.entries_.push_back(platform::narrow(e));
    FreeEnvironmentStringsW(block);
    return env;
}

ChildProcess::ChildProcess(const SpawnOptions& options) {
    if (options.argv.empty() || options.argv[0].empty()) {
        result_ = start_failure(ProcessEnd::StartFailed, ERROR_INVALID_PARAMETER, "no program given");
        return;
    }
    program_ = options.argv[0];
    std::wstring folder;
    if (!options.working_folder.empty()) {
        folder = platform::widen(options.working_folder);
        std::error_code ec;
        if (!fs::is_directory(fs::path(folder), ec)) {
            result_ = start_failure(ProcessEnd::StartFailed, ERROR_DIRECTORY,
                                    "working folder " + options.working_folder + ": " +
                                        platform::error_text(int(ERROR_PATH_NOT_FOUND)));
            return;
        }
    }
    // A program named without a folder is searched for by the system (its own rules,
    // PATH among them); any other is taken from the caller's current folder.
    bool lookup = options.search_path && program_.find_first_of("\\/:") == std::string::npos;
    std::wstring application;
    std::wstring environment;
    if (options.environment) {
        environment = environment_block(*options.environment);
        // The system would search the caller's PATH, so the child's own is searched first.
        if (lookup) {
            application = search_in_path(program_, *options.environment);
            if (!application.empty()) lookup = false;
        }
    }
    if (!lookup && application.empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(fs::path(platform::widen(program_)), ec);
        application = ec ? platform::widen(program_) : absolute.wstring();
    }
    std::wstring line = command_line(options.argv);

    OwnedHandles owned;
    STARTUPINFOEXW si{};
    std::vector<HANDLE> inherited;
    std::vector<char> attribute_buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    const bool redirect = options.std_in.kind != StdStream::Kind::Inherit ||
                          options.std_out.kind != StdStream::Kind::Inherit ||
                          options.std_err.kind != StdStream::Kind::Inherit;
    if (redirect) {
        const HANDLE in = child_stream(options.std_in, STD_INPUT_HANDLE, false, owned);
        const HANDLE out = child_stream(options.std_out, STD_OUTPUT_HANDLE, true, owned);
        const bool same_file = options.std_err.kind == StdStream::Kind::File &&
                               options.std_out.kind == StdStream::Kind::File &&
                               options.std_err.path == options.std_out.path;
        const HANDLE err = same_file ? out : child_stream(options.std_err, STD_ERROR_HANDLE, true, owned);
        if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
            result_ = start_failure(ProcessEnd::StartFailed, GetLastError());
            return;
        }
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = err;
        // Only these three handles are passed on, not every inheritable handle of ours.
        for (HANDLE h : {in, out, err})
            if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
        if (!inherited.empty()) {
            SIZE_T size = 0;
            InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
            attribute_buffer.resize(size);
            attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
            if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
                result_ = start_failure(ProcessEnd::StartFailed, GetLastError());
                return;
            }
            if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                           inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
                const DWORD e = GetLastError();
                DeleteProcThreadAttributeList(attributes);
                result_ = start_failure(ProcessEnd::StartFailed, e);
                return;
            }
            si.lpAttributeList = attributes;
        }
    }

    // The job is the child's group: whatever the child starts belongs to it too, and
    // closing it (also when this process dies) kills what still runs in it.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        const DWORD e = GetLastError();
        if (attributes) DeleteProcThreadAttributeList(attributes);
        result_ = start_failure(ProcessEnd::StartFailed, e);
        return;
    }
    set_kill_on_close(job, true);

    DWORD flags = CREATE_SUSPENDED;
    if (options.environment) flags |= CREATE_UNICODE_ENVIRONMENT;
    if (options.no_window) flags |= CREATE_NO_WINDOW;
    if (attributes) flags |= EXTENDED_STARTUPINFO_PRESENT;
    si.StartupInfo.cb = DWORD(attributes ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW));
    PROCESS_INFORMATION pi{};
    const BOOL created = CreateProcessW(lookup ? nullptr : application.c_str(), line.data(), nullptr, nullptr,
                                        attributes ? TRUE : FALSE, flags,
                                        options.environment ? environment.data() : nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
    const DWORD create_error = created ? 0 : GetLastError();
    if (attributes) DeleteProcThreadAttributeList(attributes);
    if (!created) {
        CloseHandle(job);
        result_ = create_failure(create_error);
        return;
    }
    // Started suspended, so the child cannot start anything outside the job first.
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        const DWORD e = GetLastError();
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        CloseHandle(job);
        result_ = start_failure(ProcessEnd::StartFailed, e);
        return;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    pid_ = long(pi.dwProcessId);
    process_ = pi.hProcess;
    job_ = job;
}

ProcessResult ChildProcess::wait() {
    if (result_) return *result_;
    if (!process_) throw Error("No child process to wait for");
    if (WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE) != WAIT_OBJECT_0)
        wait_failed(program_, GetLastError());
    result_ = end_of(static_cast<HANDLE>(process_));
    return *result_;
}

std::optional<ProcessResult> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (result_) return result_;
    if (!process_) throw Error("No child process to wait for");
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        // Waits of at most a day at a time keep far deadlines clear of INFINITE.
        const DWORD ms = DWORD(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
        const DWORD state = WaitForSingleObject(static_cast<HANDLE>(process_), ms);
        if (state == WAIT_OBJECT_0) {
            result_ = end_of(static_cast<HANDLE>(process_));
            return result_;
        }
        if (state != WAIT_TIMEOUT) wait_failed(program_, GetLastError());
        if (steady_clock::now() >= deadline) return std::nullopt;
    }
}

void ChildProcess::kill_group() {
    if (job_) TerminateJobObject(static_cast<HANDLE>(job_), 1);
}

void ChildProcess::ask_to_end() {}

bool ChildProcess::has_ended() const {
    return !process_ || result_ || WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0;
}

void ChildProcess::release() {
    if (!process_) return;
    set_kill_on_close(static_cast<HANDLE>(job_), false);
    CloseHandle(static_cast<HANDLE>(process_));
    CloseHandle(static_cast<HANDLE>(job_));
    process_ = job_ = nullptr;
    pid_ = 0;
    result_.reset();
}

void ChildProcess::discard() noexcept {
    if (!process_) return;
    const HANDLE process = static_cast<HANDLE>(process_);
    const HANDLE job = static_cast<HANDLE>(job_);
    if (!result_ && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        TerminateJobObject(job, 1);
        WaitForSingleObject(process, INFINITE);
    } else {
        // The child ended by itself: what it left running is left alone, as on POSIX.
        set_kill_on_close(job, false);
    }
    CloseHandle(process);
    CloseHandle(job);
    process_ = job_ = nullptr;
    pid_ = 0;
}

// Each child's Job Object is closed with the program and so ends the child: nothing to do.
void kill_all_child_groups() noexcept {}
void end_children_with_program() {}

void ignore_file_size_signal() {}
// A worker's children sit in the worker's Job Object, which ends with it.
void set_group_observer(GroupObserver) noexcept {}
void adopt_group(long) noexcept {}
void forget_group(long) noexcept {}
void kill_adopted_group(long) noexcept {}

}  // namespace qv
