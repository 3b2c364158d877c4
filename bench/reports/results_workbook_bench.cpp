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

#include "bench_timing.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"
#include "reports/results_workbook.hpp"
#include "units/column_units.hpp"

namespace fs = std::filesystem;

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

// CPU time of this process so far; unlike wall time it hardly moves when other
// programs share the machine.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

lxw_format* add_format(lxw_workbook* wb, bool bold, long colour, bool index_cell, bool centre) {
    lxw_format* f = workbook_add_format(wb);
    if (bold) format_set_bold(f);
    if (colour >= 0) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, lxw_color_t(colour));
    }
    if (index_cell) {
        format_set_border(f, LXW_BORDER_THIN);
        format_set_align(f, LXW_ALIGN_CENTER);
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    }
    if (centre) format_set_align(f, LXW_ALIGN_CENTER);
    return f;
}

void cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const qv::Column& col, size_t i, lxw_format* f) {
    switch (col.kind) {
        case qv::Kind::Double: {
            const double v = col.dbls[i];
            if (std::isnan(v)) {
                if (f) worksheet_write_blank(ws, r, c, f);
            } else if (std::isinf(v)) {
                worksheet_write_string(ws, r, c, v > 0 ? "inf" : "-inf", f);
            } else {
                worksheet_write_number(ws, r, c, v, f);
            }
            break;
        }
        case qv::Kind::Int:
            if (col.valid[i]) worksheet_write_number(ws, r, c, double(col.ints[i]), f);
            break;
        case qv::Kind::Text:
            if (col.valid[i] && !col.texts[i].empty()) worksheet_write_string(ws, r, c, col.texts[i].c_str(), f);
            break;
    }
}

// The same cells and formats as the results workbook, written straight to the writer.
void bare_loop(const qv::DataMap& data, const qv::Metadata& meta, const std::string& path) {
    lxw_workbook_options o{};
    o.constant_memory = LXW_TRUE;
    o.use_zip64 = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &o);
    const std::string units = meta.text("ses_version");
    const long colour = std::stol(qv::header_colour(units).substr(1), nullptr, 16);
    lxw_format* bold = add_format(wb, true, -1, false, false);
    lxw_format* header = add_format(wb, true, colour, false, false);
    lxw_format* unit = add_format(wb, false, -1, false, true);
    lxw_format* index_cell = add_format(wb, true, -1, true, false);
    const qv::UnitSystem sys = qv::label_system(units);
    const std::string run_name = qv::file_name(meta.text("file_path"));
    const std::string file_time = meta.text("file_time");
    for (const qv::Table& t : data.tables) {
        const lxw_col_t n = lxw_col_t(t.index.size()), k = lxw_col_t(t.columns.size());
        lxw_worksheet* ws = workbook_add_worksheet(wb, t.name.c_str());
        worksheet_freeze_panes(ws, 5, n);
        worksheet_set_column(ws, 0, n - 1, LXW_DEF_COL_WIDTH, bold);
        worksheet_autofilter(ws, 4, 0, 4, n + k - 1);
        const char* labels[4] = {"File Name:", "File Time:", "Data:", "Units:"};
        const std::string values[4] = {run_name, file_time, "Second-by-second Aerodynamic Data (SSA)", units};
        for (lxw_row_t r = 0; r < 4; ++r) {
            worksheet_write_string(ws, r, 0, labels[r], bold);
            worksheet_write_string(ws, r, 1, values[r].c_str(), nullptr);
        }
        for (lxw_col_t j = 0; j < k; ++j) {
            if (auto l = qv::unit_label(t.columns[j].name, sys)) worksheet_write_string(ws, 3, n + j, std::string(*l).c_str(), unit);
        }
        worksheet_set_row(ws, 4, LXW_DEF_ROW_HEIGHT, header);
        for (lxw_col_t i = 0; i < n; ++i) worksheet_write_string(ws, 4, i, t.index[i].name.c_str(), header);
        for (lxw_col_t j = 0; j < k; ++j) worksheet_write_string(ws, 4, n + j, t.columns[j].name.c_str(), nullptr);
        const size_t rows = t.rows();
        for (size_t r = 0; r < rows; ++r) {
            for (lxw_col_t i = 0; i < n; ++i) cell(ws, lxw_row_t(5 + r), i, t.index[i], r, index_cell);
            for (lxw_col_t j = 0; j < k; ++j) cell(ws, lxw_row_t(5 + r), n + j, t.columns[j], r, nullptr);
        }
    }
    workbook_close(wb);
}

