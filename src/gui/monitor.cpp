/*
 * Shows a run of the processing pool in a window, where the user can pause it, stop it or open the
 * results of finished files. A controller thread runs the pool and hands its widget changes over
 * to the window's thread, while a timer there takes snapshots of the shared manager and refreshes
 * lists, worker rows and progress. The pause value travels the other way through the same manager.
 * The pool has to exist before the columns, the layout and the tracker that depend on it. At the
 * end in_progress_ stops the timer, closing_ drops changes still queued, and may_close_ lets the
 * window close without a question.
 */
#include "gui/frames.hpp"
#include "gui/monitor.hpp"
#include "gui/results_viewer.hpp"
#include "app/view_runs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "core/log.hpp"
#include "core/status.hpp"
#include "gui/elided_label.hpp"
#include "gui/placement.hpp"
#include "gui/qt_text.hpp"
#include "units/column_units.hpp"

namespace qv::gui {

namespace {

constexpr int FRAME_SPACE = 5;  // border and padding of the monitor's frames
constexpr int PROGRESS_BAR_LENGTH = 400;
constexpr int ERROR_PANE_COLUMNS = 60;
constexpr int ERROR_PANE_LINES = 6;
constexpr int PAUSE_BUTTON_CHARACTERS = 20;
constexpr int LIST_CHARACTERS = 10;  // the lists' narrowest width; longer stems are elided in the middle
constexpr int LIST_LINES = 10;
constexpr int FILE_CHARACTERS = 8;   // the File column's narrowest width, likewise
constexpr int CELL_MARGIN = 4;       // room around a cell's text
const char* const ELAPSED_HEADER = "Time";

// The inner layout of a frame, with the frame's padding.
template <class Layout>
Layout* frame_layout(Layout* layout) {
    layout->setContentsMargins(FRAME_SPACE, FRAME_SPACE, FRAME_SPACE, FRAME_SPACE);
    // Handing the layout back lets a caller create it, pad it and add to it in one expression.
    return layout;
}

// The table's font: Arial 12 (or the platform's stand-in).
QFont table_font() {
    QFont font("Arial");
    font.setPointSize(12);
    return font;
}

// The narrowest width of a column: its header and every text it may show fit whole.
int column_width(const std::string& header) {
    const QFontMetrics metrics(table_font());
    int width = metrics.horizontalAdvance(to_q(header));
    if (header == "PID") {
        // A seven-digit sample reserves the width, so the column does not shift as process numbers
        // of different lengths come and go.
        width = std::max(width, metrics.horizontalAdvance("4194304"));
    } else if (header == ELAPSED_HEADER) {
        width = std::max(width, metrics.horizontalAdvance("9:59:59"));
    } else if (header != "File") {
        // A stage column is as wide as the widest of its header and the five status words, so a
        // change from Queued to Processing does not move the table.
        for (const char* status : {stage_status::PROCESSING, stage_status::FAILED, stage_status::SKIPPED,
                                   stage_status::QUEUED, stage_status::DONE})
            width = std::max(width, metrics.horizontalAdvance(status));
    }
    return width + CELL_MARGIN;
}

// One table cell of a column: the File column elides its names in the middle
// and takes the room the window has; the others keep the width their texts need.
QLabel* table_cell(const QString& text, const std::string& header) {
    QLabel* cell = header == "File" ? new ElidedLabel(FILE_CHARACTERS) : new QLabel;
    cell->setFont(table_font());
    if (auto* elided = qobject_cast<ElidedLabel*>(cell)) {
        elided->set_full_text(text);
        // With the Ignored policy the layout disregards the name's own width, so a long name
        // cannot push the table wider. The minimum width set next keeps the column from shrinking
        // to nothing.
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        cell->setMinimumWidth(elided->minimumSizeHint().width());
    } else {
        cell->setText(text);
        cell->setMinimumWidth(column_width(header));
    }
    cell->setAlignment(Qt::AlignCenter);
    return cell;
}

// A cell's whole text (a File cell may show it elided).
QString cell_text(const QLabel* cell) {
    // Reading text() of an elided label could give the shortened form, so the full text is asked
    // for first.
    if (const auto* elided = qobject_cast<const ElidedLabel*>(cell)) return elided->full_text();
    return cell->text();
}

// Sets a cell's text and colour, touching the widget only when they change.
void show_cell(QLabel* cell, const QString& text, const char* color) {
    if (auto* elided = qobject_cast<ElidedLabel*>(cell))
        elided->set_full_text(text);
    else if (cell->text() != text)
        cell->setText(text);
    const QString style = QString("color: %1;").arg(color);
    // Setting a style sheet makes Qt work out the widget's style again, which is worth avoiding
    // for cells that are refreshed at each timer tick.
    if (cell->styleSheet() != style) cell->setStyleSheet(style);
    // The plain colour name is kept as a property so that cell_color can read it back without
    // parsing the style sheet.
    cell->setProperty("status_color", QString(color));
}

}  // namespace

// The window keeps its own copy of the record and shares the manager with whoever made it. Without
// dialogs in the options it creates and owns a QtDialogs.
Monitor_GUI::Monitor_GUI(QWidget* parent, std::shared_ptr<Manager_Class> manager, const RunRecord& start_screen_record,
                         MonitorOptions options)
    : QWidget(parent, Qt::Window),
      record_(start_screen_record),
      manager_(std::move(manager)),
      options_(std::move(options)) {
    dialogs_ = options_.dialogs;
    if (!dialogs_) {
        own_dialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = own_dialogs_.get();
    }
    // The pool builds the stage record and fills the queue with the files' stems.
    pool_ = std::make_unique<ProcessingPool>(record_, *manager_, options_.pool);
    // columns_ and paths_ must be filled before build_layout, which makes the header row from the
    // first and measures the names in the second for the opening size.
    columns_ = monitor_columns(pool_->process_settings());
    for (const auto& file : record_.files) {
        // Files with the same stem share one entry, their paths joined by line breaks: a/x.INP and
        // b/x.INP give the key "x" with a tooltip of two lines.
        QString& paths = paths_[to_q(std::filesystem::path(file).stem().string())];
        paths += (paths.isEmpty() ? "" : "\n") + to_q(file);
    }
    setWindowTitle(QString("Quenvale ") + VERSION_NUMBER + " Monitor");
    build_layout();
    // Filled here so that the queue is visible before the first timer tick, and also when the run
    // is not started.
    show_list(queued_list_, manager_->queued_files());
    tracker_ = std::make_unique<ProgressTracker>(int(pool_->file_count()), pool_->process_settings());
    timer_ = new QTimer(this);
    timer_->setInterval(UPDATE_FREQUENCY);
    connect(timer_, &QTimer::timeout, this, &Monitor_GUI::update_monitor_window);
    // With start off there is neither a controller thread nor a running timer, and the caller
    // refreshes the window through update_monitor_table, as the monitor's screenshot does.
    if (options_.start) {
        seperate_thread();
        timer_->start();
    }
}

Monitor_GUI::~Monitor_GUI() {
    // Nothing of the run outlives the window: the pool's processes go with it.
    closing_ = true;
    if (controller_) {
        pool_->stop();
        // This blocks the window's thread, so a change queued by the controller can no longer run.
        // The controller still gets out of its wait in on_window_thread because closing_ was set
        // first; with the order reversed the two threads could wait for each other.
        controller_->wait();
        delete controller_;
    }
}

// Lays out a grid of three columns: the queued list, the worker table and the done list side by
// side, then progress and errors across the full width, then the pause button. Sizes are fitted
// last, when all the contents exist to be measured.
void Monitor_GUI::build_layout() {
    content_ = new QWidget;
    content_->setObjectName("monitor_content");
    scroll_ = scrolling_content(this, content_);
    auto* grid = new QGridLayout(content_);
    grid->setContentsMargins(2 * FRAME_SPACE, 2 * FRAME_SPACE, 2 * FRAME_SPACE, 2 * FRAME_SPACE);
    grid->setSpacing(FRAME_SPACE);

    // The frame and list pointers are taken by reference, so one call fills both members. The
    // object names are derived from one word: "done" names the frame and "done_list" its list.
    const auto list_frame = [](const char* title, const char* name, QGroupBox*& frame, QListWidget*& list) {
        frame = titled_frame(title, name);
        list = new QListWidget;
        list->setObjectName(QString(name) + "_list");
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setTextElideMode(Qt::ElideMiddle);  // runs that share a long start differ at the end
        list->setUniformItemSizes(true);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setFocusPolicy(Qt::NoFocus);
        const QFontMetrics metrics(list->font());
        list->setMinimumSize(metrics.averageCharWidth() * LIST_CHARACTERS, metrics.lineSpacing() * LIST_LINES);
        // The width comes from the grid's column stretch and not from the contents, so long stems
        // are elided instead of widening the window.
        list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        frame_layout(new QVBoxLayout(frame))->addWidget(list);
    };
    list_frame("Queued (0)", "queued", queued_frame_, queued_list_);
    list_frame("Done (0)", "done", done_frame_, done_list_);
    done_list_->setToolTip("Double-click a file to look at its results");
    connect(done_list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { view_done_file(item->text()); });

    processing_frame_ = titled_frame("Processing (0)", "processing");
    table_ = frame_layout(new QGridLayout(processing_frame_));
    table_->setHorizontalSpacing(1);
    table_->setVerticalSpacing(1);
    int column = 0;
    // Row 0 holds the headers, and worker rows start at 1. After the loop, column equals the
    // number of stage columns, which is where the time header goes and where show_worker_rows puts
    // the time cells.
    for (const auto& [header, width] : columns_) {
        auto* cell = new QLabel(to_q(header));
        cell->setFont(table_font());
        cell->setAlignment(Qt::AlignCenter);
        cell->setMinimumWidth(header == "File" ? QFontMetrics(table_font()).averageCharWidth() * FILE_CHARACTERS
                                               : column_width(header));
        cell->setAutoFillBackground(true);
        cell->setStyleSheet("background-color: #ff7f00; color: black;");  // DarkOrange1
        table_->addWidget(cell, 0, column++);
    }
    // The time the running stage has taken so far, after the stages.
    auto* time_header = new QLabel(ELAPSED_HEADER);
    time_header->setFont(table_font());
    time_header->setAlignment(Qt::AlignCenter);
    time_header->setMinimumWidth(column_width(ELAPSED_HEADER));
    time_header->setToolTip("How long the stage that runs now has taken so far");
    time_header->setStyleSheet("background-color: #ff7f00; color: black;");
    table_->addWidget(time_header, 0, column);
    // Column 0 holds the process number and column 1 the file. Only the file column stretches.
    table_->setColumnStretch(1, 1);  // the file names take the room the window has
    // Row 1000 stays empty and takes all the spare height. A worker row with that number would
    // break the effect.
    table_->setRowStretch(1000, 1);  // rows stay at the top

    auto* progress = titled_frame("Overall Progress", "progress");
    auto* progress_layout = frame_layout(new QVBoxLayout(progress));
    progress_label_ = new QLabel("0/0 tasks (0%)");
    QFont label_font("Arial");
    label_font.setPointSize(10);
    progress_label_->setFont(label_font);
    progress_label_->setContentsMargins(0, 5, 0, 5);
    progress_bar_ = new QProgressBar;
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    // The percentage is already in the label above the bar.
    progress_bar_->setTextVisible(false);
    progress_bar_->setMinimumWidth(PROGRESS_BAR_LENGTH);
    progress_layout->addWidget(progress_label_);
    progress_layout->addWidget(progress_bar_);

    auto* errors = titled_frame("Errors", "errors");
    error_pane_ = new QPlainTextEdit;
    error_pane_->setReadOnly(true);
    error_pane_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    error_pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont error_font("Arial");
    error_font.setPointSize(9);
    error_pane_->setFont(error_font);
    error_pane_->setStyleSheet("color: red;");
    const QFontMetrics metrics(error_font);
    error_pane_->setMinimumWidth(metrics.averageCharWidth() * ERROR_PANE_COLUMNS);
    // The height is six text lines plus the frame at top and bottom and 8 pixels to spare, so the
    // pane keeps its size however many errors arrive.
    error_pane_->setFixedHeight(metrics.lineSpacing() * ERROR_PANE_LINES + 2 * error_pane_->frameWidth() + 8);
    frame_layout(new QVBoxLayout(errors))->addWidget(error_pane_);

    auto* control = titled_frame("Control", "control");
    pause_button_ = new QPushButton("Pause");
    pause_button_->setObjectName("pause");
    // A fixed width keeps the button from changing size when its text switches between "Pause" and
    // "Continue".
    pause_button_->setFixedWidth(QFontMetrics(pause_button_->font()).averageCharWidth() * PAUSE_BUTTON_CHARACTERS + 12);
    connect(pause_button_, &QPushButton::clicked, this, &Monitor_GUI::pause_press);
    frame_layout(new QVBoxLayout(control))->addWidget(pause_button_);

    grid->addWidget(queued_frame_, 0, 0);
    grid->addWidget(processing_frame_, 0, 1, Qt::AlignTop);
    grid->addWidget(done_frame_, 0, 2);
    grid->addWidget(progress, 1, 0, 1, 3);
    grid->addWidget(errors, 2, 0, 1, 3);
    grid->addWidget(control, 3, 1, Qt::AlignHCenter);
    grid->setRowStretch(0, 1);
    // Room beyond the minimum goes mostly to the table, whose file names need it most.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 6);
    grid->setColumnStretch(2, 1);

    fit_minimum_size(this, content_minimum());
    fit_to_screen(this, preferred_size());
}

// Adds to the minimum size what the longest stem lacks in the table and, twice, in the two lists.
QSize Monitor_GUI::preferred_size() const {
    // Wide enough for the longest name whole in the table and in the lists, as far as the screen allows.
    const QFontMetrics table_metrics(table_font()), list_metrics(queued_list_->font());
    int table_name = 0, list_name = 0;
    for (const auto& [stem, path] : paths_) {
        table_name = std::max(table_name, table_metrics.horizontalAdvance(stem));
        list_name = std::max(list_name, list_metrics.horizontalAdvance(stem));
    }
    // With a name 300 pixels wide and an average character of 8, this gives 300 + 4 - 64 = 240
    // extra pixels. A name that already fits gives a negative number, which becomes 0.
    const int file_extra = std::max(0, table_name + CELL_MARGIN - table_metrics.averageCharWidth() * FILE_CHARACTERS);
    const int list_extra = std::max(0, list_name + 2 * CELL_MARGIN - queued_list_->minimumWidth());
    const QSize minimum = content_minimum();
    return {minimum.width() + file_extra + 2 * list_extra, std::max(minimum.height(), content_->sizeHint().height())};
}

QSize Monitor_GUI::content_minimum() const { return content_->minimumSizeHint(); }

void Monitor_GUI::seperate_thread() {
    // A second call does nothing, so one window has at most one controller.
    if (controller_) return;
    std::puts("Starting a single thread to control the processing pool");
    // The pool runs away from the window's thread, which stays free to repaint and take clicks.
    // The destructor waits for this thread and deletes it.
    controller_ = QThread::create([this] { processing_pool(); });
    connect(controller_, &QThread::finished, this, &Monitor_GUI::controller_ended);
    controller_->start();
}

// Runs at each timer tick. Once the run is marked as over it stops the timer and leaves the last
// state on show.
void Monitor_GUI::update_monitor_window() {
    if (!in_progress_) {
        timer_->stop();
        return;
    }
    update_monitor_table();
    update();
}

void Monitor_GUI::update_monitor_table() {
    // Lists, titles, rows and progress all come from this one snapshot, so the counts in the
    // titles match the lists below them.
    const MonitorSnapshot snapshot = take_monitor_snapshot(*manager_, *tracker_);
    // The clock must see the new rows before show_worker_rows, which ends by reading the elapsed
    // times from it.
    clock_.update(snapshot.processing_dictionary, StageClock::Clock::now());
    show_list(queued_list_, snapshot.queued_files);
    show_list(done_list_, snapshot.done_files);
    queued_frame_->setTitle(QString("Queued (%1)").arg(snapshot.queued_files.size()));
    processing_frame_->setTitle(QString("Processing (%1)").arg(snapshot.processing_count));
    done_frame_->setTitle(QString("Done (%1)").arg(snapshot.done_files.size()));
    update_error_log(snapshot.error_messages);
    update_progress_bar(snapshot);
    show_worker_rows(snapshot.processing_dictionary);
}

// Called from the timer and from several pool events; the length check makes repeated calls cheap.
void Monitor_GUI::update_error_log(const std::vector<std::string>& messages) {
    // The list only grows: rewriting it when its length changed keeps the pane where the user scrolled.
    if (messages.empty() || messages.size() == errors_shown_) return;
    QString text;
    for (const auto& m : messages) text += "\u2022 " + to_q(m) + "\n";
    error_pane_->setPlainText(text);
    errors_shown_ = messages.size();
}

void Monitor_GUI::update_progress_bar(const MonitorSnapshot& snapshot) {
    // The bar takes whole numbers, so the cast would show 42.9 as 42.
    progress_bar_->setValue(int(snapshot.progress_percentage));
    progress_label_->setText(to_q(snapshot.progress_text));
}

void Monitor_GUI::show_list(QListWidget* list, const std::vector<std::string>& stems) {
    QStringList items;
    for (const auto& s : stems) items << to_q(s);
    bool same = list->count() == items.size();
    // The comparison stops at the first difference, and order counts too. An unchanged list is
    // left alone, which keeps its scroll position and avoids flicker.
    for (int i = 0; same && i < items.size(); ++i) same = list->item(i)->text() == items[i];
    if (same) return;
    list->clear();
    for (const QString& stem : items) {
        // Passing the list to the constructor appends the item and makes the list its owner, so
        // clear() deletes it later.
        auto* item = new QListWidgetItem(stem, list);
        item->setToolTip(path_of(stem));
    }
}

// Brings the table in line with the snapshot in two passes: rows of processes that are gone are
// deleted, then the remaining and new ones are placed by ascending process number. cells_ and
// time_cells_ must hold the same process numbers throughout.
void Monitor_GUI::show_worker_rows(const std::map<long, StatusRow>& rows) {
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (rows.count(it->first)) {
            ++it;
            continue;
        }
        // The time cell joins its row's cells here so that the loop below removes and deletes it
        // with them.
        it->second.push_back(time_cells_[it->first]);
        for (QLabel* cell : it->second) {
            table_->removeWidget(cell);
            delete cell;
        }
        time_cells_.erase(it->first);
        // erase returns the next entry; advancing the erased iterator would be undefined.
        it = cells_.erase(it);
    }
    int grid_row = 1;
    for (const auto& [pid, row] : rows) {
        auto& cells = cells_[pid];
        // A reference to the pointer in the map: for a new process it starts as null and is set
        // when the row is built below.
        QLabel*& time = time_cells_[pid];
        if (cells.empty()) {
            cells.push_back(table_cell(QString::number(pid), columns_[0].first));
            show_cell(cells[0], QString::number(pid), "blue");
            // The status row has no process number, so its entry i belongs to column i + 1: the
            // stem, row[0], goes into column 1. The double bound covers a status row shorter or
            // longer than the columns.
            for (size_t i = 0; i < row.size() && i + 1 < columns_.size(); ++i)
                cells.push_back(table_cell({}, columns_[i + 1].first));
            time = table_cell({}, ELAPSED_HEADER);
            show_cell(time, {}, STATUS_FONT_COLOR(stage_status::PROCESSING));
            for (size_t c = 0; c < cells.size(); ++c) table_->addWidget(cells[c], grid_row, int(c));
            table_->addWidget(time, grid_row, int(columns_.size()));
        } else {
            int at = -1, col = 0, span = 0;
            table_->getItemPosition(table_->indexOf(cells[0]), &at, &col, &span, &span);
            // Cells move only when a row above came or went. With processes 10, 20 and 30 in rows
            // 1 to 3, the end of 20 moves 30 from row 3 to row 2.
            if (at != grid_row) {
                for (size_t c = 0; c < cells.size(); ++c) {
                    table_->removeWidget(cells[c]);
                    table_->addWidget(cells[c], grid_row, int(c));
                }
                table_->removeWidget(time);
                table_->addWidget(time, grid_row, int(columns_.size()));
            }
        }
        for (size_t i = 0; i + 1 < cells.size() && i < row.size(); ++i)
            show_cell(cells[i + 1], to_q(row[i]), STATUS_FONT_COLOR(row[i]));
        // The file cell may be elided, so its tooltip gives the full path or paths.
        if (cells.size() > 1 && !row.empty()) cells[1]->setToolTip(path_of(to_q(row[0])));
        ++grid_row;
    }
    // Comes last so that time cells made in this pass are filled at once.
    show_elapsed();
}

