#include "core/temporaries.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/platform.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

namespace qv {

namespace {

namespace fs = std::filesystem;

// A fixed table, so that a signal handler can walk it without allocating.
constexpr size_t kSlots = 256;
constexpr size_t kPathBytes = 4096;
enum : int { Free = 0, Filling = 1, File = 2, Folder = 3 };

// States and paths apart and both zero from the start (no initialiser runs):
// a path's page is touched only when a slot is used, and walking the states
// reads one page, not a megabyte.
constinit std::array<std::atomic<int>, kSlots> states{};
constinit char paths[kSlots][kPathBytes]{};

#ifndef _WIN32
#if defined(__linux__)
struct LinuxDirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Removes `name` under the folder `parent` with everything in it, with system
// calls only (no allocation), to a depth of a dozen folders.
void remove_tree(int parent, const char* name, int depth) noexcept {
    if (::unlinkat(parent, name, 0) == 0) return;
    if (depth < 12) {
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            // Two passes: entries removed while reading may hide a few from the first.
            for (int pass = 0; pass < 2; ++pass) {
                ::lseek(fd, 0, SEEK_SET);
                alignas(8) char buffer[2048];
                for (;;) {
                    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
                    if (n <= 0) break;
                    for (long offset = 0; offset < n;) {
                        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
                        offset += entry->d_reclen;
                        const char* child = entry->d_name;
                        if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) continue;
                        remove_tree(fd, child, depth + 1);
                    }
                }
            }
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}
#else
void remove_tree(int parent, const char* name, int) noexcept {
    if (::unlinkat(parent, name, 0) != 0) ::unlinkat(parent, name, AT_REMOVEDIR);
}
#endif
#endif

// Digits from `pos`; the value and where they end, or nothing when there are none.
std::optional<std::pair<long, size_t>> digits_at(std::string_view s, size_t pos) {
    long value = 0;
    const auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), value);
    if (ec != std::errc() || end == s.data() + pos || s[pos] == '-' || s[pos] == '+') return std::nullopt;
    return std::make_pair(value, size_t(end - s.data()));
}

}  // namespace

int note_temporary(const std::string& path, bool folder) noexcept {
    if (path.empty() || path.size() >= kPathBytes) return -1;
    for (size_t i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!states[i].compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(paths[i], path.c_str(), path.size() + 1);
        states[i].store(folder ? Folder : File);
        return int(i);
    }
    return -1;
}

void forget_temporary(int ticket) noexcept {
    if (ticket >= 0 && size_t(ticket) < kSlots) states[size_t(ticket)].store(Free);
}

void remove_noted_temporaries() noexcept {
#ifndef _WIN32
    for (size_t i = 0; i < kSlots; ++i) {
        const int state = states[i].load();
        if (state == File) {
            ::unlink(paths[i]);
        } else if (state == Folder) {
            remove_tree(AT_FDCWD, paths[i], 0);
        }
    }
#endif
}

std::optional<long> temporary_owner(std::string_view name) {
    // ".NAME.tmp-PID-N"
    if (name.size() > 1 && name[0] == '.') {
        const size_t at = name.rfind(".tmp-");
        if (at != std::string_view::npos && at > 0) {
            const auto pid = digits_at(name, at + 5);
            if (pid && pid->second < name.size() && name[pid->second] == '-') {
                const auto n = digits_at(name, pid->second + 1);
                if (n && n->second == name.size() && pid->first > 0) return pid->first;
            }
        }
    }
    // "qv-export-PID-XXXXXX"
    constexpr std::string_view kExport = "qv-export-";
    if (name.substr(0, kExport.size()) == kExport) {
        const auto pid = digits_at(name, kExport.size());
        if (pid && pid->first > 0 && pid->second + 7 == name.size() && name[pid->second] == '-') return pid->first;
    }
    return std::nullopt;
}

int remove_stale_temporaries(const std::string& folder) {
    const long self = platform::process_id();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<long> owner = temporary_owner(it->path().filename().string());
        if (!owner || *owner == self || platform::process_running(*owner)) continue;
        std::error_code age;
        const auto written = fs::last_write_time(it->path(), age);
        if (age || fs::file_time_type::clock::now() - written < STALE_TEMPORARY_AGE) continue;
        std::error_code rm;
        if (fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
    }
    return removed;
}

}  // namespace qv
