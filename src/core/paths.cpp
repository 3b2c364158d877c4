/*
 * Names result files, checks paths before use, and reads and writes whole files. Writes go through
 * AtomicFile: the constructor picks a temporary name beside the target, the caller fills that
 * file, and commit() renames it into place; without a commit the destructor deletes it. Input
 * checks rest on platform::file_kind, whose answer input_file_problem turns into a reason that its
 * callers throw. can_write_file instead reports to the status sink and returns false.
 */
#include "core/paths.hpp"

#include <atomic>
#include <fstream>
#include <system_error>

#include "core/error.hpp"
#include "core/platform.hpp"

namespace qv {

std::string get_file_path_with_suffix(const std::string& file_path, std::string suffix) {
    if (suffix.empty() || suffix.front() != '.') suffix.insert(suffix.begin(), '.');
    fs::path p(file_path);
    p.replace_extension(suffix);
    return p.string();
}

// Only the last extension goes and no full stop is added: "/d/run.1.h5" with "_fit.csv" gives
// "/d/run.1_fit.csv".
std::string get_results_path2(const Metadata& output_meta_data, const std::string& suffix) {
    const fs::path p(output_meta_data.text("file_path"));
    return (p.parent_path() / (p.stem().string() + suffix)).string();
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

bool can_write_file(const std::string& file_path, StatusSink* gui) {
    const std::string refused =
        "Error: Cannot write to " + file_path + ". File may be open in another program. Please close it and try again.";
    const platform::FileAccessCheck check = platform::check_read_write(file_path);
    switch (check.access) {
        case platform::FileAccess::ReadWrite: return true;
        case platform::FileAccess::Refused:
            run_msg(gui, refused);
            return false;
        case platform::FileAccess::OpenFailed:
            run_msg(gui, "Error: Cannot access " + file_path + ". " + check.error);
            return false;
        case platform::FileAccess::LookupFailed:
            run_msg(gui, "Error: Cannot access directory for " + file_path + ". " + check.error);
            return false;
        // A missing file is no obstacle yet: whether it can be created depends on its folder,
        // checked below.
        case platform::FileAccess::Missing: break;
    }
    std::error_code ec;
    fs::path folder = fs::path(file_path).parent_path();
    // A bare name such as "out.h5" has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    const auto status = fs::status(folder, ec);
    // A missing folder may set ec too; it is let through here so that it gets its own message
    // below.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        run_msg(gui, "Error: Cannot access directory for " + file_path + ". " + ec.message());
        return false;
    }
    if (!fs::exists(status)) {
        run_msg(gui, "Error: Directory " + folder.string() + " does not exist.");
        return false;
    }
    if (!fs::is_directory(status)) {
        run_msg(gui, "Error: " + folder.string() + " is not a directory.");
        return false;
    }
    return true;
}

// Only the names are set up here; the caller creates the file. The process id keeps two programs
// apart and the counter two writers in one program, so "/d/a.h5" in process 812 first gives
// "/d/.a.h5.tmp-812-0". Staying in the target's folder keeps the rename within one file system.
AtomicFile::AtomicFile(const std::string& target) : target_(target) {
    static std::atomic<unsigned> counter{0};
    const fs::path p(target);
    const std::string name = "." + p.filename().string() + ".tmp-" + std::to_string(platform::process_id()) + "-" +
                             std::to_string(counter.fetch_add(1));
    temp_ = (p.parent_path() / name).string();
    noted_ = NotedTemporary(temp_);
}

int remove_temporary_files(const std::string& folder, long pid) {
    // The closing hyphen keeps process 81 from matching the files of process 812.
    const std::string marker = ".tmp-" + std::to_string(pid) + "-";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 2 || name[0] != '.' || name.find(marker) == std::string::npos) continue;
        // A separate error code, because the loop ends when ec is set: a file that cannot be
        // removed is not counted, and the scan goes on.
        std::error_code rm;
        if (fs::remove(it->path(), rm)) ++removed;
    }
    return removed;
}

AtomicFile::~AtomicFile() {
    if (!done_) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

// When the rename fails, done_ stays false, so the destructor still removes the temporary file.
// The note is dropped only after the rename, so the file is covered until it has its final name.
void AtomicFile::commit() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) throw Error("Cannot replace " + target_ + ": " + ec.message());
    done_ = true;
    noted_ = NotedTemporary();
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    {
        // The inner block closes the stream before commit(), since Windows does not rename a file
        // that is held open this way.
        std::ofstream out(file.temp_path(), std::ios::binary | std::ios::trunc);
        if (!out) throw Error("Cannot create " + file.temp_path());
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Flushing first brings out errors such as a full disk, which buffered writes would
        // otherwise show only on closing, after the check.
        out.flush();
        if (!out) throw Error("Cannot write " + file.temp_path());
    }
    file.commit();
}

std::string input_file_problem(const std::string& path, bool pipe_allowed) {
    std::string error;
    switch (platform::file_kind(path, &error)) {
        case platform::FileKind::Missing:
        case platform::FileKind::Regular: return {};
        case platform::FileKind::Folder: return "it is a folder, not a file";
        case platform::FileKind::Pipe: return pipe_allowed ? std::string() : "it is a pipe (FIFO), not a regular file";
        case platform::FileKind::Socket: return "it is a socket, not a regular file";
        case platform::FileKind::Device: return "it is a device, not a regular file";
        case platform::FileKind::Other: return "it is not a regular file";
        case platform::FileKind::LookupFailed: return error;
    }
    return {};
}

void require_input_file(const std::string& path, bool pipe_allowed) {
    const std::string problem = input_file_problem(path, pipe_allowed);
    if (!problem.empty()) throw Error("Cannot read " + path + ": " + problem);
}

namespace {

// Whole multiples of 1048576 are also given in MiB: 16777216 gives "16 MiB (16777216 bytes)", 1500
// gives "1500 bytes".
std::string size_text(size_t bytes) {
    const std::string exact = std::to_string(bytes) + " bytes";
    if (bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB (" + exact + ")";
    return exact;
}

}  // namespace

std::string settings_limit_text(const std::string& what) {
    return what + " is larger than the limit of " + size_text(MAX_SETTINGS_BYTES);
}

std::string read_text_input(const std::string& path, size_t limit) {
    const std::string over = "the file is larger than the limit of " + size_text(limit);
    std::string error;
    const platform::FileKind kind = platform::file_kind(path, &error);
    // Tested here because input_file_problem returns an empty string for a missing file.
    if (kind == platform::FileKind::Missing) throw Error("no such file");
    if (kind == platform::FileKind::LookupFailed) throw Error(error);
    if (const std::string problem = input_file_problem(path, true); !problem.empty()) throw Error(problem);
    // Only a regular file has a size to check beforehand. The check after reading is still needed
    // for pipes and for a file that grows meanwhile. Exactly `limit` bytes are accepted.
    if (kind == platform::FileKind::Regular) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (!ec && size > limit) throw Error(over);
    }
    platform::TextRead read = platform::read_text_stream(path, limit);
    if (!read.error.empty()) throw Error(read.error);
    if (read.over_limit) throw Error(over);
    // A member of a local is not moved implicitly on return; without std::move the whole text
    // would be copied.
    return std::move(read.bytes);
}

// Needs a file that can seek, as the size comes from the end position. An empty file gives an
// empty string; one that shrinks before the read ends in a short read, which throws.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open " + path);
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) throw Error("Cannot read " + path);
    std::string bytes(size_t(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    if (!in) throw Error("Cannot read " + path);
    return bytes;
}

}  // namespace qv