void Monitor_GUI::show_elapsed() {
    const auto now = StageClock::Clock::now();
    for (const auto& [pid, cell] : time_cells_) {
        const auto elapsed = clock_.elapsed(pid, now);
        // A process for which the clock has no time gets an empty cell.
        const QString text = elapsed ? to_q(format_elapsed(*elapsed)) : QString();
        if (cell->text() != text) cell->setText(text);
    }
}

// Returns the text on show without working it out again; empty for a process that has no row.
QString Monitor_GUI::elapsed_text(long pid) const {
    const auto it = time_cells_.find(pid);
    return it == time_cells_.end() ? QString() : it->second->text();
}

void Monitor_GUI::pause_press() {
    std::puts("Clicked Pause");
    // The button's text is the record of the state, so it must change together with the manager's
    // pause value. closeEvent keeps the same pair in step.
    if (pause_button_->text() == "Pause") {
        manager_->set_pause_value(1);
        pause_button_->setText("Continue");
    } else {
        manager_->set_pause_value(0);
        pause_button_->setText("Pause");
    }
}

// Queues a change for the window's thread and, with wait, blocks until it has run or the window is
// closing. It must be called with wait from another thread only: the window's thread would be
// waiting for an event it has to handle itself.
void Monitor_GUI::on_window_thread(std::function<void()> change, bool wait) {
    // Shared with the queued lambda, because a waiter that leaves early on closing_ would
    // otherwise take the promise away before the lambda sets it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        this, [this, change = std::move(change), done] {
            if (!closing_) change();  // after a confirmed stop the run shows nothing more
            // Fulfilled even when the change was skipped, so that the waiter is released.
            done->set_value();
        },
        Qt::QueuedConnection);
    if (!wait) return;
    // A change dropped with the window breaks its promise, which ends the wait as well.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (closing_) return;
}

