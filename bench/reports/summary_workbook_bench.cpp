// Timing harness for the summary workbook over many result stores.
//
//   qv_bench_summary_workbook prepare REPORT DIR [STORES]
//       parses REPORT once and writes STORES (default 50) copies of its result
//       store into DIR as run01.h5, run02.h5, ...
//   qv_bench_summary_workbook run DIR [SEGMENTS]
//       one summary over every store in DIR (whole-process figures: run it
//       under an outside timer)
//   qv_bench_summary_workbook split DIR [RUNS] [SEGMENTS]
//       RUNS times each (default 5): reading the stores alone, gathering
//       (reading and building the tables), writing the workbook, and the whole
//       summary; prints the medians and the peak resident memory.
//
// SEGMENTS is a comma-separated list; by default five segment numbers spread
// over the first store's SSA table.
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
#include "reports/summary_workbook.hpp"
#include "store/result_store.hpp"

namespace fs = std::filesystem;

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

// Prints what the status sink receives, but only the first few lines.
struct QuietSink : qv::StatusSink {
    int shown = 0;
    void gui_text(const std::string& line) override {
        if (shown++ < 3) std::printf("  status: %s\n", line.c_str());
    }
};

int prepare(const std::string& report, const fs::path& dir, int stores) {
    fs::create_directories(dir);
    const auto t0 = Clock::now();
    auto [data, meta] = qv::parse_file(report);
    std::printf("parsed %s in %.2f s\n", report.c_str(), seconds_since(t0));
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

std::vector<std::string> stores_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".h5") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    if (out.empty()) throw qv::Error("no result stores in " + dir.string());
    return out;
}

// The segment list given, or five numbers spread over the first store's SSA.
std::vector<int64_t> segments(const std::string& given, const std::string& first_store) {
    std::vector<int64_t> out;
    if (!given.empty()) {
        size_t start = 0;
        while (start <= given.size()) {
            const size_t end = std::min(given.find(',', start), given.size());
            if (auto n = qv::parse_int(given.substr(start, end - start))) out.emplace_back(*n);
            start = end + 1;
        }
        return out;
    }
    auto [data, meta] = qv::read_h5_file(first_store, {qv::table_key::SSA}, {}, false);
    const std::vector<double> numbers = qv::level_values(*data.find(qv::table_key::SSA), "Segment");
    for (size_t k = 0; k < 5 && k < numbers.size(); ++k) out.emplace_back(int64_t(numbers[k * numbers.size() / 5]));
    return out;
}

qv::RunRecord settings_for(const std::vector<std::string>& stores, const std::vector<int64_t>& segs) {
    qv::RunRecord s;
    s.file_type = qv::FileType::Store;
    s.files = stores;
    s.segments = segs;
    s.lookup_fire_data = true;
    return s;
}

int run_once(const fs::path& dir, const std::string& given) {
    const auto stores = stores_in(dir);
    qv::RunRecord s = settings_for(stores, segments(given, stores.front()));
    QuietSink sink;
    const qv::Outcome o = qv::create_excel_summary(s, &sink);
    return o.is_done() ? 0 : 1;
}

int split(const fs::path& dir, int runs, const std::string& given) {
    const auto stores = stores_in(dir);
    const std::vector<int64_t> segs = segments(given, stores.front());
    std::printf("%zu stores, segments", stores.size());
    for (const int64_t v : segs) std::printf(" %lld", static_cast<long long>(v));
    std::printf("\n");
    qv::RunRecord s = settings_for(stores, segs);
    const std::string summary = (dir / "Summary.xlsx").string();

    std::vector<double> read, gather, write, whole;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        for (const auto& f : stores)
            qv::read_h5_file(f, {"SSA", "SSP", "SA", "TRA", "SST", "ST", "HSA"}, {qv::meta_key::FORM4});
        read.push_back(seconds_since(t0));

        qv::CollectingSink sink;
        t0 = Clock::now();
        const qv::SummaryData data = qv::summarize_segment_data(s, &sink);
        gather.push_back(seconds_since(t0));
        t0 = Clock::now();
        qv::write_summary_workbook(summary, data);
        write.push_back(seconds_since(t0));

        t0 = Clock::now();
        qv::create_excel_summary(s, &sink);
        whole.push_back(seconds_since(t0));
        if (i == 0) {
            for (const auto& t : data.tables) std::printf("  sheet %s: %zu rows, %zu columns\n", t.name.c_str(), t.rows(), t.columns.size());
        }
    }
    const double r = median(read), g = median(gather);
    std::printf("median of %d runs: read stores %.3f s, build tables %.3f s (gather %.3f s), write workbook %.3f s, "
                "whole summary %.3f s\n",
                runs, r, g - r, g, median(write), median(whole));
    std::printf("peak resident memory %.1f MB\n", double(peak_rss_kb()) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "prepare" && argc >= 4) return prepare(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 50);
        if (mode == "run" && argc >= 3) return run_once(argv[2], argc > 3 ? argv[3] : "");
        if (mode == "split" && argc >= 3)
            return split(argv[2], argc > 3 ? std::atoi(argv[3]) : 5, argc > 4 ? argv[4] : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s prepare REPORT DIR [STORES] | run DIR [SEGMENTS] | split DIR [RUNS] [SEGMENTS]\n",
                 argv[0]);
    return 2;
}
