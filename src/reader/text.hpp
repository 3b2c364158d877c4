// A report read into memory, whole or piece by piece as its lines are asked for, and split into line views.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace qv::reader {

class LineSource;

// The report text with line feeds only (CRLF and lone CR become LF) and views of
// its lines. Each view keeps its line feed (only the last line may lack one), as
// the line patterns expect; the bytes are kept as read, so
// byte columns stay intact for the line patterns. Text taken out of a line for
// a table or message goes through `decoded` so undecodable bytes become U+FFFD.
//
// A report opened with `open_lines` is read as its lines are asked for
// (`has`). A reader that goes forward only gives the lines it has left behind
// back (`release_before`): only the text and line views between it and the end
// of the last piece read are then in memory.
struct Lines {
    std::string text;                   // the text, when it was copied or normalised
    std::shared_ptr<const void> owner;  // the buffer a file was read into, when the views point into it
    // Gives back the whole pages of the buffer before a byte of it; set only
    // for a buffer of pages of its own.
    std::function<void(const char*)> release_pages_before;

    Lines();
    ~Lines();
    Lines(const Lines&) = delete;  // views point into `text`
    Lines& operator=(const Lines&) = delete;
    Lines(Lines&&) noexcept;
    Lines& operator=(Lines&&) noexcept;

    // Number of lines read so far (all of them once the reading has ended).
    size_t size() const { return front_ + views_.size(); }
    // Line `i`, read and not given back.
    std::string_view operator[](size_t i) const { return views_[i - front_]; }
    // Lines `from` to `from + count`, read and not given back.
    std::span<const std::string_view> range(size_t from, size_t count) const {
        return std::span(views_).subspan(from - front_, count);
    }
    // The lines read and not given back, from the first of them.
    std::span<const std::string_view> kept() const { return views_; }
    // Whether line `i` exists: reads on until it has arrived or the file has
    // ended. Throws qv::Error as `read_lines` does when the reading fails.
    bool has(size_t i) { return i < size() || (source_ && read_until(i + 1)); }
    // Reads the rest of the file; `size()` is then the number of lines.
    void read_all() { read_until(size_t(-1)); }
    // For a reader that goes forward only: the lines before `i` and their text
    // may go back to the system (they must not be read afterwards).
    void release_before(size_t i);
    // Whether the whole text holds `phrase` (which holds no line end). Reads the
    // rest first; where the lines before the kept ones have gone back, the
    // phrase is looked for in the text kept whole or else in the file again.
    bool contains(std::string_view phrase);
    // Throws the error of a report changed while it was read when the file is
    // no longer the one being read (size or modification time moved).
    void check_unchanged() const;

private:
    friend Lines open_lines(const std::string& path, size_t piece_bytes);
    friend Lines read_lines(const std::string& path);
    friend Lines split_lines(std::string raw);
    bool read_until(size_t count);
    std::vector<std::string_view> views_;  // lines from `front_` on
    size_t front_ = 0;                     // lines given back from the start
    std::unique_ptr<LineSource> source_;   // the file still being read
    std::string_view whole_;               // the whole text, when it is in memory to the end
    size_t first_kept_ = 0;                // lines before it may have gone back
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
// Opens the report at `path` as `read_lines` does, but reads it in pieces of
// `piece_bytes` as its lines are asked for. A change of the file is found when
// the reading reaches its end.
Lines open_lines(const std::string& path, size_t piece_bytes = size_t(256) << 10);
// Called, when set, between taking a report's size and reading it; lets tests
// change the file at that moment. Unset outside tests.
inline void (*after_report_stat)(const std::string& path) = nullptr;
// `message` followed by " [" + file name + "]", or alone when there is no file name.
std::string tag_with_file(std::string message, std::string_view file_name);

}  // namespace qv::reader
