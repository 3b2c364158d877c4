// Timing harness for the multi-file average.
//
//   qv_bench_average prepare REPORT DIR [STORES]
//       parses REPORT once and writes STORES (default 20) copies of its result
//       store into DIR as run01.h5, run02.h5, ...
//   qv_bench_average run DIR [COUNT]
//       one whole average (workbooks and stores) over the first COUNT stores in
//       DIR (default all), into an "out" folder beside them: whole-process
//       figures come from an outside timer
//   qv_bench_average split DIR [RUNS] [COUNTS]
//       for each count of stores (default 5,10,20), RUNS times each (default
//       5): building the three runs' tables (reading the stores included),
//       then writing the three workbooks and the three stores; prints the
//       medians, the time per store and the peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"
#include "reports/average_data.hpp"
#include "reports/average_outputs.hpp"
#include "reports/results_workbook.hpp"
#include "store/result_store.hpp"

namespace fs = std::filesystem;

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

int prepare(const std::string& report, const fs::path& dir, int stores) {
    fs::create_directories(dir);
    const auto t0 = Clock::now();
    auto [data, meta] = qv::parse_file(report);
    std::printf("parsed %s in %.2f s\n", report.c_str(), seconds_since(t0));
    for (const auto& t : data.tables) std::printf("  %s: %zu rows, %zu columns\n", t.name.c_str(), t.rows(), t.columns.size());
    meta.set(qv::meta_key::FILE_PATH, qv::MetaValue{(dir / "run01.OUT").string()});
    if (!qv::save_h5_file(data, meta)) return 1;
    for (int i = 2; i <= stores; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "run%02d.h5", i);
        fs::copy_file(dir / "run01.h5", dir / name, fs::copy_options::overwrite_existing);
    }
    std::printf("%d stores of %.1f MB in %s\n", stores, double(fs::file_size(dir / "run01.h5")) / 1e6, dir.c_str());
    return 0;
}

// The first `count` stores of the folder, in name order (all when count is 0).
std::vector<std::string> stores_in(const fs::path& dir, size_t count) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".h5") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    if (out.empty()) throw qv::Error("no result stores in " + dir.string());
    if (count > out.size()) throw qv::Error("only " + std::to_string(out.size()) + " stores in " + dir.string());
    if (count) out.resize(count);
    return out;
}

int run_once(const fs::path& dir, size_t count) {
    const auto stores = stores_in(dir, count);
    // The outputs go to a folder of their own, so that they never count as stores.
    const fs::path out = dir / "out";
    fs::create_directories(out);
    qv::RunRecord s;
    s.file_type = qv::FileType::Store;
    for (const auto& f : stores) {
        const fs::path link = out / fs::path(f).filename();
        if (!fs::exists(link)) fs::create_symlink(f, link);
        s.files.push_back(link.string());
    }
    s.outputs = {"Average", qv::output_option::STORE};
    qv::CollectingSink sink;
    return qv::average_outputs(s, &sink).is_done() ? 0 : 1;
}

// Path of statistic k's outputs in the folder.
std::string stat_path(const fs::path& out, int k) {
    static const char* const names[] = {"Mean", "Max", "Min"};
    return (out / (std::string(names[k]) + ".h5")).string();
}

int split(const fs::path& dir, int runs, const std::string& counts) {
    std::vector<size_t> sizes;
    for (size_t start = 0; start <= counts.size();) {
        const size_t end = std::min(counts.find(',', start), counts.size());
        if (auto n = qv::parse_int(counts.substr(start, end - start))) sizes.push_back(size_t(*n));
        start = end + 1;
    }
    const fs::path out = dir / "out";
    fs::create_directories(out);
    for (size_t count : sizes) {
        const auto stores = stores_in(dir, count);
        std::vector<double> tables, workbooks, h5;
        for (int i = 0; i < runs; ++i) {
            qv::CollectingSink sink;
            auto t0 = Clock::now();
            qv::AverageRuns avg = qv::average_runs(stores, &sink);
            tables.push_back(seconds_since(t0));
            if (i == 0 && count == sizes.front())
                for (const auto& t : avg.mean.tables)
                    std::printf("  %s: %zu rows, %zu columns\n", t.name.c_str(), t.rows(), t.columns.size());

            t0 = Clock::now();
            const qv::DataMap* statistics[] = {&avg.mean, &avg.max, &avg.min};
            for (int k = 0; k < 3; ++k) {
                avg.output_meta_data.set(qv::meta_key::FILE_PATH, qv::MetaValue{stat_path(out, k)});
                qv::write_results_workbook(qv::get_results_path2(avg.output_meta_data, ".xlsx"), *statistics[k],
                                           qv::run_title(avg.output_meta_data), &sink);
            }
            workbooks.push_back(seconds_since(t0));
            t0 = Clock::now();
            for (int k = 0; k < 3; ++k) {
                avg.output_meta_data.set(qv::meta_key::FILE_PATH, qv::MetaValue{stat_path(out, k)});
                qv::save_h5_file(*statistics[k], avg.output_meta_data);
            }
            h5.push_back(seconds_since(t0));
        }
        const double t = median(tables);
        std::printf("%zu stores, median of %d runs: tables %.3f s (%.3f s per store), three workbooks %.3f s, "
                    "three stores %.3f s\n",
                    count, runs, t, t / double(count), median(workbooks), median(h5));
        std::fflush(stdout);
    }
    std::printf("peak resident memory %.1f MB\n", double(peak_rss_kb()) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "prepare" && argc >= 4) return prepare(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 20);
        if (mode == "run" && argc >= 3) return run_once(argv[2], argc > 3 ? size_t(std::atoi(argv[3])) : 0);
        if (mode == "split" && argc >= 3)
            return split(argv[2], argc > 3 ? std::atoi(argv[3]) : 5, argc > 4 ? argv[4] : "5,10,20");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s prepare REPORT DIR [STORES] | run DIR [COUNT] | split DIR [RUNS] [COUNTS]\n", argv[0]);
    return 2;
}
