// Results viewer timings under the offscreen platform, on a result store:
//   - the window shown with its first chart painted, from the moment the store
//     is chosen (open_files), and until every table is in;
//   - one step of the route slider, both profiles recomputed and painted;
//   - eight copies of the store overlaid: reading them, the overlay painted, and
//     a change of segment redrawn;
//   - peak memory against the uncompressed size of the stores' tables.
// Each figure is the median of several rounds (steps: of every step).
//
//   viewer_bench STORE.h5 [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <hdf5.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QListWidget>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include "gui/chart_view.hpp"
#include "gui/results_viewer.hpp"
#include "support/bench_timing.hpp"
#include "support/silent_dialogs.hpp"

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds_since;
using namespace qv::gui;

namespace {

// Runs the event loop until `done` holds (at most 60 s).
template <class Done>
void spin_until(Done done) {
    const auto t0 = Clock::now();
    while (!done() && seconds_since(t0) < 60) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The bytes the tables of a run hold in memory, uncompressed.
double table_bytes(const qv::ViewRun& run) {
    double bytes = 0;
    for (const qv::Table& t : run.data.tables)
        for (const auto* cols : {&t.index, &t.columns})
            for (const qv::Column& c : *cols) {
                bytes += 8.0 * double(c.ints.size() + c.dbls.size()) + double(c.valid.size());
                for (const std::string& s : c.texts) bytes += double(s.size());
            }
    return bytes;
}

// Resident memory of this process now, in MB.
double rss_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The uncompressed size of every dataset of an HDF5 file, in bytes, as HDF5 counts it.
double store_bytes(const std::string& path) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return 0;
    double total = 0;
    H5Ovisit(
        file, H5_INDEX_NAME, H5_ITER_NATIVE,
        [](hid_t object, const char* name, const H5O_info_t* info, void* sum) -> herr_t {
            if (info->type != H5O_TYPE_DATASET) return 0;
            const hid_t d = H5Dopen2(object, name, H5P_DEFAULT);
            const hid_t space = H5Dget_space(d), type = H5Dget_type(d);
            *static_cast<double*>(sum) += double(H5Sget_simple_extent_npoints(space)) * double(H5Tget_size(type));
            H5Tclose(type);
            H5Sclose(space);
            H5Dclose(d);
            return 0;
        },
        &total);
    H5Fclose(file);
    return total;
}

void print(const char* what, double value, const char* unit) { std::printf("%-44s %10.1f %s\n", what, value, unit); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: viewer_bench STORE.h5 [ROUNDS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string store = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QApplication app(argc, argv);
    qv::bench::SilentDialogs dialogs;
    ViewerOptions options;
    options.dialogs = &dialogs;
    options.settings_path.clear();

    // What the window costs without any run: the baseline of the memory figure.
    double empty_mb = 0;
    {
        ResultsViewer viewer(nullptr, options);
        viewer.resize(1180, 760);
        viewer.show();
        QApplication::processEvents();
        viewer.grab();
        empty_mb = rss_mb();
    }

    // The first chart, and every table.
    std::vector<double> first, whole;
    double stores_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        ResultsViewer viewer(nullptr, options);
        viewer.resize(1180, 760);
        viewer.show();
        QApplication::processEvents();
        const auto t0 = Clock::now();
        viewer.open_files({QString::fromStdString(store)});
        spin_until([&] { return viewer.history_view()->line_count() > 0; });
        viewer.history_view()->repaint();
        first.push_back(seconds_since(t0) * 1e3);
        spin_until([&] { return !viewer.is_loading(); });
        whole.push_back(seconds_since(t0) * 1e3);
        if (!viewer.runs().empty()) stores_bytes = table_bytes(*viewer.runs().front());
    }
    print("first chart shown after the store is chosen", median(first), "ms");
    print("every table in", median(whole), "ms");

    // The route slider.
    std::vector<double> steps;
    {
        ResultsViewer viewer(nullptr, options);
        viewer.resize(1180, 760);
        viewer.show();
        viewer.open_files({QString::fromStdString(store)});
        spin_until([&] { return !viewer.is_loading(); });
        viewer.tabs()->setCurrentIndex(ResultsViewer::ProfileTab);
        QApplication::processEvents();
        QSlider* slider = viewer.time_slider();
        const int count = slider->maximum() + 1;
        const int stride = std::max(1, count / 100);
        for (int i = 0; i < count; i += stride) {
            const auto t0 = Clock::now();
            slider->setValue(i);
            viewer.velocity_view()->repaint();
            viewer.temperature_view()->repaint();
            steps.push_back(seconds_since(t0) * 1e3);
        }
        std::printf("slider: %zu steps over %d times, %zu points on the route\n", steps.size(), count,
                    viewer.velocity_view()->spec().x.size());
    }
    if (!steps.empty()) {
        print("slider step (median)", median(steps), "ms");
        print("slider step (slowest)", *std::max_element(steps.begin(), steps.end()), "ms");
    }

    // Eight runs overlaid.
    const fs::path folder = fs::temp_directory_path() / ("qv-viewer-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    QStringList copies;
    for (int i = 1; i <= int(qv::MAX_OVERLAID_RUNS); ++i) {
        const fs::path copy = folder / ("run" + std::to_string(i) + ".h5");
        fs::copy_file(store, copy, fs::copy_options::overwrite_existing);
        copies << QString::fromStdString(copy.string());
    }
    std::vector<double> reading, overlay, change;
    double loaded_mb = 0;
    for (int r = 0; r < rounds; ++r) {
        ResultsViewer viewer(nullptr, options);
        viewer.resize(1180, 760);
        viewer.show();
        auto t0 = Clock::now();
        viewer.open_files(copies);
        spin_until([&] { return !viewer.is_loading(); });
        reading.push_back(seconds_since(t0) * 1e3);
        std::vector<int> rows;
        for (int i = 0; i < int(copies.size()); ++i) rows.push_back(i);
        t0 = Clock::now();
        viewer.tick_runs(rows);
        viewer.history_view()->repaint();
        overlay.push_back(seconds_since(t0) * 1e3);
        QListWidget* keys = viewer.key_list();
        t0 = Clock::now();
        keys->clearSelection();
        keys->item(keys->count() / 2)->setSelected(true);
        viewer.history_view()->repaint();
        change.push_back(seconds_since(t0) * 1e3);
        if (r == 0) loaded_mb = rss_mb();
        if (r == 0 && viewer.history_view()->line_count() != int(copies.size()))
            std::fprintf(stderr, "the overlay shows %d lines, not %d\n", viewer.history_view()->line_count(),
                         int(copies.size()));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    print("8 stores read", median(reading), "ms");
    print("8 runs overlaid and painted", median(overlay), "ms");
    print("overlay of another segment painted", median(change), "ms");

    const double peak_mb = double(qv::bench::peak_rss_kb()) / 1024.0;
    const double tables_mb = stores_bytes * double(qv::MAX_OVERLAID_RUNS) / (1024.0 * 1024.0);
    const double stores_mb = store_bytes(store) * double(qv::MAX_OVERLAID_RUNS) / (1024.0 * 1024.0);
    print("tables of the 8 runs in memory", tables_mb, "MB");
    print("uncompressed size of the 8 stores (HDF5)", stores_mb, "MB");
    print("memory of the window without a run", empty_mb, "MB");
    print("memory with the 8 runs overlaid", loaded_mb, "MB");
    print("  of which the runs (above the empty window)", loaded_mb - empty_mb, "MB");
    print("peak memory of this process", peak_mb, "MB");
    print("limit (stores uncompressed + 50 MB)", stores_mb + 50, "MB");
    return 0;
}
