// The results viewer offscreen: opening stores on the worker thread, picking
// a quantity and segments, the route slider, overlays and their refusal, the
// difference view, export (PNG, SVG, CSV equal to the model), the choices
// kept in the settings file, and the two ways in from the other windows.
#include "gui/results_viewer.hpp"

#include <gtest/gtest.h>

#include <QValueAxis>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <set>

#include "app/settings_file.hpp"
#include "core/paths.hpp"
#include "fake_dialogs.hpp"
#include "gui/chart_view.hpp"
#include "gui/monitor.hpp"
#include "gui/start_screen.hpp"
#include "support/scratch_dir.hpp"
#include "support/view_runs.hpp"

using namespace qv;
using namespace qv::gui;

namespace {

// Waits until the viewer has read its files (at most 30 s).
bool wait_loaded(ResultsViewer& viewer) {
    if (!viewer.is_loading()) return true;
    QEventLoop loop;
    QObject::connect(&viewer, &ResultsViewer::loading_finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    QApplication::processEvents();
    return !viewer.is_loading();
}

std::string read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// The distinct colours of an image (up to 50).
size_t colour_count(const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 0; y < image.height() && seen.size() < 50; y += 3)
        for (int x = 0; x < image.width() && seen.size() < 50; x += 3) seen.insert(image.pixel(x, y));
    return seen.size();
}

std::vector<std::string> curve_names(const ChartSpec& c) {
    std::vector<std::string> out;
    for (const Curve& k : c.curves) out.push_back(k.name);
    return out;
}

struct ViewerTest : ::testing::Test {
    test::ScratchDir dir;
    test::FakeDialogs dialogs;
    std::string a, b, si;

    void SetUp() override {
        a = test::write_view_store(dir.root(), "a");
        b = test::write_view_store(dir.root(), "b", "IP", 2, 30.0);
        si = test::write_view_store(dir.root(), "si", "SI");
        ASSERT_FALSE(a.empty() || b.empty() || si.empty());
    }

    ViewerOptions options() {
        ViewerOptions o;
        o.dialogs = &dialogs;
        o.settings_path = dir.file(SETTINGS_FILE_NAME);
        return o;
    }
};

}  // namespace

