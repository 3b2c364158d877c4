#include "reader/text.hpp"

#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define QV_HAVE_MMAP 1
#endif

#include "core/error.hpp"

namespace qv::reader {

namespace {

// Splits `t` into line views that keep their line feed.
void split_views(std::string_view t, std::vector<std::string_view>& lines) {
    lines.reserve(t.size() / 64 + 16);
    size_t pos = 0;
    while (pos < t.size()) {
        const void* nl = std::memchr(t.data() + pos, '\n', t.size() - pos);
        if (!nl) {
            lines.push_back(t.substr(pos));
            break;
        }
        const size_t end = size_t(static_cast<const char*>(nl) - t.data()) + 1;
        lines.push_back(t.substr(pos, end - pos));
        pos = end;
    }
}

}  // namespace

Lines split_lines(std::string raw) {
    Lines out;
    if (raw.capacity() < 32) raw.reserve(32);  // keep the views valid when Lines moves (no short-string buffer)
    // Normalise line ends in place: CRLF -> LF, lone CR -> LF.
    if (raw.find('\r') != std::string::npos) {
        size_t w = 0;
        for (size_t r = 0; r < raw.size(); ++r) {
            char c = raw[r];
            if (c == '\r') {
                raw[w++] = '\n';
                if (r + 1 < raw.size() && raw[r + 1] == '\n') ++r;
            } else {
                raw[w++] = c;
            }
        }
        raw.resize(w);
    }
    out.text = std::move(raw);
    split_views(out.text, out.lines);
    return out;
}

Lines read_lines(const std::string& path) {
#ifdef QV_HAVE_MMAP
    // Map the file in one go; only a text with carriage returns is copied.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("Could not open the file " + path);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t size = size_t(st.st_size);
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) throw Error("Could not read the file " + path);
        std::shared_ptr<const void> owner(p, [size](const void* q) { ::munmap(const_cast<void*>(q), size); });
        std::string_view t(static_cast<const char*>(p), size);
        if (t.find('\r') != std::string_view::npos) return split_lines(std::string(t));
        Lines out;
        out.owner = std::move(owner);
        split_views(t, out.lines);
        return out;
    }
    ::close(fd);
#endif
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw Error("Could not open the file " + path);
    std::string raw;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) {
        long n = std::ftell(f.get());
        if (n > 0) raw.reserve(size_t(n));
        std::fseek(f.get(), 0, SEEK_SET);
    }
    char buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) raw.append(buf, got);
    if (std::ferror(f.get())) throw Error("Could not read the file " + path);
    return split_lines(std::move(raw));
}

std::string decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        bool ok = len > 0;
        for (size_t k = 1; ok && k < len; ++k) ok = cont(i + k);
        if (ok && len == 3) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) ok = false;
        }
        if (ok && len == 4) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) ok = false;
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::string_view strip(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a])) ++a;
    while (b > a && is_blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string tag_with_file(std::string message, std::string_view file_name) {
    if (file_name.empty()) return message;
    message += " [";
    message += file_name;
    message += ']';
    return message;
}

}  // namespace qv::reader
