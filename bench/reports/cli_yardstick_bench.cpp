// One run of a report done the plainest way, as a yardstick for whole-process
// timings of the program with the Excel and H5_file outputs: parse the report,
// write its result store, then write its results workbook with a bare writer
// loop (the same cells and formats, nothing of ours in between). The files land
// where the program puts them.
//
//   qv_bench_cli_yardstick REPORT
#include <cstdio>
#include <exception>
#include <string>

#include "bare_workbook.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"
#include "store/result_store.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REPORT\n", argv[0]);
        return 2;
    }
    try {
        auto [data, meta] = qv::parse_file(argv[1]);
        if (!qv::save_h5_file(data, meta)) {
            std::fprintf(stderr, "store not written\n");
            return 1;
        }
        qv::bench::bare_loop(data, meta, qv::get_results_path2(meta, ".xlsx"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
