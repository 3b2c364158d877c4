/*
 * Implements the platform calls on the Windows API. Text crosses the interface as UTF-8: widen()
 * converts it for the wide-character calls and narrow() converts results back. Failures come back
 * as values, such as an enumerator with the system's text, an empty string or -1. The two calls
 * that tune the heap do nothing here.
 */
#include "core/platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <malloc.h>

namespace qv::platform {

namespace {
// Declared early for read_text_stream; the definition at the end belongs to the same unnamed
// namespace.
std::filesystem::path fs_path_of(const std::string& utf8);
}

// The first call only measures and the second fills the string. Lengths are passed explicitly, so
// no terminator is counted: the two bytes of "é" become one unit. Empty text returns early because
// the system call treats a length of 0 as an error.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    // Microsoft's localtime_s takes the result first, the reverse of the C standard's order.
    localtime_s(&tm, &t);
    return tm;
}

long process_id() { return long(GetCurrentProcessId()); }

// Windows keeps no count of ready threads at hand: every processor counts as free.
unsigned free_cores() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1;
}

// The Windows heap returns large blocks to the system by itself.
void keep_large_blocks_apart() {}

// The tuning behind this call is for glibc's allocator; the empty body lets callers do without a
// platform test.
void reuse_freed_blocks() {}

void release_free_memory() { _heapmin(); }

bool process_running(long pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    // Being denied access proves that the process exists; other errors count as not running.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle becomes signalled when the process ends, so a wait of zero that times out
    // means it still runs. Opening it is not proof enough: the process object outlives its process
    // while someone holds a handle.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

FileKind file_kind(const std::string& path, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(fs::path(widen(path)), ec);
    // Comes before the test of ec, which may be set for a missing file as well.
    if (st.type() == fs::file_type::not_found) return FileKind::Missing;
    if (ec) {
        if (error) *error = ec.message();
        return FileKind::LookupFailed;
    }
    switch (st.type()) {
        case fs::file_type::regular: return FileKind::Regular;
        case fs::file_type::directory: return FileKind::Folder;
        case fs::file_type::fifo: return FileKind::Pipe;
        case fs::file_type::socket: return FileKind::Socket;
        case fs::file_type::block:
        case fs::file_type::character: return FileKind::Device;
        default: return FileKind::Other;
    }
}

TextRead read_text_stream(const std::string& path, size_t limit) {
    TextRead out;
    std::ifstream in(fs_path_of(path), std::ios::binary);
    if (!in) {
        out.error = "cannot open the file";
        return out;
    }
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last, partly filled block sets the stream's fail state, yet its bytes count;
        // gcount() tells how many there are.
        const size_t k = size_t(in.gcount());
        if (k == 0) break;
        // Cannot wrap below zero, as the loop ends once more than `limit` bytes are held. With a
        // limit of 100000, the first block brings 65536 and leaves room for 34465; filling that
        // gives 100001, which marks the text as over the limit.
        const size_t room = limit + 1 - out.bytes.size();
        out.bytes.append(buffer, std::min(k, room));
        if (out.bytes.size() > limit) {
            out.over_limit = true;
            break;
        }
    }
    // Reaching the end also sets failbit, so only badbit is taken as a read error.
    if (in.bad()) out.error = "cannot read the file";
    return out;
}

std::string executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        // A path that does not fit is cut and n equals the buffer size, so only a smaller n is a
        // whole path. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < buffer.size()) return narrow(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string sibling_program(const std::string& name) {
    const std::string self = executable_path();
    if (self.empty()) return {};
    const std::filesystem::path sibling = std::filesystem::path(widen(self)).parent_path() / widen(name + ".exe");
    std::error_code ec;
    return std::filesystem::is_regular_file(sibling, ec) ? narrow(sibling.wstring()) : std::string();
}

int continue_as(const std::string& program, const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& a : argv) {
        std::wstring quoted = L"\"";
        for (const wchar_t c : widen(a)) {
            if (c == L'"') quoted += L'\\';
            quoted += c;
        }
        line += (line.empty() ? L"" : L" ") + quoted + L"\"";
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, hence the modifiable buffer. Inheriting
    // handles lets redirected input and output reach the new program.
    if (!CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Stays 1, a failure, if the exit status cannot be fetched.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

// FormatMessageW allocates the text itself and stores its address through the cast pointer, so the
// text is copied before LocalFree releases it. A code without a text gives "error 12345".
std::string error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = (n != 0 && buffer) ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // The system's texts end with a full stop and a line break.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return narrow(text);
}

FileAccessCheck check_read_write(const std::string& path) {
    const std::wstring wide = widen(path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before another system call can replace it.
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {FileAccess::Missing, {}};
        return {FileAccess::LookupFailed, error_text(int(err))};
    }
    // Sharing everything: only a program that holds the file without sharing it makes this fail.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // Opening a folder this way also fails with ERROR_ACCESS_DENIED, so a folder counts as
        // refused.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
            err == ERROR_WRITE_PROTECT)
            return {FileAccess::Refused, {}};
        return {FileAccess::OpenFailed, error_text(int(err))};
    }
    CloseHandle(h);
    return {FileAccess::ReadWrite, {}};
}

namespace {
// Goes through widen() because a path built from a narrow string would be read in the system's
// code page, not as UTF-8.
std::filesystem::path fs_path_of(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }
}  // namespace

}  // namespace qv::platform
