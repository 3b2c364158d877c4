// Times parse_file on SES reports: median of several runs per file, one thread.
// Usage: reader_bench [--runs N] [--show] report...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/status.hpp"
#include "reader/parse_file.hpp"

namespace {

// CPU time of this thread in seconds (the machine may be shared, so wall time alone misleads).
double cpu_seconds() {
    // The clock counts only the calling thread while it runs, so waiting for the disk or for other
    // processes adds to the wall time but not to this figure.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void show(const qv::DataMap& data, const qv::Metadata& meta) {
    std::printf("  units %s\n", meta.text("ses_version").c_str());
    for (const auto& t : data.tables) {
        std::printf("  %-4s %8zu rows:", t.name.c_str(), t.rows());
        for (const auto& c : t.index) std::printf(" [%s]", c.name.c_str());
        for (const auto& c : t.columns) std::printf(" %s", c.name.c_str());
        std::printf("\n");
    }
    // Only the metadata entries that hold a table are listed, as table() gives null for the
    // others.
    for (const auto& [k, v] : meta.entries)
        if (const auto* t = v.table()) std::printf("  meta %s: %zu rows\n", k.c_str(), t->rows());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool verbose = false;
    std::vector<std::string> files;
    for (int a = 1; a < argc; ++a) {
        // --runs consumes the argument after it and counts as an option only if one follows.
        // Values below 1 are raised to 1.
        if (!std::strcmp(argv[a], "--runs") && a + 1 < argc) runs = std::max(1, std::atoi(argv[++a]));
        else if (!std::strcmp(argv[a], "--show")) verbose = true;
        else files.emplace_back(argv[a]);
    }
    for (const auto& f : files) {
        std::vector<double> secs, cpu;
        for (int r = 0; r < runs; ++r) {
            qv::CollectingSink sink;
            auto t0 = std::chrono::steady_clock::now();
            const double c0 = cpu_seconds();
            try {
                // The end times are taken before anything is printed, so --show does not affect
                // the figures.
                auto [data, meta] = qv::parse_file(f, &sink);
                auto t1 = std::chrono::steady_clock::now();
                secs.push_back(std::chrono::duration<double>(t1 - t0).count());
                cpu.push_back(cpu_seconds() - c0);
                if (r == 0 && verbose) {
                    for (const auto& l : sink.lines) std::printf("  status: %s\n", l.c_str());
                    show(data, meta);
                }
            } catch (const std::exception& e) {
                // A failure ends the runs of this report only. Times already taken are kept and
                // the next report still gets its turn.
                std::printf("%s: failed: %s\n", f.c_str(), e.what());
                break;
            }
        }
        if (secs.empty()) continue;
        // The two lists are sorted separately, so the median wall time and the median CPU time may
        // come from different runs. Seven runs give index 3, the middle one, and an even count
        // gives the upper of the two middle values.
        std::sort(secs.begin(), secs.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("%s: median %.4f s (cpu %.4f s), min %.4f s over %zu runs\n", f.c_str(), secs[secs.size() / 2],
                    cpu[cpu.size() / 2], secs.front(), secs.size());
    }
    return 0;
}
