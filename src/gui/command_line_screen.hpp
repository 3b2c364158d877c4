// The command-line status window: a run started with --settings on a desktop.
// It validates the record and starts the work at once (the one-file pipeline or
// the benchmark on a worker thread, several files in the monitor) and shows the
// status lines.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/record_reading.hpp"
#include "core/outcome.hpp"
#include "core/status.hpp"
#include "gui/dialogs.hpp"
#include "gui/monitor.hpp"
#include "gui/status_pane.hpp"

class QApplication;
class QThread;

namespace qv::gui {

struct CommandLineOptions {
    Dialogs* dialogs = nullptr;  // null: the desktop's dialogs
    MonitorOptions monitor;      // for the monitor of several files
    bool run_at_start = true;    // false: an idle window (a picture)
};

class command_line_screen : public QWidget, public StatusSink {
    Q_OBJECT

public:
    // Builds and shows the window, then runs the record.
    explicit command_line_screen(RecordReading reading, CommandLineOptions options = {});
    ~command_line_screen() override;

    // Validates the record and starts the work.
    void run();
    // Checks the record; shows the problems in a box and returns false.
    bool validation(const RecordReading& reading);
    // Appends a status line to the pane; safe to call from the worker thread.
    void gui_text(const std::string& status) override;
    // Opens the monitor for the record beside this window; returns at once.
    void open_monitor_gui();

    const RunRecord& record() const { return reading_.record; }
    QString status_text() const;
    bool is_running() const { return worker_ != nullptr; }
    // The user closed the window during one file's run and confirmed the stop.
    bool work_abandoned() const { return abandoned_; }
    // The monitor this window opened, while it is open.
    Monitor_GUI* monitor() const { return monitor_; }
    // The sign of life under the status pane.
    const BusyLine& busy_line() const { return *busy_; }

signals:
    // The work on the worker thread has ended.
    void work_finished();
    // The user closed the window: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    RecordReading reading_;
    CommandLineOptions options_;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    QThread* worker_ = nullptr;
    bool abandoned_ = false;
    QPointer<Monitor_GUI> monitor_;
    StatusPane* status_pane_ = nullptr;
    BusyLine* busy_ = nullptr;

    void build_layout();
};

// Ends the program at once after the user stopped a run that goes on in this
// process: the programs it started end, its unfinished files are removed.
[[noreturn]] void end_abandoned_work(const RunRecord& record);

// Creates the window for the record and runs the event loop until the user
// closes it; every worker it started ends with it. Returns the exit status.
int launch_command_line_window(int argc, char** argv, const RecordReading& reading);

}  // namespace qv::gui
