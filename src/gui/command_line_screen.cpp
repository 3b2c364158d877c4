#include "gui/frames.hpp"
#include "gui/command_line_screen.hpp"
#include "gui/placement.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QThread>
#include <QVBoxLayout>

#include "app/headless.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "core/office_convert.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"
#include "gui/qt_text.hpp"
#include "gui/start_screen.hpp"
#include "gui/work_thread.hpp"
#include "units/column_units.hpp"

namespace qv::gui {

namespace {

constexpr int PADDING = 3;
constexpr int FRAME_BORDER = 5;

}  // namespace

command_line_screen::command_line_screen(RecordReading reading, CommandLineOptions options)
    : reading_(std::move(reading)), options_(std::move(options)) {
    dialogs_ = options_.dialogs;
    if (!dialogs_) {
        own_dialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = own_dialogs_.get();
    }
    setWindowTitle(QString("Quenvale ") + VERSION_NUMBER + " Command Line Monitor ");
    build_layout();
    fit_minimum_size(this, QSize(550, 385));
    fit_to_screen(this, minimumSize());
    place_centred(this, nullptr);
    show();
    if (options_.run_at_start) run();
}

command_line_screen::~command_line_screen() {
    // The worker reports to this window: it must end before the window goes. Work the
    // user chose to stop ends sooner without the programs it waits on.
    if (worker_ && abandoned_) kill_all_child_groups();
    if (worker_) {
        worker_->wait();
        status_pane_->flush();  // every line is shown before the work counts as ended
        delete worker_;
    }
    delete monitor_.data();  // stops its pool: no worker outlives the window
}

void command_line_screen::build_layout() {
    auto* content = new QWidget;
    scrolling_content(this, content);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    auto* frame = titled_frame("Status", "frame_status");
    outer->addWidget(frame);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(FRAME_BORDER + PADDING, PADDING, FRAME_BORDER + PADDING, PADDING);
    status_pane_ = new StatusPane("status");
    inner->addWidget(status_pane_);
    busy_ = new BusyLine;
    inner->addWidget(busy_);
    connect(status_pane_, &StatusPane::line_shown, busy_, &BusyLine::step);
}

void command_line_screen::run() {
    for (const auto& line : reading_.warnings) gui_text(line);
    if (!validation(reading_)) {
        gui_text("Error with Validation of Settings");
        return;
    }
    // Several files go to the monitor, stores with analyses only too.
    const RunShape shape = run_shape(reading_.record, false);
    try {
        if (shape != RunShape::Batch) {
            worker_ = start_work(this, this, [this, shape] {
                run_here(reading_.record, shape, Starter::CommandLine, this);
            }, [this] {
                worker_->wait();
                delete worker_;
                worker_ = nullptr;
                busy_->stop();
                emit work_finished();
            });
            busy_->start();
            return;
        }
        gui_text("Processing multiple files, openning monitor window.");
        open_monitor_gui();
        // The closing line comes when the monitor's run has really ended.
        gui_text("Processing " + std::to_string(reading_.record.files.size()) + " files in the monitor.");
        connect(monitor_, &Monitor_GUI::run_ended, this, [this](const QStringList& ending, bool ok) {
            for (const QString& line : ending) gui_text(to_std(line));
            gui_text(ok ? "Post processing completed.\n" : "Post processing finished with errors.\n");
        });
        connect(monitor_, &Monitor_GUI::run_stopped, this,
                [this] { gui_text("Post processing stopped: the run was ended before it was complete.\n"); });
    } catch (const std::exception& e) {
        log::error(std::string("Starting the work failed: ") + e.what());
        gui_text("Error after validation, before single_sim or multiple_sim. \n");
    }
}

bool command_line_screen::validation(const RecordReading& reading) {
    if (!reading.malformed.empty()) {
        std::string why;
        for (const auto& m : reading.malformed) why += (why.empty() ? "" : "; ") + m;
        log::error("Validation failed: " + why);
        dialogs_->information(this, QString(), "Error with Validation");
        return false;
    }
    const std::vector<std::string> problems = command_line_problems(reading);
    if (problems.empty()) return true;
    QString lines;
    for (const auto& p : problems) lines += to_q(p);
    dialogs_->information(this, "Error with settings", lines);
    return false;
}

void command_line_screen::open_monitor_gui() {
    MonitorOptions options = options_.monitor;
    if (!options.dialogs) options.dialogs = dialogs_;
    // Not modal: this window can always be closed, and closing it ends the run too.
    monitor_ = open_monitor(this, reading_.record, options, false);
}

void command_line_screen::gui_text(const std::string& status) { status_pane_->add_line(to_q(status)); }

QString command_line_screen::status_text() const { return status_pane_->toPlainText(); }

void command_line_screen::closeEvent(QCloseEvent* event) {
    // A run in the monitor is stopped the monitor's way: the same question, then
    // its workers end. No: the window stays and the run goes on.
    if (monitor_ && monitor_->run_going() && !monitor_->close()) {
        event->ignore();
        return;
    }
    // One file (or the benchmark) runs here: the same question; Yes ends the program with it.
    if (worker_ && !abandoned_) {
        const auto answer = dialogs_->yes_no(this, "Stop processing immediately?",
                                             "Click 'Yes' to quit immediately.\nClick 'No' to continue.\n");
        if (answer != Dialogs::Answer::Yes) {
            event->ignore();
            return;
        }
        abandoned_ = true;
    }
    event->accept();
    emit closed();
}

void end_abandoned_work(const RunRecord& record) {
    // The work cannot be cut off inside its thread: the program ends without waiting
    // for it, taking the programs it started with it and leaving none of its
    // unfinished files, under their temporary names beside the report or in the
    // temporary folder.
    kill_all_child_groups();
    const long self = platform::process_id();
    remove_work_folders(self);
    for (const auto& file : record.files) {
        const std::string folder = std::filesystem::path(file).parent_path().string();
        remove_temporary_files(folder, self);
    }
    log::info("Stopped by closing the window");
    std::fflush(nullptr);
    std::_Exit(1);
}

int launch_command_line_window(int argc, char** argv, const RecordReading& reading) {
    end_children_with_program();  // a signal to the program ends the workers' groups too
    QApplication app(argc, argv);
    prepare_application(app);
    command_line_screen window(reading);
    QObject::connect(&window, &command_line_screen::closed, &app, &QApplication::quit);
    const int status = app.exec();
    if (window.work_abandoned()) end_abandoned_work(window.record());
    return status;
}

}  // namespace qv::gui
