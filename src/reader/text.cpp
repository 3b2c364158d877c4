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

// Views of lines left behind are dropped once there are this many of them.
constexpr size_t kDropLines = size_t(1) << 15;

[[noreturn]] void line_too_long(size_t line_number) {
    throw Error("Line " + std::to_string(line_number) +
                " of the report is longer than 1 MiB (1048576 bytes); the file is not an SES report");
}

// Adds the lines of `t` that end in a line feed, from `pos` on, to `lines`
// (which follow `front` lines given back); returns where the unterminated rest
// begins. Throws when a line is too long.
size_t split_terminated(std::string_view t, size_t pos, std::vector<std::string_view>& lines, size_t front = 0) {
    while (pos < t.size()) {
        const void* nl = std::memchr(t.data() + pos, '\n', t.size() - pos);
        if (!nl) break;
        const size_t end = size_t(static_cast<const char*>(nl) - t.data()) + 1;
        if (end - pos > kMaxLineBytes) line_too_long(front + lines.size() + 1);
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

// A report file read piece by piece. Each piece is normalised in place (CRLF
// and lone CR become LF, so the text only moves down, never over bytes still
// to be looked at) and split into lines while it is still in the cache. Every
// byte is looked at once, so the work stays linear however long the lines are,
// and a line longer than the bound stops the reading as soon as it has arrived.
class LineSource {
public:
    LineSource(const std::string& path, size_t piece) : piece_(std::max<size_t>(piece, 1)) {
        if (::stat(path.c_str(), &before_) != 0) throw Error(io_failure("Could not open the report", errno));
        require_regular(before_);
        // Non-blocking, so that a FIFO put in the file's place since the check cannot stall the open.
        fd_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_.fd < 0) throw Error(io_failure("Could not open the report", errno));
        if (::fstat(fd_.fd, &before_) != 0) throw Error(io_failure("Could not read the report", errno));
        require_regular(before_);
        if (after_report_stat) after_report_stat(path);
        size_ = size_t(before_.st_size);
        buffer_ = new_buffer(size_ + 1);  // one byte more shows a file that grew
        buf_ = buffer_.data;
    }

    const ReportBuffer& buffer() const { return buffer_; }
    size_t size() const { return size_; }
    bool ended() const { return ended_; }

    // Reads and splits the next piece into `lines` (which follow `front` lines
    // given back); at the end of the file, checks that the file did not change
    // and adds its last line when unterminated.
    void read_piece(std::vector<std::string_view>& lines, size_t front) {
        ssize_t k;
        do k = ::read(fd_.fd, buf_ + got_, std::min(piece_, size_ + 1 - got_));
        while (k < 0 && errno == EINTR);
        if (k < 0) throw Error(io_failure("Could not read the report", errno));
        if (k == 0) return finish(lines, front);
        got_ += size_t(k);
        if (got_ > size_) throw Error(kChanged);
        const size_t from = length_;
        append(buf_ + got_ - size_t(k), size_t(k));
        // The bytes before `from` hold no line feed after `done_`: look at the new ones only.
        const void* nl = std::memchr(buf_ + from, '\n', length_ - from);
        if (nl) {
            const size_t end = size_t(static_cast<const char*>(nl) - buf_) + 1;
            if (end - done_ > kMaxLineBytes) line_too_long(front + lines.size() + 1);
            lines.push_back(std::string_view(buf_ + done_, end - done_));
            done_ = split_terminated(std::string_view(buf_, length_), end, lines, front);
        }
        if (length_ - done_ > kMaxLineBytes) line_too_long(front + lines.size() + 1);
    }

    // The file is no longer the one being read.
    bool changed() const {
        struct stat now {};
        return ::fstat(fd_.fd, &now) != 0 || !same_state(before_, now);
    }

    // Whether the file holds `phrase`, read again from its start in pieces.
    bool file_holds(std::string_view phrase) const {
        constexpr size_t kWindow = size_t(256) << 10;
        std::string window(kWindow + phrase.size(), '\0');
        size_t kept = 0;  // bytes of the last piece kept in front: a phrase may cross a boundary
        for (off_t at = 0;;) {
            const ssize_t k = ::pread(fd_.fd, window.data() + kept, kWindow, at);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) throw Error(io_failure("Could not read the report", errno));
            if (k == 0) return false;
            const std::string_view seen(window.data(), kept + size_t(k));
            if (seen.find(phrase) != std::string_view::npos) return true;
            kept = std::min(seen.size(), phrase.size() - 1);
            std::memmove(window.data(), seen.data() + seen.size() - kept, kept);
            at += k;
        }
    }

private:
    // Appends `n` raw bytes, just read at `p`, to the normalised text.
    void append(const char* p, size_t n) {
        if (!cr_ && !std::memchr(p, '\r', n)) {
            length_ += n;  // nothing moved so far: the bytes are in place
            return;
        }
        cr_ = true;
        size_t r = 0;
        while (r < n) {
            if (after_cr_) {
                after_cr_ = false;
                if (p[r] == '\n') {
                    ++r;
                    continue;
                }
            }
            const void* cr = std::memchr(p + r, '\r', n - r);
            const size_t stop = cr ? size_t(static_cast<const char*>(cr) - p) : n;
            std::memmove(buf_ + length_, p + r, stop - r);
            length_ += stop - r;
            r = stop;
            if (cr) {
                buf_[length_++] = '\n';
                ++r;
                after_cr_ = true;
            }
        }
    }

    void finish(std::vector<std::string_view>& lines, size_t front) {
        if (got_ != size_ || changed()) throw Error(kChanged);
        if (done_ < length_) {
            if (length_ - done_ > kMaxLineBytes) line_too_long(front + lines.size() + 1);
            lines.push_back(std::string_view(buf_ + done_, length_ - done_));
        }
        ended_ = true;
    }

    Fd fd_{-1};
    struct stat before_ {};
    size_t piece_;
    size_t size_ = 0;
    ReportBuffer buffer_;
    char* buf_ = nullptr;
    size_t got_ = 0;     // raw bytes read
    size_t length_ = 0;  // bytes of normalised text
    size_t done_ = 0;    // where the first line not yet split off begins
    bool cr_ = false;    // a carriage return was met: the text is moved down as it is normalised
    bool after_cr_ = false;
    bool ended_ = false;
};

