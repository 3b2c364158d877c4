// Result-file naming, the writability check and whole-file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/metadata.hpp"
#include "core/status.hpp"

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

// A temporary file beside `target`; commit() renames it over the target, and
// the destructor removes it when commit() was not reached.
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
};

// Removes the temporary files that AtomicFile left in `folder` for process
// `pid` (a writer that was killed before it could rename or remove them).
// Returns how many were removed.
int remove_temporary_files(const std::string& folder, long pid);

// Writes `bytes` to `path` through a temporary file and a rename.
void write_file_atomically(const std::string& path, std::string_view bytes);
// Reads a whole file; throws Error naming the path when it cannot.
std::string read_file(const std::string& path);

}  // namespace qv
