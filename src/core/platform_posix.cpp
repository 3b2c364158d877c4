#include "core/platform.hpp"

#include <algorithm>
#include <filesystem>

#include <signal.h>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace qv::platform {

std::tm local_time(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

long process_id() { return long(::getpid()); }

namespace {

// Processors this process may run on: those it is bound to (a batch system's
// allocation, taskset), else those online.
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

}  // namespace

unsigned free_cores() {
    const unsigned cores = usable_cores();
    // The fourth field of /proc/loadavg counts the threads that are running or
    // ready to run now ("3/412"), this one included.
    unsigned runnable = 1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double a, b, c;
        unsigned running = 0, total = 0;
        if (std::fscanf(f, "%lf %lf %lf %u/%u", &a, &b, &c, &running, &total) == 5 && running > 0) runnable = running;
        std::fclose(f);
    }
    const unsigned others = runnable - 1;
    return others >= cores ? 1 : std::max(1u, cores - others);
}

void keep_large_blocks_apart() {
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising it after each large
    // block freed, which moves later large blocks into the heap for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

namespace {
// The block that holds the heap below its first huge page, kept for the run
// (volatile: the compiler would otherwise leave out a block never used).
void* volatile g_below_huge_pages = nullptr;
}  // namespace

void reuse_freed_blocks() {
#if defined(__GLIBC__)
    // A fixed threshold: glibc would otherwise move it to each large block
    // freed, and the blocks of a report's size then go to the heap for good.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
#if defined(MADV_HUGEPAGE)
    // The heap grows at once by a stretch of address space that is kept for
    // the whole run and asked for in huge pages: a run touches its heap page
    // after page, and one fault for 2 MiB costs less than a tenth of 512
    // faults for 4 KiB. Pages are only used when touched, so the stretch
    // costs memory only as the heap fills it; whole huge pages are resident
    // once touched, so blocks reserved far beyond their use belong elsewhere.
    constexpr size_t kStretch = size_t(64) << 20;
    constexpr size_t kHuge = kHugePageBytes;
    mallopt(M_TOP_PAD, int(kStretch));
    mallopt(M_TRIM_THRESHOLD, int(2 * kStretch));  // the stretch is never given back part by part
    // A block just larger than the heap's free top, taken from the heap,
    // makes it grow; the block starts where the free top started.
    char* const old_end = static_cast<char*>(::sbrk(0));
    const size_t ask = mallinfo2().keepcost + 64;
    mallopt(M_MMAP_MAX, 0);
    char* const grow = static_cast<char*>(std::malloc(ask));
    mallopt(M_MMAP_MAX, 65536);  // glibc's default
    char* const end = static_cast<char*>(::sbrk(0));
    if (!grow || end == reinterpret_cast<char*>(-1) || end <= old_end) {
        std::free(grow);
        return;
    }
    // Huge pages from the first boundary past the new free top's header:
    // nothing may touch that memory before it is asked for in huge pages, or
    // its first 2 MiB get a table of small pages for good.
    const uintptr_t header_end = reinterpret_cast<uintptr_t>(grow) + ask + 32;
    char* const from = reinterpret_cast<char*>((header_end + kHuge - 1) / kHuge * kHuge);
    if (end <= from) {
        std::free(grow);
        return;
    }
    ::madvise(from, size_t(end - from), MADV_HUGEPAGE);
    const size_t below = size_t(from - grow) - 8;
    std::free(grow);
    // The heap below the first huge page would be used first, page by small
    // page: a block kept for the whole run takes it up (address space only,
    // never touched), so the run's blocks start at the huge pages. Its size
    // makes the block end where they begin (a chunk is its size plus 8 bytes,
    // rounded up to 16).
    g_below_huge_pages = std::malloc(below);
#endif
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool process_running(long pid) {
    if (pid <= 0) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

FileKind file_kind(const std::string& path, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return FileKind::Missing;
        if (error) *error = error_text(err);
        return FileKind::LookupFailed;
    }
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    if (S_ISFIFO(st.st_mode)) return FileKind::Pipe;
    if (S_ISSOCK(st.st_mode)) return FileKind::Socket;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::Device;
    return FileKind::Other;
}

TextRead read_text_stream(const std::string& path, size_t limit) {
    TextRead out;
    // Opened without waiting for a writer, then read waiting for data: a pipe
    // whose writer is there (a shell's "<(...)") is read to its end, a named
    // pipe without one reads as empty.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.error = error_text(errno);
        return out;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    char buffer[65536];
    for (;;) {
        const ssize_t k = ::read(fd, buffer, sizeof buffer);
        if (k == 0) break;
        if (k < 0) {
            if (errno == EINTR) continue;
            out.error = error_text(errno);
            break;
        }
        const size_t room = limit + 1 - out.bytes.size();
        out.bytes.append(buffer, std::min(size_t(k), room));
        if (out.bytes.size() > limit) {
            out.over_limit = true;
            break;
        }
    }
    ::close(fd);
    return out;
}

std::string executable_path() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string sibling_program(const std::string& name) {
    const std::string self = executable_path();
    if (self.empty()) return {};
    const std::filesystem::path sibling = std::filesystem::path(self).parent_path() / name;
    return ::access(sibling.c_str(), X_OK) == 0 ? sibling.string() : std::string();
}

int continue_as(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    return -1;
}

std::string error_text(int code) { return std::strerror(code); }

namespace {

bool permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY; }

}  // namespace

FileAccessCheck check_read_write(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return {FileAccess::Missing, {}};
        return {FileAccess::LookupFailed, error_text(err)};
    }
    // A file without any write permission counts as refused, even for a superuser.
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return {FileAccess::Refused, {}};
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (permission_error(err)) return {FileAccess::Refused, {}};
        return {FileAccess::OpenFailed, error_text(err)};
    }
    ::close(fd);
    return {FileAccess::ReadWrite, {}};
}

}  // namespace qv::platform
