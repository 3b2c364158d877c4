// The multi-file monitor: the window over a worker pool run. It shows the
// queued, running and finished files, the errors and the progress, refreshes
// from the shared state every 200 ms, and runs the pool on a controller thread
// whose changes to the window are carried out on the window's thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/monitor_model.hpp"
#include "app/pool.hpp"
#include "app/settings_file.hpp"
#include "core/run_record.hpp"
#include "gui/dialogs.hpp"

class QGridLayout;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QThread;
class QTimer;

namespace qv::gui {

struct MonitorOptions {
    Dialogs* dialogs = nullptr;  // null: the desktop's dialogs
    PoolOptions pool;            // the worker program, processors and analyses
    bool start = true;           // start the controller thread (false: a still picture)
    std::string settings_path = SETTINGS_FILE_NAME;  // where a results viewer keeps its choices
};

class Monitor_GUI : public QWidget {
    Q_OBJECT

public:
    // A window of its own above `parent`, over a run of the record's files.
    Monitor_GUI(QWidget* parent, std::shared_ptr<Manager_Class> manager, const RunRecord& start_screen_record,
                MonitorOptions options = {});
    ~Monitor_GUI() override;

    // The refresh timer's tick: the table, then the next tick while in progress.
    void update_monitor_window();
    // Shows one snapshot of the shared state: lists, titles, errors, progress, worker rows.
    void update_monitor_table();
    // The Pause / Continue button.
    void pause_press();
    // Starts the controller thread.
    void seperate_thread();
    // The controller: the pool, the finishing analyses and the final message box.
    void processing_pool();

    // What the window shows, for tests and pictures.
    bool in_progress() const { return in_progress_; }
    // The record of the run, as given; the pool gives its files the record of a batch.
    const RunRecord& record() const { return record_; }
    Manager_Class& manager() { return *manager_; }
    ProcessingPool& pool() { return *pool_; }
    QString frame_title(const char* frame) const;  // "queued", "processing", "done"
    QStringList list_items(const char* frame) const;  // "queued", "done"
    std::vector<long> shown_pids() const;          // worker rows, top to bottom
    QStringList row_texts(long pid) const;          // the cells of a worker row
    QString cell_color(long pid, int column) const;
    // The time a worker's running stage has taken so far, as its row shows it.
    QString elapsed_text(long pid) const;
    QString progress_text() const;
    int progress_value() const;
    QString error_text() const;
    QPushButton* pause_button() const { return pause_button_; }
    // A double click on the Done list: the file's results in a viewer of their own.
    void view_done_file(const QString& stem);
    // The last viewer opened (null when none, or closed).
    QWidget* viewer() const { return viewer_.data(); }
    // The worker table's headers, left to right.
    QStringList column_headers() const;
    // The full path behind a stem in the lists and the table (its tooltip).
    QString path_of(const QString& stem) const;
    // Whether the run still goes on (its pool or its analyses), so closing asks first.
    bool run_going() const;
    // The smallest size at which the window shows its content without scrolling.
    QSize content_minimum() const;

signals:
    // The controller thread has ended (the run finished or was stopped).
    void controller_ended();
    // The run ended without a stop: its last lines (empty when it went through
    // cleanly) and whether it did.
    void run_ended(const QStringList& ending, bool ok);
    // The user confirmed a stop: the run's processes are ended.
    void run_stopped();

protected:
    // The close button: pause, ask, and stop the run on Yes.
    void closeEvent(QCloseEvent* event) override;

private:
    RunRecord record_;
    QPointer<QWidget> viewer_;
    std::shared_ptr<Manager_Class> manager_;
    MonitorOptions options_;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    std::unique_ptr<ProcessingPool> pool_;
    std::unique_ptr<ProgressTracker> tracker_;
    bool in_progress_ = true;
    bool may_close_ = false;          // the final box was dismissed, or a stop was confirmed
    std::atomic<bool> closing_{false};  // the window is going: the controller waits for nothing
    QThread* controller_ = nullptr;
    QTimer* timer_ = nullptr;
    size_t errors_shown_ = 0;
    std::vector<std::pair<std::string, int>> columns_;  // the worker table's, without the time
    std::map<QString, QString> paths_;  // stem -> the file's path (several, one per line)
    StageClock clock_;                  // how long each running stage has gone

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QGroupBox* queued_frame_ = nullptr;
    QGroupBox* processing_frame_ = nullptr;
    QGroupBox* done_frame_ = nullptr;
    QListWidget* queued_list_ = nullptr;
    QListWidget* done_list_ = nullptr;
    QGridLayout* table_ = nullptr;
    std::map<long, std::vector<QLabel*>> cells_;  // worker row cells by process id
    std::map<long, QLabel*> time_cells_;           // each worker row's running time
    QLabel* progress_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPlainTextEdit* error_pane_ = nullptr;
    QPushButton* pause_button_ = nullptr;

    void build_layout();
    QSize preferred_size() const;
    void update_error_log(const std::vector<std::string>& messages);
    void update_progress_bar(const MonitorSnapshot& snapshot);
    void show_worker_rows(const std::map<long, StatusRow>& rows);
    void show_list(QListWidget* list, const std::vector<std::string>& stems);
    void show_elapsed();
    void stay_on_top();
    void show_final_message(const PoolResult& result);
    // Carries out a change on the window's thread; with `wait`, returns when it is done
    // (or the window is going).
    void on_window_thread(std::function<void()> change, bool wait);
};

// A small root window that opens a monitor for its record without the start screen.
class App : public QWidget {
    Q_OBJECT

public:
    explicit App(RunRecord record, MonitorOptions options = {});
    // The button: a fresh shared state and a monitor with the focus, modal to this window.
    Monitor_GUI* open_window();

private:
    RunRecord record_;
    MonitorOptions options_;
};

// Opens a monitor over the record above `parent`, centred over it and with the
// focus; returns at once. With `modal` the opener takes no input while the
// monitor is open. The monitor deletes itself when it has closed.
Monitor_GUI* open_monitor(QWidget* parent, const RunRecord& record, const MonitorOptions& options, bool modal = true);

}  // namespace qv::gui
