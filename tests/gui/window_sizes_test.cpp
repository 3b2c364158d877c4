// How the windows fit the screen they open on: the monitor narrow enough for a
// small laptop, the start screen usable on a low screen, content that scrolls
// where a screen is smaller still, names elided in the middle with the whole
// path as tooltip, and windows and boxes centred over their opener. The same
// tests run on a 1024 x 700 screen and on a HiDPI one (scale 2) through their
// own test entries.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "gui/monitor.hpp"
#include "gui/placement.hpp"
#include "gui/start_screen.hpp"
#include "support/scratch_dir.hpp"
#include "window_options.hpp"

namespace {

using namespace qv;
using namespace qv::gui;
using qv::test::FakeDialogs;

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Whether `w` lies whole inside the visible part of the window's scroll area.
bool shown_whole(QWidget* window, QWidget* w) {
    auto* scroll = window->findChild<QScrollArea*>("window_scroll");
    if (!scroll) return false;
    const QRect in_view(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return scroll->viewport()->rect().contains(in_view);
}

// Whether every corner of `w` comes into view when the window's content is
// scrolled to it (a part wider than the window is seen a piece at a time).
bool reachable(QWidget* window, QWidget* w) {
    auto* scroll = window->findChild<QScrollArea*>("window_scroll");
    if (!scroll) return false;
    const QRect in_content(w->mapTo(scroll->widget(), QPoint(0, 0)), w->size());
    for (const QPoint corner : {in_content.topLeft(), in_content.bottomRight()}) {
        scroll->ensureVisible(corner.x(), corner.y(), 1, 1);
        const QPoint in_view = scroll->widget()->mapTo(scroll->viewport(), corner);
        if (!scroll->viewport()->rect().contains(in_view)) return false;
    }
    return true;
}

// A run that shows every column the table can have: input files through every writer and the charts.
RunRecord widest_run() {
    RunRecord record;
    const std::string start = "/projects/line-4/ses/runs/SES-000-implementation-north-portal-fire-30MW-";
    record.files = {start + "jetfans-on.INP", start + "jetfans-off.INP", start + "no-jetfans.INP"};
    record.file_type = FileType::Input;
    record.outputs = {"Excel", "Visio", "Route", "Charts", "H5_file"};
    return record;
}

TEST(WindowSizes, MonitorFitsASmallLaptopAndElidesLongNames) {
    FakeDialogs dialogs;
    MonitorOptions options;
    options.dialogs = &dialogs;
    options.start = false;
    auto manager = std::make_shared<Manager_Class>();
    Monitor_GUI monitor(nullptr, manager, widest_run(), options);
    EXPECT_EQ(monitor.column_headers(), (QStringList{"PID", "File", "Simulation", "Read Output", "Visio", "Excel", "Route",
                                                     "Charts", "Time"}));
    // Every column shown, and still no wider than 960 pixels.
    EXPECT_LE(monitor.content_minimum().width(), 960);
    EXPECT_LE(monitor.minimumWidth(), 960);
    const QSize room = room_for_window(&monitor);
    EXPECT_LE(monitor.minimumWidth(), room.width());
    EXPECT_LE(monitor.minimumHeight(), room.height());

    const std::string stem = "SES-000-implementation-north-portal-fire-30MW-jetfans-on";
    manager->remove_queued(stem);
    manager->set_row(4242, {stem, "Processing", "Queued", "Queued", "Queued", "Queued", "Queued"});
    monitor.update_monitor_table();
    monitor.show();
    monitor.resize(monitor.minimumSize());
    QApplication::processEvents();

    // At its narrowest the window still shows the lists, the table, the progress, the errors and its button whole.
    const char* parts[] = {"queued_list", "done_list", "processing", "progress", "errors", "pause"};
    for (const char* name : parts) {
        auto* part = monitor.findChild<QWidget*>(name);
        ASSERT_TRUE(part) << name;
        if (monitor.content_minimum().width() <= room.width() && monitor.content_minimum().height() <= room.height()) {
            EXPECT_TRUE(shown_whole(&monitor, part)) << name;
        }
        EXPECT_TRUE(reachable(&monitor, part)) << name;
    }

    // Long names are elided in the middle: the end that tells runs apart stays; the whole path is the tooltip.
    const QString path = QString::fromStdString(widest_run().files[0]);
    auto* queued = monitor.findChild<QListWidget*>("queued_list");
    ASSERT_EQ(queued->count(), 2);
    EXPECT_EQ(queued->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(queued->item(0)->toolTip(), QString::fromStdString(widest_run().files[1]));
    QLabel* file_cell = nullptr;
    for (auto* label : monitor.findChildren<QLabel*>())
        if (label->toolTip() == path) file_cell = label;
    ASSERT_TRUE(file_cell);
    EXPECT_EQ(monitor.row_texts(4242).value(1), QString::fromStdString(stem));  // the whole stem behind the cell
    const QString narrow = file_cell->text();
    EXPECT_TRUE(narrow.startsWith("S") && narrow.endsWith("n") && narrow.contains(QChar(0x2026))) << narrow.toStdString();

    // Given room, the File column takes most of it: more of the name shows, the whole name on a wide screen.
    monitor.resize(1366, monitor.height());
    QApplication::processEvents();
    if (monitor.width() == 1366) {
        EXPECT_GT(file_cell->text().size(), narrow.size() + 8) << file_cell->text().toStdString();
        EXPECT_TRUE(file_cell->text().endsWith("jetfans-on")) << file_cell->text().toStdString();
        EXPECT_GE(queued->width(), QFontMetrics(queued->font()).averageCharWidth() * 18);  // the lists get room too
    }
    monitor.resize(2000, monitor.height());
    QApplication::processEvents();
    if (monitor.width() == 2000) {
        EXPECT_EQ(file_cell->text().toStdString(), stem);
    }
}

TEST(WindowSizes, StartScreenIsUsableOnALowScreen) {
    qv::test::ScratchDir dir;
    FakeDialogs dialogs;
    StartScreenOptions options;
    options.settings_path = dir / "QV_settings.toml";
    options.dialogs = &dialogs;
    Start_Screen screen(options);
    const QSize room = room_for_window(&screen);
    // The specified minimum where the screen has room for it; never more than the screen.
    EXPECT_EQ(screen.minimumSize(), QSize(550, 790).boundedTo(room));
    EXPECT_LE(screen.width(), room.width());
    EXPECT_LE(screen.height(), room.height());
    screen.show();
    screen.resize(screen.minimumSize());
    QApplication::processEvents();
    for (const char* name : {"run_button", "status_pane", "frame_files", "frame_post", "frame_analysis", "busy_line"}) {
        auto* part = screen.findChild<QWidget*>(name);
        ASSERT_TRUE(part) << name;
        EXPECT_TRUE(reachable(&screen, part)) << name;  // cut off nowhere: scrolled to, it shows whole
    }
    // On a screen as low as 700 pixels (less a title bar and a panel) nothing needs scrolling.
    EXPECT_LE(screen.content_minimum().height(), 640);
    if (screen.content_minimum().height() <= room.height()) {
        screen.resize(screen.width(), room.height());
        QApplication::processEvents();
        EXPECT_TRUE(shown_whole(&screen, screen.findChild<QWidget*>("run_button")));
        EXPECT_TRUE(shown_whole(&screen, screen.findChild<QWidget*>("status_pane")));
    }
}

TEST(WindowSizes, BoxesAndWindowsAreCentredOverTheirOpenerWithinTheScreen) {
    const QRect screen(0, 0, 1024, 700);
    struct Case {
        const char* name;
        QSize size;
        QRect over;
        QPoint at;
    };
    const Case cases[] = {
        {"centred", {200, 100}, {100, 100, 600, 400}, {300, 250}},
        {"kept inside on the right and below", {400, 300}, {700, 500, 300, 180}, {624, 400}},
        {"kept inside on the left and above", {400, 300}, {-200, -100, 300, 200}, {0, 0}},
        {"larger than the screen: its top-left corner stays on it", {1200, 800}, {0, 0, 1024, 700}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(centred_position(c.size, c.over, screen), c.at) << c.name;

    // A monitor opens centred over its opener (inside the screen).
    FakeDialogs dialogs;
    QWidget opener;
    opener.resize(500, 400);
    opener.move(available().topLeft() + QPoint(40, 30));
    opener.show();
    QApplication::processEvents();
    MonitorOptions options;
    options.dialogs = &dialogs;
    options.start = false;
    RunRecord record = widest_run();
    QPointer<Monitor_GUI> monitor = open_monitor(&opener, record, options, false);
    QApplication::processEvents();
    const QRect frame = monitor->frameGeometry();
    const QPoint expected = centred_position(frame.size(), opener.frameGeometry(), available());
    EXPECT_LE((frame.topLeft() - expected).manhattanLength(), 2 * 40) << "a title bar of estimate at most";
    EXPECT_TRUE(available().intersects(frame));
    delete monitor.data();
}

}  // namespace
