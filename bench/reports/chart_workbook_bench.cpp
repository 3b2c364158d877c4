// Timing harness for the chart workbook.
//
//   qv_bench_chart_workbook REPORT [RUNS]
//
// Reads REPORT once, then times, RUNS times each (default 7): choosing the
// chart data, writing the chart workbook, and the whole chart stage (both,
// without export). Prints the medians, the number of charts, lines and marked
// points, and the size of the workbook beside the size of the same data sheet
// written alone (no charts) straight through the writer.
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "reader/parse_file.hpp"
#include "reports/chart_data.hpp"
#include "reports/chart_workbook.hpp"

namespace fs = std::filesystem;

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

// The data sheet of the chart workbook alone, with the same layout and cells:
// per chart the x column, a column per line, then a column per line with
// markers holding its marked values.
void data_sheet_only(const std::vector<qv::ChartSpec>& charts, const std::string& path) {
    // In constant memory mode the writer keeps just the current row and flushes it once a later
    // row is started, so cells have to arrive in row order. That is why the loops below go by row
    // first and by chart second; writing one chart block after another would lose the later
    // blocks' upper rows.
    lxw_workbook_options o{};
    o.constant_memory = LXW_TRUE;
    o.use_zip64 = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &o);
    lxw_worksheet* ws = workbook_add_worksheet(wb, qv::CHART_DATA_SHEET);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    std::vector<lxw_col_t> first;
    // Column 0 can stand for "none" because it is taken by the x column of the first chart, so no
    // marker column can have that number.
    std::vector<std::vector<lxw_col_t>> marker_col(charts.size());  // per chart, per line (0: none)
    size_t col = 0, rows = 0;
    for (size_t b = 0; b < charts.size(); ++b) {
        const auto& c = charts[b];
        first.push_back(lxw_col_t(col));
        worksheet_set_column(ws, lxw_col_t(col), lxw_col_t(col), 12, nullptr);
        // Marker columns follow the line columns and are handed out just to lines that have
        // markers. A first chart with three lines, one of them marked, has x in column 0, lines in
        // 1 to 3 and the markers in 4; next ends at 5, which stays blank, and the second chart
        // starts at column 6.
        size_t next = col + 1 + c.curves.size();
        for (const auto& k : c.curves) marker_col[b].push_back(k.markers.empty() ? 0 : lxw_col_t(next++));
        col = next + 1;
        // The sheet runs as far down as the longest chart; shorter charts drop out of the row loop
        // on their own.
        rows = std::max(rows, c.x.size());
    }
    // The chart names of row 0 are finished for the whole sheet before the headings of row 1
    // begin, to keep the row order that constant memory mode needs. Within one row the column
    // order is free.
    for (size_t b = 0; b < charts.size(); ++b) worksheet_write_string(ws, 0, first[b], charts[b].sheet.c_str(), bold);
    for (size_t b = 0; b < charts.size(); ++b) {
        worksheet_write_string(ws, 1, first[b], charts[b].x_heading.c_str(), bold);
        for (size_t i = 0; i < charts[b].curves.size(); ++i) {
            const std::string& name = charts[b].curves[i].name;
            worksheet_write_string(ws, 1, lxw_col_t(first[b] + 1 + i), name.c_str(), bold);
        }
        for (size_t i = 0; i < charts[b].curves.size(); ++i)
            if (marker_col[b][i])
                worksheet_write_string(ws, 1, marker_col[b][i],
                                       (charts[b].curves[i].name + qv::MARKER_HEADING).c_str(), bold);
    }
    // A cursor per line into its markers, which are row indices. Just the entry under the cursor
    // is compared with the current row, so the indices must be ascending without repeats: with
    // markers 4 and 9 the cursor waits for row 4, writes, then waits for row 9. An entry out of
    // order would hold the cursor and drop the markers after it.
    std::vector<std::vector<size_t>> next(charts.size());
    for (size_t b = 0; b < charts.size(); ++b) next[b].assign(charts[b].curves.size(), 0);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t b = 0; b < charts.size(); ++b) {
            const auto& c = charts[b];
            if (r >= c.x.size()) continue;
            // Two heading rows come first, so data row 0 lands in zero-based sheet row 2. The same
            // index r serves x and y, so a line needs at least as many y values as the chart has x
            // values.
            worksheet_write_number(ws, lxw_row_t(2 + r), first[b], c.x[r], nullptr);
            // A NaN marks a gap in the line and leaves the cell empty.
            for (size_t i = 0; i < c.curves.size(); ++i)
                if (!std::isnan(c.curves[i].y[r]))
                    worksheet_write_number(ws, lxw_row_t(2 + r), lxw_col_t(first[b] + 1 + i), c.curves[i].y[r],
                                           nullptr);
            for (size_t i = 0; i < c.curves.size(); ++i) {
                const auto& marks = c.curves[i].markers;
                if (next[b][i] < marks.size() && marks[next[b][i]] == r) {
                    worksheet_write_number(ws, lxw_row_t(2 + r), marker_col[b][i], c.curves[i].y[r], nullptr);
                    ++next[b][i];
                }
            }
        }
    }
    workbook_close(wb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s REPORT [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string report = argv[1];
    // atoi gives 0 for text that is not a number, and the floor of 1 turns that into a single run,
    // so the medians have a value and the workbook measured at the end exists.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // The process id keeps harnesses running at the same time out of each other's folder.
    const fs::path work = fs::temp_directory_path() / ("qv_bench_charts_" + std::to_string(::getpid()));
    fs::create_directories(work);

    qv::CollectingSink sink;
    const auto t0 = Clock::now();
    auto [data, meta] = qv::parse_file(report, &sink);
    const double parse = seconds_since(t0);
    // The chart stage derives its output path from this entry, so its workbook lands in the work
    // folder as bench-Charts.xlsx, the name whose size is read at the end.
    meta.set("file_path", qv::MetaValue{(work / "bench.OUT").string()});
    qv::RunRecord settings;

    std::vector<double> build, write, stage;
    std::vector<qv::ChartSpec> charts;
    for (int run = 0; run < runs; ++run) {
        auto t = Clock::now();
        charts = qv::build_charts(settings, data, meta, &sink);
        build.push_back(seconds_since(t));

        t = Clock::now();
        // A file name of its own keeps this direct write apart from the workbook of the stage
        // below.
        qv::write_chart_book((work / "direct.xlsx").string(), charts, "bench.OUT");
        write.push_back(seconds_since(t));

        t = Clock::now();
        // Chooses the chart data again from the parsed report instead of taking charts, so this
        // time covers both steps and should be near the sum of the two above.
        const qv::Outcome o = qv::create_chart_excel(settings, data, meta, &sink);
        stage.push_back(seconds_since(t));
        if (!o.is_done()) {
            std::fprintf(stderr, "chart workbook not written: %s\n", o.reason.c_str());
            return 1;
        }
    }
    // Runs once and outside the timers, since just the size of its file is used. It takes the
    // charts left by the last run.
    data_sheet_only(charts, (work / "data-only.xlsx").string());
    size_t lines = 0, points = 0, marked = 0;
    for (const auto& c : charts) {
        lines += c.curves.size();
        // Counts grid positions, gaps included: 100 x values with 3 lines give 300 points even
        // where some y values are NaN.
        points += c.x.size() * c.curves.size();
        for (const auto& k : c.curves) marked += k.markers.size();
    }
    const double book = double(fs::file_size(work / "bench-Charts.xlsx"));
    const double plain = double(fs::file_size(work / "data-only.xlsx"));
    std::printf("report              %s\n", report.c_str());
    std::printf("runs                %d\n", runs);
    std::printf("charts              %zu charts, %zu lines, %zu points, %zu with markers\n", charts.size(), lines,
                points, marked);
    std::printf("parse (once)        %.3f s\n", parse);
    std::printf("chart data median   %.4f s\n", median(build));
    std::printf("write median        %.4f s\n", median(write));
    std::printf("stage median        %.4f s (chart data + write)\n", median(stage));
    std::printf("workbook size       %.1f kB\n", book / 1e3);
    std::printf("data sheet alone    %.1f kB\n", plain / 1e3);
    // A ratio of 1.250 means that the workbook with charts is a quarter larger than its data sheet
    // alone.
    std::printf("size ratio          %.3f\n", book / plain);
    std::printf("peak memory         %.1f MB\n", double(peak_rss_kb()) / 1024.0);
    // With an error code the removal reports failure without throwing, so leftover files do not
    // turn a finished measurement into an error.
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
