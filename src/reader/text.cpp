#include "reader/text.hpp"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define QV_HAVE_POSIX_IO 1
#endif

#include "core/error.hpp"
#include "core/platform.hpp"

namespace qv::reader {

namespace {

// The longest line a report may hold. SES writes lines of about 130 characters;
// anything far longer is not a report (a zero-filled or binary file), and
// refusing it early keeps the reading linear and its memory small.
constexpr size_t kMaxLineBytes = size_t(1) << 20;

[[noreturn]] void line_too_long(size_t line_number) {
    throw Error("Line " + std::to_string(line_number) +
                " of the report is longer than 1 MiB (1048576 bytes); the file is not an SES report");
}

// Adds the lines of `t` that end in a line feed, from `pos` on, to `lines`;
// returns where the unterminated rest begins. Throws when a line is too long.
size_t split_terminated(std::string_view t, size_t pos, std::vector<std::string_view>& lines) {
    while (pos < t.size()) {
        const void* nl = std::memchr(t.data() + pos, '\n', t.size() - pos);
        if (!nl) break;
        const size_t end = size_t(static_cast<const char*>(nl) - t.data()) + 1;
        if (end - pos > kMaxLineBytes) line_too_long(lines.size() + 1);
        lines.push_back(t.substr(pos, end - pos));
        pos = end;
    }
    return pos;
}

// Splits `t` into line views that keep their line feed.
void split_views(std::string_view t, std::vector<std::string_view>& lines) {
    lines.reserve(t.size() / 64 + 16);
    const size_t rest = split_terminated(t, 0, lines);
    if (rest < t.size()) {
        if (t.size() - rest > kMaxLineBytes) line_too_long(lines.size() + 1);
        lines.push_back(t.substr(rest));
    }
}

// Normalises line ends in place (CRLF and lone CR become LF); returns the new length.
size_t normalise_line_ends(char* t, size_t n) {
    const void* first = std::memchr(t, '\r', n);
    if (!first) return n;
    size_t w = size_t(static_cast<const char*>(first) - t);
    for (size_t r = w; r < n; ++r) {
        const char c = t[r];
        if (c == '\r') {
            t[w++] = '\n';
            if (r + 1 < n && t[r + 1] == '\n') ++r;
        } else {
            t[w++] = c;
        }
    }
    return w;
}

// Splits a text into line views while it arrives in pieces, so each piece is
// looked at while it is still in the cache. Every byte is looked at once, so
// the work stays linear however long the lines are, and a line longer than the
// bound stops the reading as soon as it has arrived. A carriage return anywhere
// stops the splitting: the whole text is then normalised and split at the end,
// while the pieces are still measured line by line (CR, LF and CRLF ending one).
struct ArrivingLines {
    std::vector<std::string_view>& lines;
    size_t done = 0;  // where the first line not yet split off begins
    bool cr = false;
    // With carriage returns: line ends met so far and whether the last byte was a CR.
    size_t ends = 0;
    bool after_cr = false;

    // The text now holds `to` bytes, of which those from `from` are new.
    void arrived(const char* t, size_t from, size_t to) {
        if (!cr && std::memchr(t + from, '\r', to - from)) {
            cr = true;
            ends = lines.size();
        }
        if (cr) {
            measure(t, from, to);
            return;
        }
        // The bytes before `from` hold no line feed after `done`: look at the new ones only.
        const void* nl = std::memchr(t + from, '\n', to - from);
        if (nl) {
            const size_t end = size_t(static_cast<const char*>(nl) - t) + 1;
            if (end - done > kMaxLineBytes) line_too_long(lines.size() + 1);
            lines.push_back(std::string_view(t + done, end - done));
            done = split_terminated(std::string_view(t, to), end, lines);
        }
        if (to - done > kMaxLineBytes) line_too_long(lines.size() + 1);
    }
    // Measures the lines of new bytes [from, to) when carriage returns are present.
    void measure(const char* t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const char c = t[i];
            if (c == '\n') {
                if (!after_cr) ++ends;
                done = i + 1;
                after_cr = false;
            } else if (c == '\r') {
                ++ends;
                done = i + 1;
                after_cr = true;
            } else {
                after_cr = false;
            }
            if (i + 1 - done > kMaxLineBytes) line_too_long(ends + 1);
        }
    }
    // The whole text, `n` bytes, has arrived; returns its length after normalising.
    size_t finish(char* t, size_t n) {
        if (cr) {
            lines.clear();
            n = normalise_line_ends(t, n);
            split_views(std::string_view(t, n), lines);
        } else if (done < n) {
            if (n - done > kMaxLineBytes) line_too_long(lines.size() + 1);
            lines.push_back(std::string_view(t + done, n - done));
        }
        return n;
    }
};

const char* const kChanged = "The report changed while it was read (is it still being written?)";

// Failure text for an open or read that failed with `err`.
std::string io_failure(const char* what, int err) {
    std::string why;
    switch (err) {
        case ENOENT: why = "no such file"; break;
        case EACCES:
        case EPERM: why = "permission denied"; break;
        case EISDIR: why = "it is a folder"; break;
        case ENOTDIR: why = "a folder on its path is not a folder"; break;
        case ELOOP: why = "too many symbolic links"; break;
        case EMFILE:
        case ENFILE: why = "too many open files"; break;
        case EIO: why = "input/output error"; break;
        default: why = std::generic_category().message(err);
    }
    return std::string(what) + ": " + why;
}

#ifdef QV_HAVE_POSIX_IO
// Refuses anything but a regular file, naming what it is instead.
void require_regular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw Error("The report is a folder, not a file");
    if (S_ISFIFO(st.st_mode)) throw Error("The report is not a regular file but a pipe (FIFO)");
    if (S_ISSOCK(st.st_mode)) throw Error("The report is not a regular file but a socket");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) throw Error("The report is not a regular file but a device");
    throw Error("The report is not a regular file");
}