// Runs on the controller thread. Lines and progress texts are queued without waiting, so they do
// not slow the pool; the end of the run and the message boxes are waited for.
void Monitor_GUI::processing_pool() {
    PoolEvents events;
    events.status_line = [](const std::string& stem, const std::string& line) { run_msg(nullptr, stem + ": " + line); };
    events.error_line = [this](const std::string&) {
        // The event's own text is not used: the pane is rewritten from the manager's whole list,
        // so it does not matter if several such changes arrive late.
        on_window_thread([this] { update_error_log(manager_->error_messages()); }, false);
    };
    events.progress_text = [this](const std::string& text) {
        on_window_thread([this, text] { progress_label_->setText(to_q(text)); }, false);
    };
    events.pool_finished = [this] {
        on_window_thread(
            [this] {
                // The last refresh comes before the timer is stopped; otherwise whatever changed
                // since the previous tick would stay unseen.
                update_monitor_table();
                in_progress_ = false;
                timer_->stop();
            },
            true);
    };
    events.error_box = [this](const std::string& title, const std::string& message) {
        on_window_thread(
            [this, title, message] {
                update_error_log(manager_->error_messages());
                stay_on_top();
                dialogs_->error(this, to_q(title), to_q(message));
            },
            true);
    };
    events.finished = [this](const PoolResult& result) {
        // The result is captured by copy because the wait can end before the queued change runs.
        on_window_thread([this, result] { show_final_message(result); }, true);
    };
    try {
        pool_->run(events);
    } catch (const std::exception& e) {
        // A run that cannot start (a bad `workers` value) still ends with its box.
        log::error(std::string("The processing pool failed: ") + e.what());
        // Appended before the count is taken, so that the final message is chosen with this error
        // in the list.
        manager_->append_error(std::string("CRITICAL: ") + e.what());
        PoolResult result;
        result.errors = manager_->error_count();
        result.message = final_message(result.errors);
        on_window_thread(
            [this, result] {
                update_monitor_table();
                in_progress_ = false;
                timer_->stop();
                show_final_message(result);
            },
            true);
    }
}

