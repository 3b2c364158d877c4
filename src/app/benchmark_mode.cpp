#include "app/benchmark_mode.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "app/file_run.hpp"
#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "reports/xlsx_book.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

using WallTimes = std::vector<std::pair<std::string, double>>;

// Whether a file name ends in `.out` or `.prn`, in any case.
bool is_report_name(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".out" || ext == ".prn";
}

// The CPU profiler's two calls, from its library loaded on first use: only a
// benchmark run needs it, so no other run pays for loading it.
struct ProfilerCalls {
    int (*start)(const char*) = nullptr;
    void (*stop)() = nullptr;

    static const ProfilerCalls& get() {
        static const ProfilerCalls calls = [] {
            ProfilerCalls c;
            if (void* lib = ::dlopen("libprofiler.so.0", RTLD_NOW | RTLD_LOCAL)) {
                c.start = reinterpret_cast<int (*)(const char*)>(::dlsym(lib, "ProfilerStart"));
                c.stop = reinterpret_cast<void (*)()>(::dlsym(lib, "ProfilerStop"));
            }
            return c;
        }();
        if (!calls.start || !calls.stop) throw Error("cannot load the CPU profiler (libprofiler.so.0)");
        return calls;
    }
};

// The CPU profiler for one report; stopped (and its file flushed) when it goes.
class CpuProfile {
public:
    explicit CpuProfile(const fs::path& file) : calls_(ProfilerCalls::get()) {
        if (!calls_.start(file.string().c_str())) throw Error("cannot write the profile " + file.string());
    }
    ~CpuProfile() { calls_.stop(); }
    CpuProfile(const CpuProfile&) = delete;
    CpuProfile& operator=(const CpuProfile&) = delete;

private:
    const ProfilerCalls& calls_;
};

// Times one report through the pipeline with its profile written to `profile`;
// the seconds, and whether every stage went through.
std::pair<double, bool> time_one(const RunRecord& record, const fs::path& report, const fs::path& profile,
                                 StatusSink* gui) {
    CpuProfile profiler(profile);
    const auto start = std::chrono::steady_clock::now();
    // A failed stage, reading included, is a status line and the next report follows.
    const FileOutcome outcome = run_file(StageCatalogue::real(), record.with_files({report.string()}), gui);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome.error) run_msg(gui, *outcome.error);
    return {seconds, outcome.ok()};
}

// The wall-time workbook: labels under an empty header cell, the times under the version.
void write_wall_times(const fs::path& path, const WallTimes& times) {
    AtomicFile out(path.string());
    {
        xlsx::Book book(out.temp_path());
        xlsx::Sheet sheet = book.add_sheet("Sheet1");
        sheet.write_text(0, 1, VERSION_NUMBER);
        for (std::size_t i = 0; i < times.size(); ++i) {
            const auto row = static_cast<uint32_t>(i + 1);
            sheet.write_text(row, 0, times[i].first);
            sheet.write_number(row, 1, times[i].second);
        }
        if (book.close() != xlsx::CloseResult::Written) throw Error("cannot write " + path.string() + ": " + book.close_error());
    }
    out.commit();
}

// The console table of wall times.
void print_wall_times(const WallTimes& times) {
    std::size_t width = 0;
    for (const auto& [label, seconds] : times) width = std::max(width, label.size());
    std::printf("\nSummary of wall times:\n%-*s  %10s\n", static_cast<int>(width), "", VERSION_NUMBER);
    for (const auto& [label, seconds] : times)
        std::printf("%-*s  %10s\n", static_cast<int>(width), label.c_str(), format_shortest(seconds).c_str());
    std::fflush(stdout);
}

}  // namespace

std::vector<fs::path> get_output_files(const fs::path& directory) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (entry.is_regular_file() && is_report_name(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

Outcome profile_test_output_files(const RunRecord& record, StatusSink* gui) {
    const fs::path base = fs::absolute(fs::path(record.first_file())).parent_path();
    WallTimes times;
    std::size_t failed = 0;
    fs::path current;
    try {
        for (const fs::path& report : get_output_files(base)) {
            current = report;
            const fs::path relative = report.lexically_relative(base);
            const fs::path profile_folder = base / VERSION_NUMBER / relative.parent_path();
            fs::create_directories(profile_folder);
            const auto [seconds, ok] =
                time_one(record, report, profile_folder / (report.stem().string() + ".prof"), gui);
            times.emplace_back(relative.string(), seconds);
            if (!ok) ++failed;
        }
        current.clear();
        write_wall_times(base / (std::string(VERSION_NUMBER) + ".xlsx"), times);
    } catch (const std::exception& e) {
        const std::string why = (current.empty() ? std::string() : " at " + current.string()) + ": " + e.what();
        run_msg(gui, "Benchmark stopped" + why);
        return Outcome::failed("the benchmark stopped" + why);
    }
    print_wall_times(times);
    if (failed) return Outcome::failed(std::to_string(failed) + " of " + std::to_string(times.size()) +
                                       " reports had a failed stage");
    return Outcome::done();
}

}  // namespace qv