// True when size and modification time agree.
bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

#ifdef MADV_HUGEPAGE
// A large report's buffer: whole huge pages of private anonymous memory, so
// reading the file in costs few page faults (nearly as fast as mapping the
// file itself, which a truncation by another program could turn into a fatal
// bus error). Its pages before a given byte can go back to the system while
// the rest is still read; they are unmapped, so a reader that looked back
// would fault instead of reading lost text unnoticed.
class PageBuffer {
public:
    static constexpr size_t kHuge = platform::kHugePageBytes;

    explicit PageBuffer(size_t n) : len_((n + kHuge - 1) / kHuge * kHuge) {
        void* p = ::mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, len_, MADV_HUGEPAGE);
        base_ = static_cast<char*>(p);
    }
    ~PageBuffer() {
        if (released_ < len_) ::munmap(base_ + released_, len_ - released_);
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    char* data() const { return base_; }
    void release_before(const char* at) {
        const size_t cut = std::min(size_t(at - base_) / kHuge * kHuge, len_);
        if (cut <= released_) return;
        ::munmap(base_ + released_, cut - released_);
        released_ = cut;
    }

private:
    char* base_ = nullptr;
    size_t len_;
    size_t released_ = 0;  // bytes given back from the start
};
#endif

// A buffer of `n` bytes for a whole report: its owner, its bytes, and its
// pages when it has pages of its own.
struct ReportBuffer {
    std::shared_ptr<const void> owner;
    char* data = nullptr;
#ifdef MADV_HUGEPAGE
    PageBuffer* pages = nullptr;
#endif
};

ReportBuffer new_buffer(size_t n) {
#ifdef MADV_HUGEPAGE
    if (n >= PageBuffer::kHuge) {
        auto pages = std::make_shared<PageBuffer>(n);
        return {pages, pages->data(), pages.get()};
    }
#endif
    std::shared_ptr<char> bytes(new char[n], std::default_delete<char[]>());
    return {bytes, bytes.get()};
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Lines read_lines(const std::string& path) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) throw Error(io_failure("Could not open the report", errno));
    require_regular(before);
    // Non-blocking, so that a FIFO put in the file's place since the check cannot stall the open.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) throw Error(io_failure("Could not open the report", errno));
    if (::fstat(f.fd, &before) != 0) throw Error(io_failure("Could not read the report", errno));
    require_regular(before);
    if (after_report_stat) after_report_stat(path);

    const size_t size = size_t(before.st_size);
    const ReportBuffer buffer = new_buffer(size + 1);  // one byte more shows a file that grew
    char* const buf = buffer.data;
    Lines out;
    out.lines.reserve(size / 64 + 16);
    ArrivingLines split{out.lines};
    constexpr size_t kPiece = size_t(256) << 10;  // read in pieces that stay in the cache for the split
    size_t got = 0;
    while (got <= size) {
        const ssize_t k = ::read(f.fd, buf + got, std::min(kPiece, size + 1 - got));
        if (k == 0) break;
        if (k < 0) {
            if (errno == EINTR) continue;
            throw Error(io_failure("Could not read the report", errno));
        }
        if (got + size_t(k) <= size) split.arrived(buf, got, got + size_t(k));
        got += size_t(k);
    }
    struct stat after {};
    if (got != size || ::fstat(f.fd, &after) != 0 || !same_state(before, after)) throw Error(kChanged);
    split.finish(buf, size);
    out.owner = buffer.owner;
#ifdef MADV_HUGEPAGE
    if (PageBuffer* pages = buffer.pages)
        out.release_pages_before = [pages](const char* at) { pages->release_before(at); };
#endif
    return out;
}
#else
}  // namespace

// Portable form of the above, without protection against a FIFO put in the file's place.
Lines read_lines(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) throw Error(io_failure("Could not open the report", ec.value()));
    if (fs::is_directory(st)) throw Error("The report is a folder, not a file");
    if (!fs::is_regular_file(st)) throw Error("The report is not a regular file");
    const auto time_before = fs::last_write_time(path, ec);
    const size_t size = size_t(fs::file_size(path, ec));
    if (ec) throw Error(io_failure("Could not read the report", ec.value()));
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw Error(io_failure("Could not open the report", errno));
    if (after_report_stat) after_report_stat(path);
    std::shared_ptr<char> buf(new char[size + 1], std::default_delete<char[]>());
    const size_t got = std::fread(buf.get(), 1, size + 1, f.get());
    if (std::ferror(f.get())) throw Error(io_failure("Could not read the report", errno));
    if (got != size || fs::file_size(path, ec) != size || fs::last_write_time(path, ec) != time_before)
        throw Error(kChanged);
    Lines out;
    ArrivingLines split{out.lines};
    split.cr = true;
    split.finish(buf.get(), size);
    out.owner = std::move(buf);
    return out;
}
#endif

Lines split_lines(std::string raw) {
    Lines out;
    if (raw.capacity() < 32) raw.reserve(32);  // keep the views valid when Lines moves (no short-string buffer)
    raw.resize(normalise_line_ends(raw.data(), raw.size()));
    out.text = std::move(raw);
    split_views(out.text, out.lines);
    return out;
}

std::string tag_with_file(std::string message, std::string_view file_name) {
    if (file_name.empty()) return message;
    message += " [";
    message += file_name;
    message += ']';
    return message;
}

}  // namespace qv::reader