void Monitor_GUI::stay_on_top() {
    // Without this check each box would hide and remake a window that is already on top.
    if (windowFlags() & Qt::WindowStaysOnTopHint) return;
    // Changing the flags hides the window and makes it anew: it comes back where it was.
    const QRect where = geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setGeometry(where);
    show();
}

void Monitor_GUI::show_final_message(const PoolResult& result) {
    QStringList ending;
    for (const auto& line : result.ending) ending << to_q(line);
    // Listeners hear of the end before the message box opens, so they need not wait for the user.
    emit run_ended(ending, result.ok());
    progress_bar_->setValue(100);
    update_error_log(manager_->error_messages());
    stay_on_top();
    if (result.message.warning)
        dialogs_->warning(this, to_q(result.message.title), to_q(result.message.message));
    else
        dialogs_->information(this, to_q(result.message.title), to_q(result.message.message));
    // Set only after the box returns. Until then the controller is still waiting for this method,
    // so run_going() holds and a close asks its question.
    may_close_ = true;
    QTimer::singleShot(0, this, &QWidget::close);  // once the window's thread is idle
}

// A window whose run was never started has no controller and closes without a question.
bool Monitor_GUI::run_going() const { return !may_close_ && controller_ && !controller_->isFinished(); }

// Closing during a run first pauses it and asks. Any answer but Yes sets the run going again and
// keeps the window; Yes stops the pool. In the other cases the window simply closes and frees
// itself.
void Monitor_GUI::closeEvent(QCloseEvent* event) {
    if (run_going()) {
        update_monitor_table();
        repaint();
        manager_->set_pause_value(1);
        pause_button_->setText("Continue");
        const auto answer = dialogs_->yes_no(this, "Stop processing immediately?",
                                             "Click 'Yes' to quit immediately.\nClick 'No' to continue.\n");
        if (answer != Dialogs::Answer::Yes) {
            manager_->set_pause_value(0);
            pause_button_->setText("Pause");
            event->ignore();
            return;
        }
        in_progress_ = false;
        timer_->stop();
        // Set before the pool is stopped, so that events the stop sets off are dropped and a
        // waiting controller is let go.
        closing_ = true;
        pool_->stop();  // kills the workers with everything they started
        may_close_ = true;
        emit run_stopped();
    }
    // The unique connection keeps a second close from registering the deletion twice while the
    // controller is still ending.
    event->accept();
    // The controller may still finish an analysis that was running; the window goes after it.
    if (controller_ && !controller_->isFinished())
        connect(controller_, &QThread::finished, this, &QObject::deleteLater, Qt::UniqueConnection);
    else
        deleteLater();
}

