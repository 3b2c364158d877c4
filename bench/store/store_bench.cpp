// Times the result store on SES reports: parse the report, then write the
// store and read it back; median of several runs each, one thread.
// Usage: store_bench [--runs N] [--store-runs N] [--dir FOLDER] [--keep] report...
// --keep leaves the stores of the reports in the folder.
// Without a report it times synthetic tables of a large run's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "store/result_store.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"

using qv::bench::Clock;
using qv::bench::cpu_seconds;
using qv::bench::median;
using qv::bench::peak_rss_kb;
using qv::bench::seconds_since;

namespace {

namespace fs = std::filesystem;

// Drops each status line, so the parser's messages cost no console output while it is timed.
struct QuietSink : qv::StatusSink {
    void gui_text(const std::string&) override {}
};

// Tables shaped like the second-by-second output of a large run: segments x
// print times for SSA, sub-segments for SST, trains for TRA.
qv::DataMap synthetic(size_t times, size_t segments, size_t subs, size_t trains) {
    // Each pass of the time loop adds one row per segment to SSA, one per sub-segment of each
    // segment to SST and one per train to TRA. With the sizes main passes (361, 300, 3, 20) that
    // is 108300, 324900 and 7220 rows. Every row pushes exactly one value to each index and value
    // column, which keeps the columns of a table equally long.
    qv::DataMap d;
    qv::Table ssa, sst, tra;
    ssa.index = {qv::Column("Time", qv::Kind::Double), qv::Column("Segment", qv::Kind::Int)};
    ssa.columns = {qv::Column("ID", qv::Kind::Text), qv::Column("Title", qv::Kind::Text),
                   qv::Column("Airflow", qv::Kind::Double), qv::Column("Air_Velocity", qv::Kind::Double)};
    sst.index = {qv::Column("Time", qv::Kind::Double), qv::Column("Segment", qv::Kind::Int),
                 qv::Column("Sub", qv::Kind::Int)};
    sst.columns = {qv::Column("ID", qv::Kind::Text)};
    for (const char* c : {"Air_Temp", "Humidity", "Sensible", "Latent", "Actual_Airflow_QV"})
        sst.columns.emplace_back(c, qv::Kind::Double);
    tra.index = {qv::Column("Time", qv::Kind::Double), qv::Column("Train_Number", qv::Kind::Int)};
    tra.columns = {qv::Column("Route_Number", qv::Kind::Int), qv::Column("Train_Type_Number", qv::Kind::Int)};
    for (int i = 0; i < 14; ++i) tra.columns.emplace_back("C" + std::to_string(i), qv::Kind::Double);
    for (size_t t = 0; t < times; ++t) {
        // Steps of 10, so 361 times run from 0 to 3600.
        const double time = double(t) * 10.0;
        for (size_t s = 0; s < segments; ++s) {
            // The ID changes with segment and time, while the titles below repeat after 40
            // segments: text that varies and text that recurs both reach the store.
            const std::string id = qv::format_decimal(time) + "_" + std::to_string(101 + s);
            ssa.index[0].push_double(time);
            ssa.index[1].push_int(int64_t(101 + s));
            ssa.columns[0].push_text(id);
            ssa.columns[1].push_text("Segment title " + std::to_string(s % 40));
            // The figures come from the counters alone, so each run of the program stores the same
            // data; s = 1, t = 2 gives 39 / 7 = 5.571..., a fraction that fills the whole double.
            ssa.columns[2].push_double(double((s * 37 + t) % 1000) / 7.0);
            ssa.columns[3].push_double(double((s * 11 + t) % 500) / 13.0);
            for (size_t u = 1; u <= subs; ++u) {
                sst.index[0].push_double(time);
                sst.index[1].push_int(int64_t(101 + s));
                sst.index[2].push_int(int64_t(u));
                sst.columns[0].push_text(id + "_" + std::to_string(u));
                // Column 0 is the text ID pushed above, so the doubles start at 1.
                for (size_t c = 1; c < sst.columns.size(); ++c)
                    sst.columns[c].push_double(double((s + u * c + t) % 997) / 3.0);
            }
        }
        for (size_t r = 0; r < trains; ++r) {
            tra.index[0].push_double(time);
            tra.index[1].push_int(int64_t(r + 1));
            tra.columns[0].push_int(int64_t(r % 3 + 1));
            tra.columns[1].push_int(int64_t(r % 2 + 1));
            // The first two columns hold the route and type numbers; the 14 doubles follow them.
            for (size_t c = 2; c < tra.columns.size(); ++c) tra.columns[c].push_double(double((r * c + t) % 991) / 9.0);
        }
    }
    d.put("SSA", std::move(ssa));
    d.put("SST", std::move(sst));
    d.put("TRA", std::move(tra));
    return d;
}

void report_sizes(const qv::DataMap& data) {
    for (const auto& t : data.tables)
        std::printf("  %-4s %8zu rows, %2zu columns\n", t.name.c_str(), t.rows(), t.columns.size());
}

// Medians in seconds, by which main divides the parse medians.
struct StoreTimes {
    double read_wall, read_cpu;
};

// Writes and reads the store `runs` times; prints medians; returns the read medians.
StoreTimes time_store(const qv::DataMap& data, const qv::Metadata& meta, int runs) {
    std::vector<double> writes, reads, both, cpu_writes, cpu_reads;
    // save_h5_file is given no path, only the metadata, so the file to read back is worked out
    // from the same file_path entry. The caller must set that entry first.
    const std::string store = qv::get_file_path_with_suffix(meta.text("file_path"), ".h5");
    for (int r = 0; r < runs; ++r) {
        const double c0 = cpu_seconds();
        const auto t0 = Clock::now();
        qv::save_h5_file(data, meta);
        const double w = seconds_since(t0);
        // One reading of the processor clock ends the write and starts the read.
        const double c1 = cpu_seconds();
        const auto t1 = Clock::now();
        const auto back = qv::read_h5_file(store);
        // Taken while `back` is still alive, so freeing the tables just read is left out of the
        // time.
        const double rd = seconds_since(t1);
        cpu_writes.push_back(c1 - c0);
        cpu_reads.push_back(cpu_seconds() - c1);
        if (back.first.tables.size() != data.tables.size()) std::printf("  (read back a different table count)\n");
        writes.push_back(w);
        reads.push_back(rd);
        // The median of the sums isn't the sum of the medians: writes 1, 2, 9 with reads 5, 1, 2
        // give sums 6, 3, 11 and median 6, not 2 + 2.
        both.push_back(w + rd);
    }
    std::printf("  store %.1f MB; write %.4f s, read %.4f s, write+read %.4f s (median of %d)\n",
                double(fs::file_size(store)) / 1e6, median(writes), median(reads), median(both), runs);
    std::printf("  processor time: write %.4f s, read %.4f s\n", median(cpu_writes), median(cpu_reads));
    return {median(reads), median(cpu_reads)};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7, store_runs = 0;
    bool keep = false;
    std::string dir = fs::temp_directory_path().string();
    std::vector<std::string> files;
    for (int a = 1; a < argc; ++a) {
        // The check on a + 1 keeps ++a inside argv. A count of 0, or text that atoi reads as 0, is
        // raised to 1, because median() needs at least one figure.
        if (!std::strcmp(argv[a], "--runs") && a + 1 < argc) runs = std::max(1, std::atoi(argv[++a]));
        else if (!std::strcmp(argv[a], "--store-runs") && a + 1 < argc) store_runs = std::max(1, std::atoi(argv[++a]));
        else if (!std::strcmp(argv[a], "--dir") && a + 1 < argc) dir = argv[++a];
        else if (!std::strcmp(argv[a], "--keep")) keep = true;
        else files.push_back(argv[a]);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep lines if the process dies
    qv::log::set_level(qv::log::Level::Error);
    // Zero means --store-runs was not given, since a given count is at least 1.
    if (store_runs == 0) store_runs = runs;
    QuietSink sink;

    if (files.empty()) {
        const qv::DataMap data = synthetic(361, 300, 3, 20);
        qv::Metadata meta;
        // This program writes no synthetic.OUT; the name leads time_store to synthetic.h5, which
        // is removed below even with --keep.
        meta.set("file_path", qv::MetaValue{(fs::path(dir) / "synthetic.OUT").string()});
        meta.set("ses_version", qv::MetaValue{std::string("IP")});
        std::printf("synthetic run\n");
        report_sizes(data);
        time_store(data, meta, store_runs);
        fs::remove(fs::path(dir) / "synthetic.h5");
        return 0;
    }
    for (const auto& file : files) {
        std::vector<double> parses, cpu_parses;
        // Declared outside the loop so that the last parse remains for the store timing.
        std::pair<qv::DataMap, qv::Metadata> run;
        for (int r = 0; r < runs; ++r) {
            const double c0 = cpu_seconds();
            const auto t0 = Clock::now();
            run = qv::parse_file(file, &sink);
            parses.push_back(seconds_since(t0));
            cpu_parses.push_back(cpu_seconds() - c0);
        }
        // The store goes to the scratch folder, named after the report.
        const std::string out = (fs::path(dir) / fs::path(file).filename()).string();
        // For runs/a.OUT and --dir scratch, file_path becomes scratch/a.OUT and time_store then
        // uses scratch/a.h5.
        run.second.set("file_path", qv::MetaValue{out});
        std::printf("%s\n", file.c_str());
        report_sizes(run.first);
        std::printf("  parse %.4f s, processor time %.4f s (median of %d)\n", median(parses), median(cpu_parses), runs);
        const StoreTimes read = time_store(run.first, run.second, store_runs);
        // Says how many times longer parsing takes than reading the store: 2.0 s against 0.1 s
        // prints 20.0.
        std::printf("  parse / read = %.1f (processor time %.1f)\n", median(parses) / read.read_wall,
                    median(cpu_parses) / read.read_cpu);
        if (!keep) fs::remove(qv::get_file_path_with_suffix(out, ".h5"));
    }
    return 0;
}