TEST_F(ViewerTest, OpenPickSliderOverlayDifferenceAndExport) {
    ResultsViewer viewer(nullptr, options());
    viewer.show();
    viewer.open_files({QString::fromStdString(a), QString::fromStdString(b)});
    EXPECT_TRUE(viewer.is_loading());
    ASSERT_TRUE(wait_loaded(viewer));
    ASSERT_EQ(viewer.runs().size(), 2u);
    EXPECT_EQ(viewer.progress_text(), "2 runs open.");
    // Every table of the store is in, not just the first one read.
    EXPECT_TRUE(viewer.runs()[0]->data.find("SST"));
    EXPECT_TRUE(viewer.runs()[0]->data.find("TRA"));

    // Pick: two segments of the airflow; the chart is the model's.
    const ViewRun model = test::view_run("a.h5");
    const Quantity airflow = *find_quantity(view_quantities(model), "SSA", "Airflow");
    ASSERT_EQ(viewer.pick_keys({"2 SEG 2", "3 SEG 3 (fire)"}), 2);
    std::vector<SeriesKey> keys = filter_keys(series_keys(model, "SSA"), "seg 2");
    keys.push_back(filter_keys(series_keys(model, "SSA"), "fire").front());
    const ChartSpec expected = time_history(model, airflow, keys);
    EXPECT_EQ(viewer.history_view()->line_count(), 2);
    EXPECT_EQ(chart_csv(viewer.history_view()->spec()), chart_csv(expected));
    viewer.history_view()->hover_at(0, QPointF(9.0, 0.0));
    EXPECT_EQ(viewer.history_view()->hover_text(), "2 SEG 2: 20 kcfm at 10 s");
    viewer.filter_edit()->setText("fire");
    EXPECT_EQ(viewer.key_list()->count(), 1);
    viewer.filter_edit()->clear();
    EXPECT_EQ(viewer.key_list()->count(), 3);

    // Slider: the profile at each time, the train marked, the hottest time.
    viewer.tabs()->setCurrentIndex(ResultsViewer::ProfileTab);
    const ViewRoute route = view_routes(model).front();
    viewer.time_slider()->setValue(0);
    const auto value_axis = [](ResultChartView* view) {
        auto* axis = static_cast<QValueAxis*>(view->chart()->axes(Qt::Vertical).first());
        return std::make_pair(axis->min(), axis->max());
    };
    const auto temperature_axis_at_0 = value_axis(viewer.temperature_view());
    const auto velocity_axis_at_0 = value_axis(viewer.velocity_view());
    viewer.time_slider()->setValue(2);
    // The axes hold still while the slider moves (or plays).
    EXPECT_EQ(value_axis(viewer.temperature_view()), temperature_axis_at_0);
    EXPECT_EQ(value_axis(viewer.velocity_view()), velocity_axis_at_0);
    EXPECT_EQ(chart_csv(viewer.velocity_view()->spec()), chart_csv(route_profile(model, route, 20).velocity));
    EXPECT_EQ(chart_csv(viewer.temperature_view()->spec()), chart_csv(route_profile(model, route, 20).temperature));
    EXPECT_EQ(viewer.velocity_view()->chart()->series().size(), 2);  // the line and train 1
    viewer.show_hottest_time();
    EXPECT_EQ(viewer.time_slider()->value(), 1);
    EXPECT_EQ(chart_csv(viewer.temperature_view()->spec()), chart_csv(route_profile(model, route, 10).temperature));
    const QString png = QString::fromStdString(dir.file("profile.png"));
    ASSERT_TRUE(viewer.export_png(png));
    EXPECT_GT(colour_count(QImage(png)), 5u);

    // Overlay: the first picked segment of both runs, named by run.
    viewer.tabs()->setCurrentIndex(ResultsViewer::HistoryTab);
    viewer.tick_runs({0, 1});
    const ViewRun model_b = test::view_run("b.h5", "IP", 2, 30.0);
    EXPECT_EQ(curve_names(viewer.history_view()->spec()), (std::vector<std::string>{"a.h5", "b.h5"}));
    EXPECT_EQ(chart_csv(viewer.history_view()->spec()), chart_csv(overlay_runs({&model, &model_b}, airflow, keys[0])));

    // Export of the overlay: PNG not blank, SVG written, CSV equal to the model's.
    const QString csv = QString::fromStdString(dir.file("overlay.csv"));
    const QString svg = QString::fromStdString(dir.file("overlay.svg"));
    const QString overlay_png = QString::fromStdString(dir.file("overlay.png"));
    ASSERT_TRUE(viewer.export_csv(csv));
    ASSERT_TRUE(viewer.export_svg(svg));
    ASSERT_TRUE(viewer.export_png(overlay_png));
    EXPECT_EQ(read_text(csv), chart_csv(overlay_runs({&model, &model_b}, airflow, keys[0])));
    EXPECT_NE(read_text(svg).find("<svg"), std::string::npos);
    const QImage image(overlay_png);
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(colour_count(image), 5u);

    // Difference: b minus a, the rows paired by key.
    viewer.tick_runs({});
    viewer.tabs()->setCurrentIndex(ResultsViewer::DifferenceTab);
    EXPECT_EQ(chart_csv(viewer.difference_view()->spec()), chart_csv(difference_view(model, model_b, airflow, keys)));
    EXPECT_EQ(viewer.message_text(), "");
}

TEST_F(ViewerTest, RunsInDifferentUnitsAreRefusedWithALine) {
    ResultsViewer viewer(nullptr, options());
    viewer.open_files({QString::fromStdString(a), QString::fromStdString(si)});
    ASSERT_TRUE(wait_loaded(viewer));
    viewer.tick_runs({0, 1});
    EXPECT_EQ(viewer.message_text(), "Cannot overlay stores in different units: a.h5 (IP), si.h5 (SI)");
    EXPECT_EQ(viewer.history_view()->line_count(), 0);
    viewer.tick_runs({});
    viewer.tabs()->setCurrentIndex(ResultsViewer::DifferenceTab);
    EXPECT_EQ(viewer.message_text(), "Cannot compare stores in different units: a.h5 (IP), si.h5 (SI)");

    // A file that is no store is named, and the others stay open.
    const std::string bad = dir.file("bad.h5");
    write_file_atomically(bad, "not a store");
    viewer.open_files({QString::fromStdString(bad)});
    ASSERT_TRUE(wait_loaded(viewer));
    EXPECT_EQ(viewer.runs().size(), 2u);
    EXPECT_TRUE(viewer.message_text().startsWith("Cannot open bad.h5")) << viewer.message_text().toStdString();
}

