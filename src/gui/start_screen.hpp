// The start screen: the desktop window in which the user picks the files, the
// outputs and the options, and runs them. Long work runs on a worker thread;
// its status lines reach the status pane in order through queued calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QPointer>
#include <QWidget>

#include "app/headless.hpp"
#include "app/settings_file.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"
#include "gui/dialogs.hpp"
#include "gui/monitor.hpp"
#include "gui/status_pane.hpp"

class QApplication;
class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QThread;

namespace qv::gui {

class ResultsViewer;

struct StartScreenOptions {
    std::string settings_path = SETTINGS_FILE_NAME;
    Dialogs* dialogs = nullptr;  // null: the desktop's dialogs
    HereFunctions run = HereFunctions::real();  // the work Run starts here
    MonitorOptions monitor;  // for the monitor of several files
};

class Start_Screen : public QWidget, public StatusSink {
    Q_OBJECT

public:
    explicit Start_Screen(StartScreenOptions options = {});
    ~Start_Screen() override;

    // File dialog for one kind of file: empty `file_type` for the current one, "EXE" or "Visio".
    void select_files(const std::string& file_type, bool multiple);
    // Folder dialog for the folder row.
    void ses_folder();
    // The Run button: builds the run settings record, validates it and starts the work.
    void run();
    // Checks the record built from the controls; shows the problems and returns
    // nothing, or returns the record to run (with the typed simulation time and
    // the stores the analyses read).
    std::optional<RunRecord> validation(const Settings& built);
    // The "View results" button: result stores or reports chosen in a file
    // dialog, opened in a results viewer of their own.
    void view_results();
    // The last viewer opened (null when none, or closed).
    ResultsViewer* viewer() const;
    // Appends a status line to the pane; safe to call from the worker thread.
    void gui_text(const std::string& status) override;
    // Fills `ses_output_str` from the file rows.
    void get_files_2_process_in_str();
    // The rules that enable and clear controls.
    void update_output_options();
    void average_off();
    void visio_open_off();
    void update_frame_ses_exe();
    // Sets one enabled state on a control, or on every control inside a frame.
    static void configure_widget_state(QWidget* widget, bool enabled);
    // Opens the multi-file monitor for the current record.
    void open_monitor_gui();

    // The output option list that Run builds from the check boxes (step 3).
    std::vector<std::string> output_options() const;

    // A window variable's text (empty for the boolean one) and its setter, which
    // also updates the bound control.
    std::string var(const std::string& name) const;
    bool fire_segment() const;
    void set_var(const std::string& name, const Value& value);

    // The files that the last Run collected, the settings record it built from
    // the controls, and the record it ran.
    std::vector<std::string> ses_output_str;
    const Settings& settings() const { return settings_; }
    const RunRecord& record() const { return record_; }
    const SettingsState& state() const { return state_; }
    // Whether work started by Run is still going.
    bool is_running() const { return worker_ != nullptr; }
    QString status_text() const;
    // The sign of life under the status pane.
    const BusyLine& busy_line() const { return *busy_; }
    // The smallest size at which the window shows its content without scrolling.
    QSize content_minimum() const;

signals:
    // A status line has just been appended to the pane.
    void status_line_shown(const QString& line);
    // Work started by Run has ended and Run is enabled again.
    void run_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<ResultsViewer> viewer_;
    struct Binding;

    StartScreenOptions options_;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    SettingsState state_;
    Settings settings_;
    RunRecord record_;
    QThread* worker_ = nullptr;
    std::vector<std::unique_ptr<Binding>> bindings_;

    QWidget* frame_files_ = nullptr;
    QWidget* frame_exe_ = nullptr;
    QWidget* frame_visio_ = nullptr;
    QWidget* frame_summary_ = nullptr;
    QWidget* frame_analysis_ = nullptr;
    QCheckBox* qv_file_box_ = nullptr;
    QCheckBox* visio_open_box_ = nullptr;
    QWidget* content_ = nullptr;  // everything, in a scroll area
    QPushButton* run_button_ = nullptr;
    StatusPane* status_pane_ = nullptr;
    BusyLine* busy_ = nullptr;
    QHBoxLayout* run_row_ = nullptr;  // Run, the sign of life, and room for another button

    void build_layout();
    Binding& bind(const std::string& name);
    Binding* binding(const std::string& name) const;
    void show_variable(const Binding& b);
    void load_settings();
    void apply_geometry(const std::string& text);
    void work_finished();
    void end_run();
};

// Sets up what the windows share: the style (Fusion where the native Windows
// look does not exist) and the window icon from the program's resource folder.
void prepare_application(QApplication& app);

// Creates the start screen and runs its event loop; returns when it has closed.
int launch_window(int argc, char** argv);

// Builds a window on the offscreen platform at its minimum size and saves a
// picture of it as PNG: "start" (the start screen), "monitor" (a monitor in the
// middle of a run) or "command-line" (the command-line window after a run).
// Returns the exit status.
int save_window_screenshot(int argc, char** argv, const std::string& window, const std::string& png_path);

}  // namespace qv::gui