// Tables of the same names, index levels, columns, kinds and row counts, with made-up values.
qv::DataMap synthetic_like(const qv::DataMap& shape) {
    qv::DataMap out;
    for (const qv::Table& s : shape.tables) {
        qv::Table t;
        t.name = s.name;
        const size_t rows = s.rows();
        auto fill = [rows](const qv::Column& c) {
            qv::Column x(c.name, c.kind);
            x.reserve(rows);
            for (size_t r = 0; r < rows; ++r) {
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
        if (std::string(argv[i]) == "--synthetic") synthetic = true;
        else runs = std::max(1, std::atoi(argv[i]));
    }
    const fs::path work = fs::temp_directory_path() / ("qv_bench_results_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string stem_path = (work / "bench.OUT").string();

    std::vector<double> total, parse, stage, bare, cpu_total, cpu_stage, cpu_bare;
    qv::Settings settings;
    qv::CollectingSink sink;
    qv::DataMap shape;
    qv::Metadata meta;
    for (int run = 0; run < runs; ++run) {
        auto t0 = Clock::now();
        const double c0 = cpu_seconds();
        qv::DataMap data;
        if (synthetic) {
            if (shape.empty()) {
                auto parsed = qv::parse_file(report, &sink);
                shape = synthetic_like(parsed.first);
                meta = parsed.second;
            }
            data = shape;
        } else {
            auto parsed = qv::parse_file(report, &sink);
            data = std::move(parsed.first);
            meta = std::move(parsed.second);
        }
        const double tp = seconds_since(t0);
        meta.set("file_path", qv::MetaValue{stem_path});
        auto t1 = Clock::now();
        const double c1 = cpu_seconds();
        const qv::Outcome outcome = qv::create_excel(settings, data, meta, &sink);
        const double tw = seconds_since(t1);
        if (!outcome.is_done()) {
            std::fprintf(stderr, "workbook not written: %s\n", outcome.reason.c_str());
            return 1;
        }
        const double c2 = cpu_seconds();
        cpu_total.push_back(c2 - c0);
        cpu_stage.push_back(c2 - c1);
        parse.push_back(tp);
        stage.push_back(tw);
        total.push_back(tp + tw);

        auto t2 = Clock::now();
        bare_loop(data, meta, (work / "bare.xlsx").string());
        bare.push_back(seconds_since(t2));
        cpu_bare.push_back(cpu_seconds() - c2);
    }
    const double mw = median(stage), mb = median(bare);
    std::printf("report              %s%s\n", report.c_str(), synthetic ? " (synthetic tables of its shape)" : "");
    std::printf("runs                %d\n", runs);
    std::printf("parse median        %.3f s\n", median(parse));
    std::printf("workbook median     %.3f s\n", mw);
    std::printf("parse+workbook      %.3f s (median)\n", median(total));
    std::printf("bare loop median    %.3f s\n", mb);
    std::printf("workbook / bare     %.3f\n", mw / mb);
    std::printf("CPU time medians    parse+workbook %.3f s, workbook %.3f s, bare loop %.3f s, ratio %.3f\n",
                median(cpu_total), median(cpu_stage), median(cpu_bare), median(cpu_stage) / median(cpu_bare));
    std::printf("peak memory         %.1f MB\n", double(peak_rss_kb()) / 1024.0);
    std::printf("workbook size       %.1f MB\n", double(fs::file_size(work / "bench.xlsx")) / 1e6);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
