// Timing harness for the route workbook.
//
//   qv_bench_route_workbook REPORT [RUNS]
//
// Reads REPORT once, then times, RUNS times each (default 7): building the
// route tables, writing them through the results-workbook writer, the whole
// route stage (build and write), and a bare writer loop that writes the same
// cells with the same formats. Prints the medians (wall and CPU), the ratio of
// the write to the bare loop, the table sizes and the peak resident memory.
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
#include "reports/route_data.hpp"
#include "reports/route_workbook.hpp"
#include "units/column_units.hpp"

namespace fs = std::filesystem;

using qv::bench::Clock;
using qv::bench::cpu_seconds;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

// The same cells and formats as the route workbook, written straight to the writer.
void bare_loop(const qv::DataMap& data, const qv::TitleBlock& title, const std::string& path) {
    // Constant memory mode flushes a row when a later one is started, so each sheet below is
    // written strictly from the top down: title rows, unit labels, headings, then data.
    lxw_workbook_options o{};
    o.constant_memory = LXW_TRUE;
    o.use_zip64 = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &o);
    // Drops the first character of the colour text and reads the rest as hexadecimal, so "#FF8000"
    // becomes 16744448. Text without hexadecimal digits after the first character makes stol
    // throw.
    const long colour = std::stol(qv::header_colour(title.units_label).substr(1), nullptr, 16);
    lxw_format* bold = qv::bench::add_format(wb, true, -1, false, false);
    lxw_format* header = qv::bench::add_format(wb, true, colour, false, false);
    lxw_format* unit = qv::bench::add_format(wb, false, -1, false, true);
    lxw_format* index_cell = qv::bench::add_format(wb, true, -1, true, false);
    const qv::UnitSystem sys = qv::label_system(title.units_label);
    for (const qv::Table& t : data.tables) {
        const lxw_col_t n = lxw_col_t(t.index.size()), k = lxw_col_t(t.columns.size());
        lxw_worksheet* ws = workbook_add_worksheet(wb, t.name.c_str());
        // Keeps the five rows above the data and the n index columns in view. With two index
        // levels the scrolling part starts at cell C6.
        worksheet_freeze_panes(ws, 5, n);
        // Relies on at least one index level: the column type is unsigned, so with n at 0 the last
        // column n - 1 would wrap to a huge number.
        worksheet_set_column(ws, 0, n - 1, LXW_DEF_COL_WIDTH, bold);
        // The range is the heading row alone, zero-based row 4, across index levels and data
        // columns.
        worksheet_autofilter(ws, 4, 0, 4, n + k - 1);
        const char* labels[4] = {"File Name:", "File Time:", "Data:", "Units:"};
        const std::string values[4] = {title.file_name, title.file_time, "Second-by-second Thermodynamic data (SST)",
                                       title.units_label};
        for (lxw_row_t r = 0; r < 4; ++r) {
            worksheet_write_string(ws, r, 0, labels[r], bold);
            worksheet_write_string(ws, r, 1, values[r].c_str(), nullptr);
        }
        // Unit labels share row 3 with the "Units:" line, the last row written by the loop above,
        // so the row is still open for more cells. Columns for which no label is found keep an
        // empty cell.
        for (lxw_col_t j = 0; j < k; ++j) {
            if (auto l = qv::unit_label(t.columns[j].name, sys)) worksheet_write_string(ws, 3, n + j, std::string(*l).c_str(), unit);
        }
        // Sets the format for the whole heading row before its cells are written. The data column
        // headings below pass no format of their own and take this one; without it they would come
        // out plain.
        worksheet_set_row(ws, 4, LXW_DEF_ROW_HEIGHT, header);
        for (lxw_col_t i = 0; i < n; ++i) worksheet_write_string(ws, 4, i, t.index[i].name.c_str(), header);
        for (lxw_col_t j = 0; j < k; ++j) worksheet_write_string(ws, 4, n + j, t.columns[j].name.c_str(), nullptr);
        const size_t rows = t.rows();
        for (size_t r = 0; r < rows; ++r) {
            // Data starts at zero-based row 5, so r = 0 shows as row 6 in Excel. Index cells and
            // data cells of one row are written together, as the flushing of finished rows
            // requires.
            for (lxw_col_t i = 0; i < n; ++i) qv::bench::cell(ws, lxw_row_t(5 + r), i, t.index[i], r, index_cell);
            for (lxw_col_t j = 0; j < k; ++j) qv::bench::cell(ws, lxw_row_t(5 + r), n + j, t.columns[j], r, nullptr);
        }
    }
    // Closing the workbook is what assembles the file and frees the workbook with its formats, so
    // none of them may be used afterwards.
    workbook_close(wb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s REPORT [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string report = argv[1];
    // A count of 0, or text that is not a number, becomes one run, so the medians and ratios below
    // have data.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path work = fs::temp_directory_path() / ("qv_bench_route_" + std::to_string(::getpid()));
    fs::create_directories(work);

    qv::CollectingSink sink;
    const auto t0 = Clock::now();
    auto [data, meta] = qv::parse_file(report, &sink);
    const double parse = seconds_since(t0);
    // Points the route stage at the work folder, where its workbook appears as bench-Routes.xlsx.
    meta.set("file_path", qv::MetaValue{(work / "bench.OUT").string()});
    // One title block serves both the workbook writer and the bare loop, so their title rows hold
    // the same text and the ratio is not skewed by it. The file name is replaced because the title
    // of the parsed run would carry the name of the input.
    qv::TitleBlock title = qv::run_title(meta);
    title.file_name = "bench-Routes.out";

    std::vector<double> build, write, stage, bare, cpu_build, cpu_write, cpu_bare;
    qv::RunRecord settings;
    size_t route_rows = 0, route_tables = 0;
    for (int run = 0; run < runs; ++run) {
        double c = cpu_seconds();
        auto t = Clock::now();
        // Built anew in each run and then handed unchanged to the writer and the bare loop, so
        // both write the same tables.
        const qv::DataMap routes = qv::create_route_data(data, meta);
        build.push_back(seconds_since(t));
        cpu_build.push_back(cpu_seconds() - c);
        route_tables = routes.tables.size();
        // Reset in each run so that the figure stands for one build: 7 runs over 100 rows report
        // 100, not 700.
        route_rows = 0;
        for (const auto& rt : routes.tables) route_rows += rt.rows();

        c = cpu_seconds();
        t = Clock::now();
        const qv::Outcome written = qv::write_results_workbook((work / "tables.xlsx").string(), routes, title, &sink);
        write.push_back(seconds_since(t));
        cpu_write.push_back(cpu_seconds() - c);
        // Tested after both clocks have been read, so the check is not part of the write time.
        if (!written.is_done()) {
            std::fprintf(stderr, "workbook not written: %s\n", written.reason.c_str());
            return 1;
        }

        t = Clock::now();
        // Takes the parsed data and not routes, so it builds the tables a second time; its time is
        // comparable to build plus write. Just wall time is kept for it.
        const qv::Outcome whole = qv::create_route_excel(settings, data, meta, &sink);
        stage.push_back(seconds_since(t));
        if (!whole.is_done()) {
            std::fprintf(stderr, "route workbook not written: %s\n", whole.reason.c_str());
            return 1;
        }

        // The clocks are restarted here, so the route stage above does not count towards the bare
        // loop.
        c = cpu_seconds();
        t = Clock::now();
        bare_loop(routes, title, (work / "bare.xlsx").string());
        bare.push_back(seconds_since(t));
        cpu_bare.push_back(cpu_seconds() - c);
    }
    // Both lookups give a null pointer when the report has no such table, and the input line then
    // shows 0 rows.
    const qv::Table* f8 = meta.table("form_8f_segment");
    const qv::Table* sst = data.find("SST");
    std::printf("report              %s\n", report.c_str());
    std::printf("runs                %d\n", runs);
    std::printf("input               %zu route segment rows, %zu SST rows\n", f8 ? f8->rows() : 0,
                sst ? sst->rows() : 0);
    std::printf("route tables        %zu tables, %zu rows\n", route_tables, route_rows);
    std::printf("parse (once)        %.3f s\n", parse);
    std::printf("build median        %.4f s (CPU %.4f s)\n", median(build), median(cpu_build));
    std::printf("write median        %.3f s (CPU %.3f s)\n", median(write), median(cpu_write));
    std::printf("stage median        %.3f s (build + write)\n", median(stage));
    std::printf("bare loop median    %.3f s (CPU %.3f s)\n", median(bare), median(cpu_bare));
    // Ratios of medians, where a value above 1 means that the results-workbook writer is slower
    // than the plain loop.
    std::printf("write / bare        %.3f (CPU %.3f)\n", median(write) / median(bare), median(cpu_write) / median(cpu_bare));
    std::printf("peak memory         %.1f MB\n", double(peak_rss_kb()) / 1024.0);
    // Measures the file written by the last route stage, so it has to run before the folder is
    // removed.
    std::printf("workbook size       %.1f MB\n", double(fs::file_size(work / "bench-Routes.xlsx")) / 1e6);
    // The error code keeps a failed removal from throwing after the figures have been printed.
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
