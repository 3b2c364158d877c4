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
        case platform::FileAccess::Missing: break;
    }
    std::error_code ec;
    fs::path folder = fs::path(file_path).parent_path();
    if (folder.empty()) folder = ".";
    const auto status = fs::status(folder, ec);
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

AtomicFile::AtomicFile(const std::string& target) : target_(target) {
    static std::atomic<unsigned> counter{0};
    const fs::path p(target);
    const std::string name = "." + p.filename().string() + ".tmp-" + std::to_string(platform::process_id()) + "-" +
                             std::to_string(counter.fetch_add(1));
    temp_ = (p.parent_path() / name).string();
}

int remove_temporary_files(const std::string& folder, long pid) {
    const std::string marker = ".tmp-" + std::to_string(pid) + "-";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 2 || name[0] != '.' || name.find(marker) == std::string::npos) continue;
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

void AtomicFile::commit() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) throw Error("Cannot replace " + target_ + ": " + ec.message());
    done_ = true;
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    {
        std::ofstream out(file.temp_path(), std::ios::binary | std::ios::trunc);
        if (!out) throw Error("Cannot create " + file.temp_path());
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.flush();
        if (!out) throw Error("Cannot write " + file.temp_path());
    }
    file.commit();
}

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