// Any name other than "queued" or "done" gives the title of the processing frame.
QString Monitor_GUI::frame_title(const char* frame) const {
    const QString name(frame);
    if (name == "queued") return queued_frame_->title();
    if (name == "done") return done_frame_->title();
    return processing_frame_->title();
}

QStringList Monitor_GUI::list_items(const char* frame) const {
    const QListWidget* list = QString(frame) == "queued" ? queued_list_ : done_list_;
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

// Lists the processes from top to bottom as the grid shows them: the map sorts them by row number.
std::vector<long> Monitor_GUI::shown_pids() const {
    std::map<int, long> by_row;
    for (const auto& [pid, cells] : cells_) {
        int row = 0, col = 0, span = 0;
        table_->getItemPosition(table_->indexOf(cells[0]), &row, &col, &span, &span);
        by_row[row] = pid;
    }
    std::vector<long> pids;
    for (const auto& [row, pid] : by_row) pids.push_back(pid);
    return pids;
}

// Gives the process number, the file and the stages. The time is kept apart and read through
// elapsed_text.
QStringList Monitor_GUI::row_texts(long pid) const {
    QStringList texts;
    const auto it = cells_.find(pid);
    if (it != cells_.end())
        for (const QLabel* cell : it->second) texts << cell_text(cell);
    return texts;
}

// Reads the header row from the grid itself, so the time column is included after the stages.
QStringList Monitor_GUI::column_headers() const {
    QStringList headers;
    for (int c = 0; c < table_->columnCount(); ++c)
        if (QLayoutItem* item = table_->itemAtPosition(0, c))
            if (const auto* label = qobject_cast<QLabel*>(item->widget())) headers << label->text();
    return headers;
}

QString Monitor_GUI::path_of(const QString& stem) const {
    const auto it = paths_.find(stem);
    // An unknown stem is returned as it is, so a tooltip still has something to show.
    return it == paths_.end() ? stem : it->second;
}

// Columns count from 0, the process number, and must not be negative. An unknown process or a
// column past the stages, such as the time, gives an empty text.
QString Monitor_GUI::cell_color(long pid, int column) const {
    const auto it = cells_.find(pid);
    if (it == cells_.end() || column >= int(it->second.size())) return {};
    return it->second[size_t(column)]->property("status_color").toString();
}

QString Monitor_GUI::progress_text() const { return progress_label_->text(); }
int Monitor_GUI::progress_value() const { return progress_bar_->value(); }
QString Monitor_GUI::error_text() const { return error_pane_->toPlainText(); }

// Each monitor gets a manager of its own, so runs do not mix their queues and errors. The caller
// must not delete the returned window, which frees itself on closing.
Monitor_GUI* open_monitor(QWidget* parent, const RunRecord& record, const MonitorOptions& options, bool modal) {
    auto* monitor = new Monitor_GUI(parent, std::make_shared<Manager_Class>(), record, options);
    // Set before show(), since Qt does not apply a new modality to a window that is already
    // visible.
    if (modal) monitor->setWindowModality(Qt::WindowModal);  // the opener takes no input while it is open
    place_centred(monitor, parent);
    monitor->show();
    monitor->raise();
    monitor->activateWindow();
    monitor->setFocus();
    return monitor;
}

App::App(RunRecord record, MonitorOptions options) : record_(std::move(record)), options_(std::move(options)) {
    setWindowTitle("Main Window");
    resize(300, 200);
    auto* layout = new QVBoxLayout(this);
    auto* button = new QPushButton("Start processes and monitor");
    button->setObjectName("start_monitor");
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this] { open_window(); });
}

Monitor_GUI* App::open_window() { return open_monitor(this, record_, options_); }

void Monitor_GUI::view_done_file(const QString& stem) {
    // Looks for something to open among the files the manager lists and the record's input files;
    // an empty answer leads to the message below.
    const std::string file = viewable_file(stem.toStdString(), manager_->qv_file_paths(), record_.files);
    if (file.empty()) {
        dialogs_->information(this, "View results", "There is no result store or report of " + stem + " to look at.");
        return;
    }
    ViewerOptions options;
    options.dialogs = dialogs_;
    options.settings_path = options_.settings_path;
    auto* viewer = new ResultsViewer(nullptr, options);
    // The viewer has no parent to own it, so it deletes itself when closed.
    viewer->setAttribute(Qt::WA_DeleteOnClose, true);
    viewer->show();
    viewer->open_files({QString::fromStdString(file)});
    viewer_ = viewer;
}

}  // namespace qv::gui
