// A report read into memory in one go and split into line views.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace qv::reader {

// The report text with line feeds only (CRLF and lone CR become LF) and views of
// its lines. Each view keeps its line feed (only the last line may lack one), as
// the line patterns expect; the bytes are kept as read, so
// byte columns stay intact for the line patterns. Text taken out of a line for
// a table or message goes through `decoded` so undecodable bytes become U+FFFD.
struct Lines {
    std::string text;                   // the text, when it was copied or normalised
    std::shared_ptr<const void> owner;  // the buffer a file was read into, when the views point into it
    std::vector<std::string_view> lines;
    // Gives back the whole pages of the buffer before a byte of it; set only
    // for a buffer of pages of its own.
    std::function<void(const char*)> release_pages_before;

    Lines() = default;
    Lines(const Lines&) = delete;  // views point into `text`
    Lines& operator=(const Lines&) = delete;
    Lines(Lines&&) = default;
    Lines& operator=(Lines&&) = default;

    size_t size() const { return lines.size(); }
    std::string_view operator[](size_t i) const { return lines[i]; }
    // For a reader that goes forward only: the text before line `i` may go back
    // to the system (lines before `i` must not be read afterwards).
    void release_before(size_t i) {
        if (release_pages_before && i < lines.size()) release_pages_before(lines[i].data());
    }
};

// Splits `raw` into lines (normalising line ends); takes ownership of the text.
Lines split_lines(std::string raw);
// Reads the whole regular file at `path` into memory with plain reads (no file
// mapping, so a file cut short by another program cannot fault the process).
// Throws qv::Error saying why when it is not a regular file (a folder, a pipe),
// cannot be opened, or changed while it was read (size or modification time
// moved, or a short read), or when a line is longer than 1 MiB (the error names
// the line; the reading stops there, so a huge file without line feeds fails fast).
Lines read_lines(const std::string& path);
// Called, when set, between taking a report's size and reading it; lets tests
// change the file at that moment. Unset outside tests.
inline void (*after_report_stat)(const std::string& path) = nullptr;
// `message` followed by " [" + file name + "]", or alone when there is no file name.
std::string tag_with_file(std::string message, std::string_view file_name);

}  // namespace qv::reader
