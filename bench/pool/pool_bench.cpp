// The worker pool's speed: a slow fake SES on 2 workers against 1, a large
// report with workbook and store on 2 workers against one after another, the
// pool's own cost per file, and one refresh of the shared state.
//
//   pool_bench [large report] [runs]
//
// Worker log lines go to standard error; the figures (medians) to standard output.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/pipeline.hpp"
#include "app/pool.hpp"
#include "app/progress.hpp"
#include "bench_timing.hpp"
#include "core/error.hpp"
#include "core/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv;

// Owns a scratch folder for one measurement: created under a unique name, and removed with all its
// contents when the enclosing block ends. The pool runs of that block must finish before then,
// since their inputs and outputs lie inside it.
struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "qv-pool-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw Error("cannot create a scratch folder");
        path = tmpl;
    }
    ~Folder() {
        // The error code keeps a failed removal from throwing out of the destructor, which would
        // end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

RunRecord record(FileType type, const std::vector<std::string>& files, const std::vector<std::string>& outputs,
                 const std::string& exe, int workers) {
    RunRecord s;
    s.file_type = type;
    s.files = files;
    s.outputs = outputs;
    s.ses_exe = exe;
    // A count of 0 leaves the record's default in place. The callers that start no pool pass 0.
    if (workers > 0) s.workers = workers;
    return s;
}

// Seconds for one pool run of the record.
double pool_seconds(const RunRecord& settings) {
    // A new manager for each run, so that no queue, done list or error from an earlier run carries
    // over.
    Manager_Class manager;
    PoolOptions options;
    options.worker_program = std::string(QV_BINARY_DIR) + "/quenvale";
    // The pool is constructed before the clock starts, so only run() is timed.
    ProcessingPool pool(settings, manager, options);
    const auto t0 = bench::Clock::now();
    const PoolResult result = pool.run({});
    const double s = bench::seconds_since(t0);
    // Errors are reported on standard error and the time is still returned, so the figures on
    // standard output have to be read together with these messages.
    if (!result.ok()) std::fprintf(stderr, "pool run with %zu error(s)\n", result.errors);
    return s;
}

// Runs the body one call after another. The count must be at least 1 for a median to exist, which
// main ensures by clamping it.
template <class Body>
double median_of(int runs, Body body) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) v.push_back(body());
    return bench::median(v);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string large = argc > 1 ? argv[1] : "";
    // Text that is not a number makes atoi return 0, which is raised to 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    log::set_level(log::Level::Warning);
    const std::string example = std::string(QV_SOURCE_DIR) + "/examples/demo.OUT";

    {  // A fake SES that takes a second, 8 files.
        Folder dir;
        const std::string ses = dir.file("ses.exe");
        // The script takes the input path as its first argument, and ${1%.*} strips the extension:
        // run0.inp yields run0.OUT, a copy of the example report. The temporary stream closes at
        // the end of this statement, which matters because a file still open for writing cannot be
        // executed.
        std::ofstream(ses) << "#!/bin/sh\nsleep 1\ncp '" << example << "' \"${1%.*}.OUT\"\n";
        fs::permissions(ses, fs::perms::owner_all);
        std::vector<std::string> inputs;
        for (int i = 0; i < 8; ++i) {
            inputs.push_back(dir.file("run" + std::to_string(i) + ".inp"));
            std::ofstream(inputs.back()) << "input";
        }
        // The sleep sets a floor: eight one-second runs need at least 8 s one at a time and 4 s
        // two at a time. A ratio near 0.5 therefore means that the second worker is fully used.
        const double one = median_of(runs, [&] { return pool_seconds(record(FileType::Input, inputs, {"Excel"}, ses, 1)); });
        const double two = median_of(runs, [&] { return pool_seconds(record(FileType::Input, inputs, {"Excel"}, ses, 2)); });
        std::printf("slow SES, 8 files: 1 worker %.2f s, 2 workers %.2f s, ratio %.2f\n", one, two, two / one);
    }
    {  // Trivial stages: the pool's own cost per file.
        Folder dir;
        std::vector<std::string> inputs;
        for (int i = 0; i < 200; ++i) {
            inputs.push_back(dir.file("t" + std::to_string(i) + ".inp"));
            std::ofstream(inputs.back()) << "input";
        }
        // /bin/true exits at once and no outputs are asked for, so what remains is mostly process
        // starts and bookkeeping. A run of 2 s would print as 10 ms per file.
        const double s = median_of(runs, [&] { return pool_seconds(record(FileType::Input, inputs, {}, "/bin/true", 1)); });
        std::printf("trivial stages, 200 files on 1 worker: %.3f s, %.2f ms per file (SES start included)\n", s,
                    s * 1000 / 200);
    }
    {  // One refresh: snapshots of every shared object and the progress, 1,000 queued files, 8 workers.
        // No pool runs here. The manager is filled by hand, with made-up process ids 1000 to 1007
        // as the row keys.
        Manager_Class manager;
        std::vector<std::string> queued;
        for (int i = 0; i < 1000; ++i) queued.push_back("file_" + std::to_string(i));
        manager.set_queued_files(queued);
        for (long pid = 1000; pid < 1008; ++pid) manager.set_row(pid, {"file", "Done", "Processing", "-", "Queued", "-"});
        for (int i = 0; i < 100; ++i) manager.append_done("done_" + std::to_string(i));
        const ProcessSettings p = create_process_settings(record(FileType::Input, {}, {"Excel"}, "", 0));
        // 1100 is the 1,000 queued files plus the 100 done ones.
        ProgressTracker tracker(1100, p);
        const int n = 1000;
        const auto t0 = bench::Clock::now();
        // Adding up the sizes and printing a digit of the sum keeps the results in use, so the
        // calls cannot be optimised away.
        size_t sink = 0;
        for (int i = 0; i < n; ++i) {
            sink += manager.queued_files().size() + manager.done_files().size() + manager.error_messages().size();
            sink += manager.processing_dictionary().size();
            sink += refresh_progress(manager, tracker).size();
        }
        std::printf("one refresh of the shared state (1,000 queued, 8 workers): %.3f ms [%zu]\n",
                    bench::seconds_since(t0) * 1000 / n, sink % 10);
    }
    if (!large.empty()) {  // A large report with workbook and store.
        Folder dir;
        std::vector<std::string> files;
        for (int i = 0; i < 8; ++i) {
            files.push_back(dir.file("large" + std::to_string(i) + ".OUT"));
            // Each file is a separate copy under its own name, so the eight results do not
            // overwrite each other.
            fs::copy_file(large, files.back());
        }
        const std::vector<std::string> outputs{"Excel", "H5_file"};
        // Turns alternate, so that a change in the machine's load hits both alike.
        std::vector<double> sequential, one, two;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = bench::Clock::now();
            for (const auto& f : files) {
                // The baseline handles one file per record inside this process, without pool or
                // worker program. Set against the one-worker time, it shows what the pool adds.
                RunRecord single = record(FileType::Output, {f}, outputs, "", 0);
                CollectingSink quiet;
                single_sim(single, &quiet);
            }
            sequential.push_back(bench::seconds_since(t0));
            one.push_back(pool_seconds(record(FileType::Output, files, outputs, "", 1)));
            two.push_back(pool_seconds(record(FileType::Output, files, outputs, "", 2)));
        }
        // The ratio printed below divides the two-worker time by this baseline, unlike the slow
        // SES figure, which divides by the one-worker time.
        const double s = bench::median(sequential), p1 = bench::median(one), p2 = bench::median(two);
        std::printf("large report x8 with Excel and H5_file: one after another %.2f s, 1 worker %.2f s, "
                    "2 workers %.2f s, ratio 2 workers / one after another %.2f\n",
                    s, p1, p2, p2 / s);
    }
    return 0;
}
