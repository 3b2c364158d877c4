// Timing harness for the results workbook.
//
//   qv_bench_results_workbook REPORT [RUNS] [--synthetic]
//
// Reads REPORT (or, with --synthetic, builds tables of the same shapes without
// reading) and times, RUNS times each (default 7): parse + workbook, the
// workbook stage alone, and a bare writer loop that writes the same cells with
// the same formats. Prints the medians, the ratio of the workbook stage to the
// bare loop, and the peak resident memory of the process.
#include <sys/resource.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bare_workbook.hpp"
#include "bench_timing.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"
#include "reports/results_workbook.hpp"
#include "units/column_units.hpp"

namespace fs = std::filesystem;

using qv::bench::Clock;
using qv::bench::cpu_seconds;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

// Tables of the same names, index levels, columns, kinds and row counts, with made-up values.
qv::DataMap synthetic_like(const qv::DataMap& shape) {
    qv::DataMap out;
    for (const qv::Table& s : shape.tables) {
        qv::Table t;
        t.name = s.name;
        const size_t rows = s.rows();
        // Builds one column of the same name and kind as c, with values computed from the row
        // number alone, so repeated calls give the same table.
        auto fill = [rows](const qv::Column& c) {
            qv::Column x(c.name, c.kind);
            x.reserve(rows);
            for (size_t r = 0; r < rows; ++r) {
                // Decimals run from 1.0 up to 369.52 and start over after 997 rows, integers from
                // 0 to 210. Text starts with the row number, for example 212_1 in row 212, so no
                // two rows of a column share a string.
                if (c.kind == qv::Kind::Double) x.push_double(double(r % 997) * 0.37 + 1.0);
                else if (c.kind == qv::Kind::Int) x.push_int(int64_t(r % 211));
                else x.push_text(std::to_string(r) + "_" + std::to_string(r % 211));
            }
            return x;
        };
        for (const auto& c : s.index) t.index.push_back(fill(c));
        for (const auto& c : s.columns) t.columns.push_back(fill(c));
        out.tables.push_back(std::move(t));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s REPORT [RUNS] [--synthetic]\n", argv[0]);
        return 2;
    }
    const std::string report = argv[1];
    int runs = 7;
    bool synthetic = false;
    for (int i = 2; i < argc; ++i) {
        // The flag and the run count may come in either order. Whatever is not the flag is read as
        // a count, the last one wins, and text that is not a number becomes one run.
        if (std::string(argv[i]) == "--synthetic") synthetic = true;
        else runs = std::max(1, std::atoi(argv[i]));
    }
    const fs::path work = fs::temp_directory_path() / ("qv_bench_results_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string stem_path = (work / "bench.OUT").string();

    std::vector<double> total, parse, stage, bare, cpu_total, cpu_stage, cpu_bare;
    qv::RunRecord settings;
    qv::CollectingSink sink;
    // Holds the made-up tables, not the parsed ones, once the first synthetic run has filled it.
    qv::DataMap shape;
    qv::Metadata meta;
    for (int run = 0; run < runs; ++run) {
        auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        qv::DataMap data;
        if (synthetic) {
            // The report is still parsed once to learn the shapes. That parse falls into the first
            // run's parse time, while later runs time just the copy below, so with the default 7
            // runs the parse median is that of a copy.
            if (shape.empty()) {
                auto parsed = qv::parse_file(report, &sink);
                shape = synthetic_like(parsed.first);
                meta = parsed.second;
            }
            // Copied and not moved, because the next run needs the tables again.
            data = shape;
        } else {
            auto parsed = qv::parse_file(report, &sink);
            data = std::move(parsed.first);
            meta = std::move(parsed.second);
        }
        const double tp = seconds_since(t0);
        // Has to be repeated in the loop, since without --synthetic each run replaces meta with a
        // freshly parsed one. It sends the workbook to bench.xlsx in the work folder.
        meta.set("file_path", qv::MetaValue{stem_path});
        auto t1 = Clock::now();
        const double c1 = cpu_seconds();
        const qv::Outcome outcome = qv::create_excel(settings, data, meta, &sink);
        const double tw = seconds_since(t1);
        if (!outcome.is_done()) {
            std::fprintf(stderr, "workbook not written: %s\n", outcome.reason.c_str());
            return 1;
        }
        // One reading closes both CPU spans, the whole run from c0 and the workbook stage from c1,
        // and also opens the span of the bare loop. Work placed between here and the bare loop
        // would be charged to the latter.
        const double c2 = cpu_seconds();
        cpu_total.push_back(c2 - c0);
        cpu_stage.push_back(c2 - c1);
        parse.push_back(tp);
        stage.push_back(tw);
        total.push_back(tp + tw);

        auto t2 = Clock::now();
        // Gets the same tables and metadata as the stage above, so the ratio compares like with
        // like, and a separate file so that bench.xlsx is left for the size figure.
        qv::bench::bare_loop(data, meta, (work / "bare.xlsx").string());
        bare.push_back(seconds_since(t2));
        cpu_bare.push_back(cpu_seconds() - c2);
    }
    const double mw = median(stage), mb = median(bare);
    std::printf("report              %s%s\n", report.c_str(), synthetic ? " (synthetic tables of its shape)" : "");
    std::printf("runs                %d\n", runs);
    std::printf("parse median        %.3f s\n", median(parse));
    std::printf("workbook median     %.3f s\n", mw);
    // The median of the per-run sums, which need not equal the two medians above added up: parse
    // times 1, 2, 9 with workbook times 5, 1, 1 give sums 6, 3, 10 and a median of 6, not 3.
    std::printf("parse+workbook      %.3f s (median)\n", median(total));
    std::printf("bare loop median    %.3f s\n", mb);
    // A ratio of two medians, not the median of per-run ratios.
    std::printf("workbook / bare     %.3f\n", mw / mb);
    std::printf("CPU time medians    parse+workbook %.3f s, workbook %.3f s, bare loop %.3f s, ratio %.3f\n",
                median(cpu_total), median(cpu_stage), median(cpu_bare), median(cpu_stage) / median(cpu_bare));
    // The peak covers the whole process, parsing and the bare loop included, not the workbook
    // stage alone.
    std::printf("peak memory         %.1f MB\n", double(peak_rss_kb()) / 1024.0);
    // Must come before the work folder is removed below.
    std::printf("workbook size       %.1f MB\n", double(fs::file_size(work / "bench.xlsx")) / 1e6);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
