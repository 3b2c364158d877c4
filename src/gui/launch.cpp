// Starting the windows: the application object, its style and icon, the event
// loop, and the pictures of the windows for the documentation.
#include <cstdio>

#include <QApplication>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>
#include <QTimer>

#include "core/keys.hpp"
#include "core/process.hpp"
#include "core/resources.hpp"
#include "gui/command_line_screen.hpp"
#include "gui/results_viewer.hpp"
#include "gui/start_screen.hpp"

namespace qv::gui {

namespace {

// Lines shown by the screenshot mode instead of message boxes.
class ConsoleDialogs : public Dialogs {
public:
    QStringList open_files(QWidget*, const QString&, const QString&, const FileFilter&) override { return {}; }
    QString open_file(QWidget*, const QString&, const QString&, const FileFilter&) override { return {}; }
    QString existing_folder(QWidget*, const QString&, const QString&) override { return {}; }
    void information(QWidget*, const QString& title, const QString& text) override { print(title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { print(title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { print(title, text); }
    Answer yes_no(QWidget*, const QString&, const QString&) override { return Answer::No; }
    Answer yes_no_cancel(QWidget*, const QString&, const QString&) override { return Answer::No; }

private:
    static void print(const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    }
};

}  // namespace

void prepare_application(QApplication& app) {
#ifdef _WIN32
    QApplication::setStyle("windows");
#else
    QApplication::setStyle("Fusion");  // the native Windows look does not exist here
#endif
    const QString icon = QString::fromStdString(resource_file("QV_Icon.ico"));
    if (!icon.isEmpty()) {
        const QIcon loaded(icon);
        if (!loaded.isNull()) app.setWindowIcon(loaded);  // a missing icon keeps the default
    }
}

int launch_window(int argc, char** argv) {
    end_children_with_program();  // a signal to the program ends a monitor's workers too
    ignore_file_size_signal();    // a write beyond `ulimit -f` fails and is reported
    QApplication app(argc, argv);
    prepare_application(app);
    Start_Screen window;
    window.show();
    window.activateWindow();
    return app.exec();
}

namespace {

// Saves a picture of the window as PNG; whether it was written.
bool save_picture(QWidget& window, const std::string& png_path) {
    QApplication::processEvents();
    if (window.grab().save(QString::fromStdString(png_path), "PNG")) return true;
    std::fprintf(stderr, "Cannot write %s\n", png_path.c_str());
    return false;
}

// A monitor in the middle of a run over seven reports with long names that
// share their start: two done (one with a failed diagram), one whose SES run
// failed, two being processed, two queued.
bool save_monitor_picture(const std::string& png_path, Dialogs& dialogs) {
    const std::vector<std::string> stems = {
        "SES-000-impl-north-portal-fire-30MW-base", "SES-000-impl-north-portal-fire-30MW-jetfans",
        "SES-000-impl-north-portal-fire-30MW-no-jetfans", "SES-000-impl-station-B-congestion-peak",
        "SES-000-impl-station-B-congestion-offpeak", "SES-000-impl-station-C-fire-10MW", "SES-000-impl-station-C-fire-20MW"};
    RunRecord record;
    for (const auto& stem : stems) record.files.push_back("/projects/line-4/ses/runs/" + stem + ".INP");
    record.file_type = FileType::Input;
    record.outputs = {"Excel", "Visio", "H5_file"};
    record.visio_template = "template.vsdx";
    MonitorOptions options;
    options.dialogs = &dialogs;
    options.start = false;  // a still picture: no worker processes
    auto manager = std::make_shared<Manager_Class>();
    Monitor_GUI monitor(nullptr, manager, record, options);
    for (size_t i = 0; i < 5; ++i) manager->remove_queued(stems[i]);
    manager->append_done(stems[0]);
    manager->append_done(stems[1]);
    manager->append_error(stems[1] + ": Error creating Visio - the template has no page named 'Profile'");
    manager->append_error(stems[2] + ": SES simulation failed (SES exited with status 1)");
    manager->set_row(41872, {stems[2], "Failed", "Skipped", "Skipped", "Skipped", "-"});
    manager->set_row(41873, {stems[3], "Done", "Done", "Processing", "Queued", "-"});
    manager->set_row(41874, {stems[4], "Processing", "Queued", "Queued", "Queued", "-"});
    manager->set_pause_value(0);
    monitor.update_monitor_table();
    monitor.show();
    // A second look a moment later: the running stages show their time.
    QEventLoop wait;
    QTimer::singleShot(1100, &wait, &QEventLoop::quit);
    wait.exec();
    monitor.update_monitor_table();
    return save_picture(monitor, png_path);
}

// The command-line window after a one-file run with a results workbook; with
// no report, an idle window.
bool save_command_line_picture(const std::string& png_path, const std::string& report, Dialogs& dialogs) {
    CommandLineOptions options;
    options.dialogs = &dialogs;
    options.run_at_start = false;
    QTemporaryDir folder;
    Settings literal;
    if (!report.empty()) {
        const QString copy = folder.filePath(QFileInfo(QString::fromStdString(report)).fileName());
        if (!QFile::copy(QString::fromStdString(report), copy)) {
            std::fprintf(stderr, "Cannot copy %s\n", report.c_str());
            return false;
        }
        literal.set(setting::FILES, Value(ValueList{Value(copy.toStdString())}));
        literal.set(setting::OUTPUT, Value(ValueList{Value("Excel")}));
        literal.set(setting::FILE_TYPE, Value(file_kind::OUTPUT));
        literal.set(setting::VISIO_TEMPLATE, Value(""));
        literal.set(setting::SIMTIME, Value(-1));
        literal.set(setting::CONVERSION, Value(""));
        literal.set(setting::SES_EXE, Value(""));
        options.run_at_start = true;
    }
    command_line_screen window(read_run_record(literal), options);
    window.resize(window.minimumSize());
    QEventLoop loop;
    QObject::connect(&window, &command_line_screen::work_finished, &loop, &QEventLoop::quit);
    if (window.is_running()) loop.exec();
    return save_picture(window, png_path);
}

// The results viewer over `files` (comma-separated) on one of its views:
// "history" (the first segments of the first run), "profile" (its first route
// at the hottest time), "overlay" (one segment of every run), "difference"
// (the second run minus the first).
bool save_viewer_picture(const std::string& png_path, const std::string& view, const std::string& files,
                         Dialogs& dialogs) {
    QStringList paths = QString::fromStdString(files).split(',', Qt::SkipEmptyParts);
    ViewerOptions options;
    options.dialogs = &dialogs;
    options.settings_path.clear();
    ResultsViewer viewer(nullptr, options);
    viewer.resize(1180, 760);
    viewer.show();
    QEventLoop loop;
    QObject::connect(&viewer, &ResultsViewer::loading_finished, &loop, &QEventLoop::quit);
    viewer.open_files(paths);
    if (viewer.is_loading()) loop.exec();
    if (viewer.runs().empty()) {
        std::fprintf(stderr, "No run could be read: %s\n", viewer.message_text().toLocal8Bit().constData());
        return false;
    }
    QStringList first;
    for (const auto& k : series_keys(*viewer.runs().front(), "SSA")) first << QString::fromStdString(k.name);
    if (view == "profile") {
        viewer.tabs()->setCurrentIndex(ResultsViewer::ProfileTab);
        viewer.show_hottest_time();
    } else if (view == "overlay") {
        std::vector<int> rows;
        for (int i = 0; i < int(viewer.runs().size()); ++i) rows.push_back(i);
        viewer.tick_runs(rows);
        viewer.pick_keys(first.mid(first.size() / 2, 1));
    } else if (view == "difference") {
        viewer.pick_keys(first.mid(0, 4));
        viewer.tabs()->setCurrentIndex(ResultsViewer::DifferenceTab);
    } else {
        viewer.pick_keys(first.mid(0, 6));
    }
    QApplication::processEvents();
    return save_picture(viewer, png_path);
}

}  // namespace

int save_window_screenshot(int argc, char** argv, const std::string& window, const std::string& png_path) {
    // Pictures show the windows as they open on a 1024 x 768 screen.
    QTemporaryDir config_folder;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString config = config_folder.filePath("screen.json");
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"screens": [{"name": "picture", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    }
    QApplication app(argc, argv);
    prepare_application(app);
    ConsoleDialogs dialogs;
    bool saved = false;
    if (window == "monitor") {
        saved = save_monitor_picture(png_path, dialogs);
    } else if (window.starts_with("command-line")) {
        // "command-line=REPORT" runs that report through the pipeline first.
        const size_t eq = window.find('=');
        saved = save_command_line_picture(png_path, eq == std::string::npos ? "" : window.substr(eq + 1), dialogs);
    } else if (window.starts_with("viewer")) {
        // "viewer[-VIEW]=FILE[,FILE...]".
        const size_t eq = window.find('=');
        const size_t dash = window.find('-');
        const std::string view = dash != std::string::npos && dash < eq ? window.substr(dash + 1, eq - dash - 1) : "history";
        saved = eq != std::string::npos && save_viewer_picture(png_path, view, window.substr(eq + 1), dialogs);
    } else if (window == "start") {
        StartScreenOptions options;
        options.dialogs = &dialogs;
        Start_Screen screen(options);
        screen.show();
        saved = save_picture(screen, png_path);
    } else {
        std::fprintf(stderr, "No window named %s: start, monitor, command-line[=REPORT] or viewer[-history|-profile|-overlay|-difference]=FILE[,FILE...]\n", window.c_str());
    }
    return saved ? 0 : 1;
}

}  // namespace qv::gui
