// Timing harness for the two-run comparison workbook.
//
//   qv_bench_comparison prepare REPORT DIR
//       parses REPORT once and writes two result stores of it into DIR,
//       run1.h5 and run2.h5 (the second with every decimal value nudged, so
//       that differences and errors are not all zero)
//   qv_bench_comparison run DIR
//       one comparison of DIR/run1.h5 against DIR/run2.h5 (whole-process
//       figures: run it under an outside timer)
//   qv_bench_comparison split DIR [RUNS]
//       RUNS times each (default 5): reading both stores alone and the whole
//       comparison; prints the medians and the peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/keys.hpp"
#include "reader/parse_file.hpp"
#include "reports/comparison.hpp"
#include "store/result_store.hpp"

namespace fs = std::filesystem;

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

int prepare(const std::string& report, const fs::path& dir) {
    fs::create_directories(dir);
    const auto t0 = Clock::now();
    auto [data, meta] = qv::parse_file(report);
    std::printf("parsed %s in %.2f s\n", report.c_str(), seconds_since(t0));
    meta.set(qv::meta_key::FILE_PATH, qv::MetaValue{(dir / "run1.OUT").string()});
    if (!qv::save_h5_file(data, meta)) return 1;
    size_t cells = 0;
    for (qv::Table& t : data.tables)
        for (qv::Column& c : t.columns)
            if (c.kind == qv::Kind::Double)
                for (double& v : c.dbls) v *= 1.001, ++cells;
    meta.set(qv::meta_key::FILE_PATH, qv::MetaValue{(dir / "run2.OUT").string()});
    if (!qv::save_h5_file(data, meta)) return 1;
    for (const auto& t : data.tables) std::printf("  table %s: %zu rows, %zu columns\n", t.name.c_str(), t.rows(), t.columns.size());
    std::printf("stores of %.1f MB in %s (%zu decimal values changed)\n", double(fs::file_size(dir / "run1.h5")) / 1e6,
                dir.c_str(), cells);
    return 0;
}

qv::RunRecord settings_for(const fs::path& dir) {
    qv::RunRecord s;
    s.file_type = qv::FileType::Store;
    s.files = {(dir / "run1.h5").string(), (dir / "run2.h5").string()};
    s.outputs = {"Compare"};
    return s;
}

int run_once(const fs::path& dir) {
    qv::RunRecord s = settings_for(dir);
    qv::CollectingSink sink;
    const qv::Outcome o = qv::compare_outputs(s, &sink);
    for (const auto& line : sink.lines) std::printf("  status: %s\n", line.c_str());
    return o.is_done() ? 0 : 1;
}

int split(const fs::path& dir, int runs) {
    qv::RunRecord s = settings_for(dir);
    std::vector<double> read, whole;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        qv::read_h5_file((dir / "run1.h5").string());
        qv::read_h5_file((dir / "run2.h5").string());
        read.push_back(seconds_since(t0));
        qv::CollectingSink sink;
        t0 = Clock::now();
        if (!qv::compare_outputs(s, &sink).is_done()) return 1;
        whole.push_back(seconds_since(t0));
    }
    std::printf("median of %d runs: read both stores %.3f s, whole comparison %.3f s (workbook %.1f MB)\n", runs,
                median(read), median(whole), double(fs::file_size(dir / "run1_to_run2.xlsx")) / 1e6);
    std::printf("peak resident memory %.1f MB\n", double(peak_rss_kb()) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "prepare" && argc >= 4) return prepare(argv[2], argv[3]);
        if (mode == "run" && argc >= 3) return run_once(argv[2]);
        if (mode == "split" && argc >= 3) return split(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s prepare REPORT DIR | run DIR | split DIR [RUNS]\n", argv[0]);
    return 2;
}
