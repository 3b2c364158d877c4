#include "core/office_convert.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace qv {
namespace {

// The start of the names of this process's conversion folders.
std::string own_prefix() { return work_folder_prefix(platform::process_id()); }

// A fresh private folder under the temporary folder, named after this process
// so that whoever ends it can clear up after it.
fs::path make_work_folder() {
#ifdef _WIN32
    static std::atomic<unsigned> counter{0};
    // Named as temporary_owner expects: the process id, then six characters.
    const unsigned long long unique =
        (unsigned long long)(std::chrono::steady_clock::now().time_since_epoch().count()) + counter++;
    const std::string six = std::to_string(100000 + unique % 900000);
    const fs::path p = fs::temp_directory_path() / (own_prefix() + six);
    std::error_code ec;
    if (!fs::create_directory(p, ec)) throw Error("Cannot create a folder for the conversion");
    return p;
#else
    // The process id in the name lets a later run remove a folder that a killed run left.
    std::string tmpl =
        (fs::temp_directory_path() / (own_prefix() + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw Error("Cannot create a folder for the conversion");
    return tmpl;
#endif
}

}  // namespace

// Why a helper program did not succeed, in a few words.
std::string tool_failure(const std::string& program, const ProcessResult& r, double timeout) {
    switch (r.end) {
        case ProcessEnd::Exited: return program + " exited with status " + std::to_string(r.code);
        case ProcessEnd::Signalled: return program + " ended by signal " + std::to_string(r.code);
        case ProcessEnd::TimedOut:
            return program + " did not finish within " + std::to_string(static_cast<int>(timeout)) + " s";
        case ProcessEnd::NotFound:
        case ProcessEnd::StartFailed: break;
    }
    return program + ": " + r.error;
}

std::string work_folder_prefix(long pid) { return "qv-export-" + std::to_string(pid) + "-"; }

int remove_work_folders(long pid) {
    const std::string prefix = work_folder_prefix(pid);
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return 0;
    int removed = 0;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        std::error_code rm;
        if (fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
    }
    return removed;
}

ConversionFolder::ConversionFolder() : path_(make_work_folder()), noted_(path_.string(), true) {
    // Conversion folders that killed runs left behind go now.
    remove_stale_temporaries(fs::temp_directory_path().string());
}

ConversionFolder::~ConversionFolder() { remove(); }

void ConversionFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
    noted_ = NotedTemporary();
}

void run_tool(const std::vector<std::string>& argv, double timeout) {
    const ProcessResult r = run_process(tool_command(argv), Seconds(timeout));
    if (!r.succeeded()) throw Error(tool_failure(argv[0], r, timeout));
}

fs::path office_convert(const std::string& source, const std::string& format, const std::string& extension,
                        const fs::path& work, double timeout) {
    const fs::path out = work / "out";
    run_tool({"soffice", "-env:UserInstallation=file://" + (work / "profile").string(), "--headless", "--invisible",
              "--norestore", "--nolockcheck", "--convert-to", format, "--outdir", out.string(), source},
             timeout);
    const fs::path written = out / (fs::path(source).stem().string() + extension);
    std::error_code ec;
    if (!fs::is_regular_file(written, ec) || fs::file_size(written, ec) == 0)
        throw Error("LibreOffice did not convert " + source);
    return written;
}

void place_file(const fs::path& from, const std::string& target) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec) || fs::file_size(from, ec) == 0 || ec)
        throw Error("The converter wrote no " + fs::path(target).extension().string() + " file for " + target);
    AtomicFile file(target);
    fs::copy_file(from, file.temp_path(), fs::copy_options::overwrite_existing, ec);
    if (ec) throw Error("Cannot write " + target + ": " + ec.message());
    file.commit();
}

}  // namespace qv
