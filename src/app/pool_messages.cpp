/*
 * Carries messages over a byte channel as text lines: the kind and the fields separated by tabs
 * and closed by a newline. Those characters are escaped inside the parts, so a field may hold
 * several lines. MessageReader rebuilds whole messages from reads of arbitrary size.
 */
#include "app/pool_messages.hpp"

#include "core/channel.hpp"

namespace qv {

namespace {

void append_escaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            // Covers the doubled backslash; with an unknown escape only the backslash is dropped.
            default: out += text[i];
        }
    }
    return out;
}

}  // namespace

const std::string& PoolMessage::field(size_t i) const {
    // Static, so the reference returned for a missing field stays valid.
    static const std::string none;
    return i < fields.size() ? fields[i] : none;
}

std::string encode_message(const PoolMessage& message) {
    std::string out;
    append_escaped(out, message.kind);
    for (const std::string& f : message.fields) {
        out += '\t';
        append_escaped(out, f);
    }
    out += '\n';
    return out;
}

PoolMessage decode_message(std::string_view line) {
    PoolMessage m;
    bool first = true;
    for (;;) {
        // Split before unescaping: a tab found here is a separator, since one inside a part
        // travels as a backslash and a "t".
        const size_t tab = line.find('\t');
        std::string part = unescaped(line.substr(0, tab));
        if (first) {
            m.kind = std::move(part);
            first = false;
        } else {
            m.fields.push_back(std::move(part));
        }
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return m;
}

bool send_message(NativeHandle h, const PoolMessage& message) { return write_all(h, encode_message(message)); }

std::optional<PoolMessage> MessageReader::next() {
    for (;;) {
        const size_t end = buffer_.find('\n', start_);
        if (end != std::string::npos) {
            PoolMessage m = decode_message(std::string_view(buffer_).substr(start_, end - start_));
            start_ = end + 1;
            if (start_ == buffer_.size()) {
                buffer_.clear();
                start_ = 0;
            }
            return m;
        }
        // Drops the messages already returned, so the buffer keeps only the unfinished line.
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        char chunk[4096];
        const long n = read_some(handle_, chunk, sizeof chunk);
        // At the end or on an error, an unfinished line is discarded.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, size_t(n));
    }
}

}  // namespace qv
