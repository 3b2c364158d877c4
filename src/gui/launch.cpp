// Starting the windows: the application object, its style and icon, the event
// loop, and the pictures of the windows for the documentation.
#include <cstdio>

#include <QApplication>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>

#include "core/keys.hpp"
#include "core/process.hpp"
#include "core/resources.hpp"
#include "gui/command_line_screen.hpp"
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

// A monitor in the middle of a run over six reports: two done (one with a failed
// diagram), two being processed, two queued.
bool save_monitor_picture(const std::string& png_path, Dialogs& dialogs) {
    RunRecord record;
    record.files = {"tunnel_A.OUT", "tunnel_B.OUT", "tunnel_C.OUT", "tunnel_D.OUT", "tunnel_E.OUT", "tunnel_F.OUT"};
    record.outputs = {"Excel", "Visio", "H5_file"};
    record.visio_template = "template.vsdx";
    MonitorOptions options;
    options.dialogs = &dialogs;
    options.start = false;  // a still picture: no worker processes
    auto manager = std::make_shared<Manager_Class>();
    Monitor_GUI monitor(nullptr, manager, record, options);
    for (const char* stem : {"tunnel_A", "tunnel_B", "tunnel_C", "tunnel_D"}) manager->remove_queued(stem);
    manager->append_done("tunnel_A");
    manager->append_done("tunnel_B");
    manager->append_error("tunnel_B: Error creating Visio - the template has no page named 'Profile'");
    manager->set_row(41873, {"tunnel_C", "-", "Done", "Processing", "Queued", "-"});
    manager->set_row(41874, {"tunnel_D", "-", "Processing", "Queued", "Queued", "-"});
    manager->set_row(41872, {"tunnel_B", "-", "Done", "Failed", "Done", "-"});
    manager->set_pause_value(0);
    monitor.update_monitor_table();
    monitor.show();
    monitor.resize(monitor.minimumSizeHint());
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

}  // namespace

int save_window_screenshot(int argc, char** argv, const std::string& window, const std::string& png_path) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
    } else if (window == "start") {
        StartScreenOptions options;
        options.dialogs = &dialogs;
        Start_Screen screen(options);
        screen.resize(screen.minimumSize());
        screen.show();
        saved = save_picture(screen, png_path);
    } else {
        std::fprintf(stderr, "No window named %s: start, monitor or command-line[=REPORT]\n", window.c_str());
    }
    return saved ? 0 : 1;
}

}  // namespace qv::gui
