// Result-file naming, the writability check and whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/metadata.hpp"
#include "core/status.hpp"
#include "core/temporaries.hpp"

namespace qv {

namespace fs = std::filesystem;

// The path with its last extension replaced by `suffix` (a leading full stop is
// added when missing); a path without extension gets it appended.
std::string get_file_path_with_suffix(const std::string& file_path, std::string suffix = ".h5");

// Stem of the metadata's file_path followed by `suffix`, in the same folder.
std::string get_results_path2(const Metadata& output_meta_data, const std::string& suffix);

// Checks that a file about to be written can be written; reports why not.
bool can_write_file(const std::string& file_path, StatusSink* gui);

// Last path component (name with extension).
std::string file_name(const std::string& path);

// A temporary file beside `target` (".NAME.tmp-PID-N"); commit() renames it
// over the target, and the destructor removes it when commit() was not reached.
// A signal that ends the program meanwhile removes it too.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& temp_path() const { return temp_; }
    const std::string& target() const { return target_; }
    // Renames the temporary file over the target; throws Error on failure.
    void commit();

private:
    std::string target_;
    std::string temp_;
    bool done_ = false;
    NotedTemporary noted_;
};

// Removes the temporary files that AtomicFile left in `folder` for process
// `pid` (a writer that was killed before it could rename or remove them).
// Returns how many were removed.
int remove_temporary_files(const std::string& folder, long pid);

// Why `path` cannot serve as an input file, or empty when it can (or is missing,
// which the reader reports in its own words): a folder, a device or a socket is
// never read, and a pipe (FIFO) only when `pipe_allowed` (inputs read as one
// stream of text; binary inputs are read by seeking and would wait for ever).
std::string input_file_problem(const std::string& path, bool pipe_allowed = false);
// Throws Error("Cannot read " + path + ": " + the problem) when there is one.
void require_input_file(const std::string& path, bool pipe_allowed = false);

// The largest settings record, as text or as a file, that the program takes.
inline constexpr size_t MAX_SETTINGS_BYTES = size_t(16) << 20;
// "the settings record is larger than the limit of 16 MiB (16777216 bytes)"
std::string settings_limit_text(const std::string& what);

// Reads a whole text input of at most `limit` bytes from a regular file or a
// pipe (so that a shell's "<(command)" serves); throws Error saying why not:
// not a file, unreadable, or longer than the limit ("larger than the limit of
// 16 MiB (16777216 bytes)").
std::string read_text_input(const std::string& path, size_t limit);

// Writes `bytes` to `path` through a temporary file and a rename.
void write_file_atomically(const std::string& path, std::string_view bytes);
// Reads a whole file; throws Error naming the path when it cannot.
std::string read_file(const std::string& path);

}  // namespace qv