Lines open_lines(const std::string& path, size_t piece_bytes) {
    Lines out;
    out.source_ = std::make_unique<LineSource>(path, piece_bytes);
    const ReportBuffer& buffer = out.source_->buffer();
    out.owner = buffer.owner;
    // The views of the lines left behind are dropped now and then, so their
    // vector stays small whatever the report's length.
    out.views_.reserve(std::min(out.source_->size() / 64 + 16, kDropLines * 2));
#ifdef MADV_HUGEPAGE
    if (PageBuffer* pages = buffer.pages)
        out.release_pages_before = [pages](const char* at) { pages->release_before(at); };
#endif
    return out;
}

Lines read_lines(const std::string& path) {
    Lines out = open_lines(path);
    out.read_all();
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
    out.whole_ = std::string_view(buf.get(), normalise_line_ends(buf.get(), size));
    split_views(out.whole_, out.views_);
    out.owner = std::move(buf);
    return out;
}

// The whole file is read at once here.
class LineSource {
public:
    bool ended() const { return true; }
    void read_piece(std::vector<std::string_view>&, size_t) {}
    bool changed() const { return false; }
    bool file_holds(std::string_view) const { return false; }
};

Lines open_lines(const std::string& path, size_t) { return read_lines(path); }
#endif

Lines::Lines() = default;
Lines::~Lines() = default;
Lines::Lines(Lines&&) noexcept = default;
Lines& Lines::operator=(Lines&&) noexcept = default;

void Lines::release_before(size_t i) {
    if (i <= first_kept_ || i >= size()) return;
    if (release_pages_before) release_pages_before((*this)[i].data());
    first_kept_ = i;
    if (i - front_ >= kDropLines) {
        views_.erase(views_.begin(), views_.begin() + ptrdiff_t(i - front_));
        front_ = i;
    }
}

bool Lines::read_until(size_t count) {
    while (size() < count && source_ && !source_->ended()) source_->read_piece(views_, front_);
    return size() >= count;
}

bool Lines::contains(std::string_view phrase) {
    read_all();
    for (size_t i = size(); i-- > first_kept_;)
        if ((*this)[i].find(phrase) != std::string_view::npos) return true;
    if (first_kept_ == 0) return false;
    if (!source_) return whole_.find(phrase) != std::string_view::npos;
    const bool held = source_->file_holds(phrase);
    check_unchanged();
    return held;
}

void Lines::check_unchanged() const {
    if (source_ && source_->changed()) throw Error(kChanged);
}

Lines split_lines(std::string raw) {
    Lines out;
    if (raw.capacity() < 32) raw.reserve(32);  // keep the views valid when Lines moves (no short-string buffer)
    raw.resize(normalise_line_ends(raw.data(), raw.size()));
    out.text = std::move(raw);
    out.whole_ = out.text;
    split_views(out.whole_, out.views_);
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
