// The results viewer: runs opened from result stores or reports (read on a
// worker thread, with a progress line), time histories of chosen segments,
// profiles along a route with a time slider, several runs overlaid, the
// difference of two runs, and export of the chart shown (PNG, SVG, CSV). The
// views themselves are computed by reports/result_view; this window only
// draws them and keeps its choices in the settings file.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "app/settings_file.hpp"
#include "gui/dialogs.hpp"
#include "reports/result_view.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QThread;
class QTimer;

namespace qv::gui {

class ResultChartView;

struct ViewerOptions {
    Dialogs* dialogs = nullptr;                     // null: the desktop's dialogs
    std::string settings_path = SETTINGS_FILE_NAME;  // empty: choices are not kept
};

class ResultsViewer : public QMainWindow {
    Q_OBJECT

public:
    enum Tab { HistoryTab = 0, ProfileTab = 1, DifferenceTab = 2 };

    explicit ResultsViewer(QWidget* parent = nullptr, ViewerOptions options = {});
    ~ResultsViewer() override;

    // Reads the files on the worker thread, one after another, and adds them
    // to the runs; the first chart is drawn as soon as the first run's
    // segment table is in. Files already open are read again.
    void open_files(const QStringList& paths);
    // The Open button: a file dialog, then open_files.
    void choose_files();

    // Whether a read is under way.
    bool is_loading() const { return loader_ != nullptr; }
    const std::vector<std::unique_ptr<ViewRun>>& runs() const { return runs_; }
    // The chart on the current tab (the velocity profile on the profile tab).
    ResultChartView* current_chart_view() const;
    ResultChartView* history_view() const { return history_view_; }
    ResultChartView* velocity_view() const { return velocity_view_; }
    ResultChartView* temperature_view() const { return temperature_view_; }
    ResultChartView* difference_view() const { return difference_view_; }
    QString progress_text() const;
    // The refusal or problem shown under the charts (empty when none).
    QString message_text() const;

    // The controls, for tests and pictures.
    QTabWidget* tabs() const { return tabs_; }
    QListWidget* run_list() const { return run_list_; }
    QComboBox* quantity_box() const { return quantity_box_; }
    QLineEdit* filter_edit() const { return filter_edit_; }
    QListWidget* key_list() const { return key_list_; }
    QComboBox* route_box() const { return route_box_; }
    QSlider* time_slider() const { return time_slider_; }
    QPushButton* play_button() const { return play_button_; }
    QComboBox* base_box() const { return base_box_; }
    QComboBox* compared_box() const { return compared_box_; }

    // Picks the keys whose names are given (the others deselected), at most
    // MAX_LINES_PER_CHART of them; returns how many were found.
    int pick_keys(const QStringList& names);
    // Ticks the runs at these rows for an overlay (the others unticked).
    void tick_runs(const std::vector<int>& rows);
    // Moves the profile to the hottest time of the route.
    void show_hottest_time();

    // Export of the chart on the current tab; whether the file was written.
    bool export_png(const QString& path);
    bool export_svg(const QString& path);
    bool export_csv(const QString& path);

    // Writes the choices into the settings file.
    void save_choices();

signals:
    // A read has ended (every file read, or failed).
    void loading_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ViewerOptions options_;
    std::unique_ptr<Dialogs> own_dialogs_;
    Dialogs* dialogs_ = nullptr;
    ViewerSettings choices_;
    std::vector<std::unique_ptr<ViewRun>> runs_;
    std::vector<Quantity> quantities_;
    std::vector<SeriesKey> keys_;    // of the current quantity's table
    std::vector<std::string> picked_;  // the picked keys' numbers ("101-2"), in picking order
    std::vector<ViewRoute> routes_;
    std::vector<double> times_;
    // The spans of the route drawn last, over all times: the profiles keep
    // their axes while the slider moves or plays.
    int spans_route_ = -1;
    ProfileSpans spans_;
    QThread* loader_ = nullptr;
    std::shared_ptr<std::atomic<bool>> stop_loading_;
    bool refreshing_ = false;

    QTabWidget* tabs_ = nullptr;
    QListWidget* run_list_ = nullptr;
    QComboBox* quantity_box_ = nullptr;
    QLineEdit* filter_edit_ = nullptr;
    QListWidget* key_list_ = nullptr;
    ResultChartView* history_view_ = nullptr;
    QComboBox* route_box_ = nullptr;
    QSlider* time_slider_ = nullptr;
    QLabel* time_label_ = nullptr;
    QPushButton* play_button_ = nullptr;
    QPushButton* hottest_button_ = nullptr;
    QTimer* play_timer_ = nullptr;
    ResultChartView* velocity_view_ = nullptr;
    ResultChartView* temperature_view_ = nullptr;
    QComboBox* base_box_ = nullptr;
    QComboBox* compared_box_ = nullptr;
    ResultChartView* difference_view_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* message_label_ = nullptr;
    QLabel* hover_label_ = nullptr;

    void build_layout();
    QWidget* build_side_panel();
    QWidget* build_profile_tab();
    QWidget* build_difference_tab();
    // A run read (its first tables): added and drawn.
    void add_run(std::shared_ptr<ViewRun> run);
    // The rest of a run's tables.
    void add_tables(const std::string& path, std::shared_ptr<DataMap> tables);
    void loading_ended(const QStringList& failures);
    void set_progress(const QString& text);
    void show_message(const QString& text);

    // The run whose tables fill the lists: the first ticked run (else the first).
    const ViewRun* lead_run() const;
    std::vector<const ViewRun*> ticked_runs() const;
    std::vector<SeriesKey> picked_keys() const;
    const Quantity* current_quantity() const;

    void refresh_runs();
    void refresh_quantities();
    void refresh_keys();
    void refresh_routes();
    void redraw();
    void draw_history();
    void draw_profile();
    void draw_difference();
    void step_play();
};

// Opens a viewer over the files (as `quenvale --view FILE...` does) and runs
// the event loop until it is closed.
int launch_viewer(int argc, char** argv, const QStringList& files);

}  // namespace qv::gui
