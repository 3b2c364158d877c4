// Starting the start screen: the application object, its style and icon, the
// event loop, and the picture of the window for the documentation.
#include <cstdio>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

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
    void error(QWidget*, const QString& title, const QString& text) override { print(title, text); }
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
    const QString icon = QCoreApplication::applicationDirPath() + "/resources/QV_Icon.ico";
    if (QFileInfo::exists(icon)) {
        const QIcon loaded(icon);
        if (!loaded.isNull()) app.setWindowIcon(loaded);  // a missing icon keeps the default
    }
}

int launch_window(int argc, char** argv) {
    QApplication app(argc, argv);
    prepare_application(app);
    Start_Screen window;
    window.show();
    return app.exec();
}

int save_start_screen_screenshot(int argc, char** argv, const std::string& png_path) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepare_application(app);
    ConsoleDialogs dialogs;
    StartScreenOptions options;
    options.dialogs = &dialogs;
    Start_Screen window(options);
    window.resize(window.minimumSize());
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(QString::fromStdString(png_path), "PNG")) {
        std::fprintf(stderr, "Cannot write %s\n", png_path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace qv::gui