TEST_F(ViewerTest, ChoicesAreKeptInTheSettingsFileBesideTheStartScreens) {
    // A settings file of the start screen's, with a folder of its own.
    SettingsState start;
    start.directory_cache.set_folder("Output", "/runs");
    save_settings_file(dir.file(SETTINGS_FILE_NAME), start);
    {
        ResultsViewer viewer(nullptr, options());
        viewer.open_files({QString::fromStdString(a)});
        ASSERT_TRUE(wait_loaded(viewer));
        viewer.quantity_box()->setCurrentIndex(1);  // air velocity
        viewer.pick_keys({"1 SEG 1", "3 SEG 3 (fire)"});
        viewer.close();
    }
    const ViewerSettings kept = load_viewer_settings(dir.file(SETTINGS_FILE_NAME));
    EXPECT_EQ(kept.last_files, std::vector<std::string>{a});
    EXPECT_EQ(kept.table, "SSA");
    EXPECT_EQ(kept.column, "Air_Velocity");
    EXPECT_EQ(kept.keys, (std::vector<std::string>{"1", "3"}));
    SettingsState reread;
    ASSERT_TRUE(load_settings_file(dir.file(SETTINGS_FILE_NAME), reread));
    EXPECT_EQ(reread.directory_cache.folder("Output"), "/runs");

    // A new viewer starts with them.
    ResultsViewer again(nullptr, options());
    again.open_files({QString::fromStdString(a)});
    ASSERT_TRUE(wait_loaded(again));
    EXPECT_EQ(again.quantity_box()->currentText(), "Air velocity (SSA)");
    EXPECT_EQ(curve_names(again.history_view()->spec()), (std::vector<std::string>{"1 SEG 1", "3 SEG 3 (fire)"}));
}

TEST_F(ViewerTest, StartScreenButtonAndMonitorDoneListOpenAViewer) {
    StartScreenOptions start;
    start.dialogs = &dialogs;
    start.settings_path = dir.file(SETTINGS_FILE_NAME);
    Start_Screen screen(start);
    dialogs.files_to_choose = {QString::fromStdString(b)};
    auto* button = screen.findChild<QPushButton*>("view_results_button");
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_NE(screen.viewer(), nullptr);
    ASSERT_TRUE(wait_loaded(*screen.viewer()));
    ASSERT_EQ(screen.viewer()->runs().size(), 1u);
    EXPECT_EQ(screen.viewer()->runs()[0]->name, "b.h5");
    screen.viewer()->close();

    // The monitor: a double click on a done file opens the store its run wrote.
    RunRecord record;
    record.files = {dir.file("a.OUT"), dir.file("b.OUT")};
    record.outputs = {"H5_file"};
    MonitorOptions monitor_options;
    monitor_options.dialogs = &dialogs;
    monitor_options.start = false;
    monitor_options.settings_path = dir.file(SETTINGS_FILE_NAME);
    auto manager = std::make_shared<Manager_Class>();
    Monitor_GUI monitor(nullptr, manager, record, monitor_options);
    manager->append_done("a");
    manager->append_store(a);
    monitor.update_monitor_table();
    auto* done = monitor.findChild<QListWidget*>("done_list");
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->count(), 1);
    emit done->itemDoubleClicked(done->item(0));
    auto* viewer = qobject_cast<ResultsViewer*>(monitor.viewer());
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(wait_loaded(*viewer));
    ASSERT_EQ(viewer->runs().size(), 1u);
    EXPECT_EQ(viewer->runs()[0]->path, a);
    viewer->close();

    // A file without results says so.
    monitor.view_done_file("c");
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, "There is no result store or report of c to look at.");
}
