// Times the results workbook written with every cell through the .xlsx writer
// against the program's way (the data rows written directly), on one report,
// in one process.
//
//   workbook_rows_bench REPORT [--route] [--runs N] [--threads T] [--keep DIR]
//   workbook_rows_bench REPORT --only writer|direct [--route] [--threads T]
//                                            one write of one kind, for whole-process timing
//   workbook_rows_bench --selfcheck          number text against printf "%.16G"
//
// Each run writes both workbooks, in turns (writer first on odd runs), and
// takes the wall clock and the process CPU time (all threads) of each write.
// Prints the medians and the ratios writer / direct. With --keep the last
// run's workbooks stay as DIR/writer.xlsx and DIR/direct.xlsx. With --route
// both write the route workbook's tables (built once, not timed) instead of
// the results workbook's. --threads 0 takes the free cores.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/status.hpp"
#include "reader/parse_file.hpp"
#include "reports/results_workbook.hpp"
#include "reports/route_data.hpp"
#include "reports/xlsx_sheet_rows.hpp"

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::cpu_seconds;
using qv::bench::median;
using qv::bench::seconds_since;

namespace {

// Compares number_text with printf on whole numbers, decimals of a few digits
// and random bit patterns; returns the number of differences.
int selfcheck() {
    std::mt19937_64 rng(27);
    int bad = 0;
    long tried = 0;
    auto check = [&](double v) {
        if (!std::isfinite(v)) return;
        ++tried;
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.16G", v);
        const size_t n = qv::xlsx::number_text(v, b);
        b[n] = '\0';
        if (std::strcmp(a, b) != 0 && bad++ < 10) std::printf("differs: %s printf, %s ours\n", a, b);
    };
    for (double v : {0.0, -0.0, 0.1, 0.3, 0.1 + 0.2, 1e-5, 1e15, 1e16, 1e17, 999999999999999.0, 9999999999999998.0,
                     5e-324, 1.7976931348623157e308, -2.5e-7, 123456789012345678.0})
        check(v);
    for (int i = 0; i < 2000000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        check(v);
        // Values as a report prints them: a few digits, a decimal point somewhere.
        const int64_t m = int64_t(rng() % 2000000) - 1000000;
        const int scale = int(rng() % 9);
        check(double(m) / std::pow(10.0, scale));
        check(double(m) * 0.1 * (rng() % 7 + 1));
        check(double(int64_t(rng() >> 8)) * (rng() % 2 ? 1 : -1));
    }
    std::printf("number text: %ld values, %d differ from printf \"%%.16G\"\n", tried, bad);
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    std::string report, keep, only;
    int runs = 9;
    unsigned threads = 1;
    bool route = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--runs") runs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--threads") threads = unsigned(std::max(0, std::atoi(value().c_str())));
        else if (a == "--keep") keep = value();
        else if (a == "--only") only = value();
        else if (a == "--route") route = true;
        else if (a == "--selfcheck") return selfcheck() == 0 ? 0 : 1;
        else report = a;
    }
    if (report.empty()) {
        std::fprintf(stderr, "usage: %s REPORT [--route] [--runs N] [--threads T] [--keep DIR] | --selfcheck\n",
                     argv[0]);
        return 2;
    }
    const fs::path work = keep.empty() ? fs::temp_directory_path() / ("qv_workbook_rows_" + std::to_string(::getpid()))
                                       : fs::path(keep);
    fs::create_directories(work);

    qv::CollectingSink sink;
    qv::DataMap data;
    qv::TitleBlock title;
    try {
        auto parsed = qv::parse_file(report, &sink);
        if (route) {
            // As the route workbook stage builds and titles it.
            data = qv::create_route_data(parsed.first, parsed.second);
            const fs::path p(parsed.second.text("file_path"));
            qv::Metadata named = parsed.second;
            named.set("file_path", qv::MetaValue{(p.parent_path() / (p.stem().string() + "-Routes.out")).string()});
            title = qv::run_title(named);
        } else {
            title = qv::run_title(parsed.second);
            data = std::move(parsed.first);
        }
    } catch (const std::exception& e) {
        // A report the reader refuses, or route tables that cannot be built.
        std::fprintf(stderr, "no tables to write: %s\n", e.what());
        return 1;
    }
    const std::string lib_path = (work / "writer.xlsx").string();
    const std::string fast_path = (work / "direct.xlsx").string();

    std::vector<double> lib_wall, lib_cpu, fast_wall, fast_cpu;
    auto time_lib = [&] {
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        const qv::Outcome o = qv::write_results_workbook(lib_path, data, title, &sink, {qv::SheetRows::Writer, 1});
        lib_cpu.push_back(cpu_seconds() - c0);
        lib_wall.push_back(seconds_since(t0));
        if (!o.is_done()) {
            std::fprintf(stderr, "writer workbook not written: %s\n", o.reason.c_str());
            std::exit(1);
        }
    };
    auto time_fast = [&] {
        const auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        const qv::Outcome o = qv::write_results_workbook(fast_path, data, title, &sink, {qv::SheetRows::DirectOnly, threads});
        fast_cpu.push_back(cpu_seconds() - c0);
        fast_wall.push_back(seconds_since(t0));
        if (!o.is_done()) {
            std::fprintf(stderr, "direct workbook not written: %s\n", o.reason.c_str());
            std::exit(1);
        }
    };
    if (!only.empty()) {
        if (only == "writer") time_lib();
        else if (only == "direct") time_fast();
        else return 2;
        std::error_code ec;
        if (keep.empty()) fs::remove_all(work, ec);
        return 0;
    }
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            time_lib();
            time_fast();
        } else {
            time_fast();
            time_lib();
        }
    }
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("report        %s%s\n", report.c_str(), route ? " (route workbook)" : "");
    std::printf("runs          %d (paired, alternating order); direct rows with %u threads\n", runs, threads);
    std::printf("writer        wall %.3f s  cpu %.3f s  size %.2f MB\n", median(lib_wall), median(lib_cpu),
                double(fs::file_size(lib_path)) / 1e6);
    std::printf("direct        wall %.3f s  cpu %.3f s  size %.2f MB\n", median(fast_wall), median(fast_cpu),
                double(fs::file_size(fast_path)) / 1e6);
    std::vector<double> rw, rc;
    for (size_t i = 0; i < lib_wall.size(); ++i) {
        rw.push_back(lib_wall[i] / fast_wall[i]);
        rc.push_back(lib_cpu[i] / fast_cpu[i]);
    }
    std::printf("writer/direct wall %.2fx  cpu %.2fx (medians of the paired ratios)\n", median(rw), median(rc));
    std::printf("load average  %.2f %.2f %.2f (after the runs)\n", load[0], load[1], load[2]);
    if (keep.empty()) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    return 0;
}
