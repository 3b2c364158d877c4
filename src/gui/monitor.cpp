#include "gui/frames.hpp"
#include "gui/monitor.hpp"
#include "gui/results_viewer.hpp"
#include "app/view_runs.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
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
#include "gui/qt_text.hpp"
#include "units/column_units.hpp"

namespace qv::gui {

namespace {

constexpr int FRAME_SPACE = 5;  // border and padding of the monitor's frames
constexpr int PROGRESS_BAR_LENGTH = 400;
constexpr int ERROR_PANE_COLUMNS = 60;
constexpr int ERROR_PANE_LINES = 6;
constexpr int PAUSE_BUTTON_CHARACTERS = 20;
constexpr int LIST_CHARACTERS = 24;  // a list box shows a stem of this many characters whole
constexpr int LIST_LINES = 10;

// The inner layout of a frame, with the frame's padding.
template <class Layout>
Layout* frame_layout(Layout* layout) {
    layout->setContentsMargins(FRAME_SPACE, FRAME_SPACE, FRAME_SPACE, FRAME_SPACE);
    return layout;
}

// The pixel width of `characters` average characters of a font, plus the cell's margin.
int character_width(const QFont& font, int characters) {
    return QFontMetrics(font).averageCharWidth() * characters + 6;
}

// The table's font: Arial 12 (or the platform's stand-in).
QFont table_font() {
    QFont font("Arial");
    font.setPointSize(12);
    return font;
}

// One table cell of a column's width.
QLabel* table_cell(const QString& text, int width_characters) {
    auto* cell = new QLabel(text);
    const QFont font = table_font();
    cell->setFont(font);
    cell->setFixedWidth(character_width(font, width_characters));
    cell->setAlignment(Qt::AlignCenter);
    return cell;
}

// Sets a cell's text and colour, touching the widget only when they change.
void show_cell(QLabel* cell, const QString& text, const char* color) {
    if (cell->text() != text) cell->setText(text);
    const QString style = QString("color: %1;").arg(color);
    if (cell->styleSheet() != style) cell->setStyleSheet(style);
    cell->setProperty("status_color", QString(color));
}

// Shows the stems in a list box, rewriting it only when they changed.
void show_list(QListWidget* list, const std::vector<std::string>& stems) {
    QStringList items;
    for (const auto& s : stems) items << to_q(s);
    bool same = list->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i) same = list->item(i)->text() == items[i];
    if (same) return;
    list->clear();
    list->addItems(items);
}

}  // namespace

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
    setWindowTitle(QString("Quenvale ") + VERSION_NUMBER + " Monitor");
    build_layout();
    show_list(queued_list_, manager_->queued_files());
    tracker_ = std::make_unique<ProgressTracker>(int(pool_->file_count()), pool_->process_settings());
    timer_ = new QTimer(this);
    timer_->setInterval(UPDATE_FREQUENCY);
    connect(timer_, &QTimer::timeout, this, &Monitor_GUI::update_monitor_window);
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
        controller_->wait();
        delete controller_;
    }
}

void Monitor_GUI::build_layout() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* main_frame = new QWidget;
    outer->addWidget(main_frame);
    auto* grid = new QGridLayout(main_frame);
    grid->setContentsMargins(2 * FRAME_SPACE, 2 * FRAME_SPACE, 2 * FRAME_SPACE, 2 * FRAME_SPACE);
    grid->setSpacing(FRAME_SPACE);

    const auto list_frame = [](const char* title, const char* name, QGroupBox*& frame, QListWidget*& list) {
        frame = titled_frame(title, name);
        list = new QListWidget;
        list->setObjectName(QString(name) + "_list");
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setFocusPolicy(Qt::NoFocus);
        const QFontMetrics metrics(list->font());
        list->setMinimumSize(metrics.averageCharWidth() * LIST_CHARACTERS, metrics.lineSpacing() * LIST_LINES);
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
    for (const auto& [header, width] : COLUMN_HEADERS_AND_WIDTH) {
        QLabel* cell = table_cell(to_q(header), width);
        cell->setAutoFillBackground(true);
        cell->setStyleSheet("background-color: #ff7f00; color: black;");  // DarkOrange1
        table_->addWidget(cell, 0, column++);
    }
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
    error_pane_->setFixedHeight(metrics.lineSpacing() * ERROR_PANE_LINES + 2 * error_pane_->frameWidth() + 8);
    frame_layout(new QVBoxLayout(errors))->addWidget(error_pane_);

    auto* control = titled_frame("Control", "control");
    pause_button_ = new QPushButton("Pause");
    pause_button_->setObjectName("pause");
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
}

void Monitor_GUI::seperate_thread() {
    if (controller_) return;
    std::puts("Starting a single thread to control the processing pool");
    controller_ = QThread::create([this] { processing_pool(); });
    connect(controller_, &QThread::finished, this, &Monitor_GUI::controller_ended);
    controller_->start();
}

void Monitor_GUI::update_monitor_window() {
    if (!in_progress_) {
        timer_->stop();
        return;
    }
    update_monitor_table();
    update();
}

void Monitor_GUI::update_monitor_table() {
    const MonitorSnapshot snapshot = take_monitor_snapshot(*manager_, *tracker_);
    show_list(queued_list_, snapshot.queued_files);
    show_list(done_list_, snapshot.done_files);
    queued_frame_->setTitle(QString("Queued (%1)").arg(snapshot.queued_files.size()));
    processing_frame_->setTitle(QString("Processing (%1)").arg(snapshot.processing_count));
    done_frame_->setTitle(QString("Done (%1)").arg(snapshot.done_files.size()));
    update_error_log(snapshot.error_messages);
    update_progress_bar(snapshot);
    show_worker_rows(snapshot.processing_dictionary);
}

void Monitor_GUI::update_error_log(const std::vector<std::string>& messages) {
    // The list only grows: rewriting it when its length changed keeps the pane where the user scrolled.
    if (messages.empty() || messages.size() == errors_shown_) return;
    QString text;
    for (const auto& m : messages) text += "\u2022 " + to_q(m) + "\n";
    error_pane_->setPlainText(text);
    errors_shown_ = messages.size();
}

void Monitor_GUI::update_progress_bar(const MonitorSnapshot& snapshot) {
    progress_bar_->setValue(int(snapshot.progress_percentage));
    progress_label_->setText(to_q(snapshot.progress_text));
}

void Monitor_GUI::show_worker_rows(const std::map<long, StatusRow>& rows) {
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (rows.count(it->first)) {
            ++it;
            continue;
        }
        for (QLabel* cell : it->second) {
            table_->removeWidget(cell);
            delete cell;
        }
        it = cells_.erase(it);
    }
    int grid_row = 1;
    for (const auto& [pid, row] : rows) {
        auto& cells = cells_[pid];
        if (cells.empty()) {
            cells.push_back(table_cell(QString::number(pid), COLUMN_HEADERS_AND_WIDTH[0].second));
            show_cell(cells[0], QString::number(pid), "blue");
            for (size_t i = 0; i < row.size() && i + 1 < COLUMN_HEADERS_AND_WIDTH.size(); ++i)
                cells.push_back(table_cell({}, COLUMN_HEADERS_AND_WIDTH[i + 1].second));
            for (size_t c = 0; c < cells.size(); ++c) table_->addWidget(cells[c], grid_row, int(c));
        } else {
            int at = -1, col = 0, span = 0;
            table_->getItemPosition(table_->indexOf(cells[0]), &at, &col, &span, &span);
            if (at != grid_row)
                for (size_t c = 0; c < cells.size(); ++c) {
                    table_->removeWidget(cells[c]);
                    table_->addWidget(cells[c], grid_row, int(c));
                }
        }
        for (size_t i = 0; i + 1 < cells.size() && i < row.size(); ++i)
            show_cell(cells[i + 1], to_q(row[i]), STATUS_FONT_COLOR(row[i]));
        ++grid_row;
    }
}

void Monitor_GUI::pause_press() {
    std::puts("Clicked Pause");
    if (pause_button_->text() == "Pause") {
        manager_->set_pause_value(1);
        pause_button_->setText("Continue");
    } else {
        manager_->set_pause_value(0);
        pause_button_->setText("Pause");
    }
}

void Monitor_GUI::on_window_thread(std::function<void()> change, bool wait) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        this, [this, change = std::move(change), done] {
            if (!closing_) change();  // after a confirmed stop the run shows nothing more
            done->set_value();
        },
        Qt::QueuedConnection);
    if (!wait) return;
    // A change dropped with the window breaks its promise, which ends the wait as well.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (closing_) return;
}

void Monitor_GUI::processing_pool() {
    PoolEvents events;
    events.status_line = [](const std::string& stem, const std::string& line) { run_msg(nullptr, stem + ": " + line); };
    events.error_line = [this](const std::string&) {
        on_window_thread([this] { update_error_log(manager_->error_messages()); }, false);
    };
    events.progress_text = [this](const std::string& text) {
        on_window_thread([this, text] { progress_label_->setText(to_q(text)); }, false);
    };
    events.pool_finished = [this] {
        on_window_thread(
            [this] {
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
        on_window_thread([this, result] { show_final_message(result); }, true);
    };
    try {
        pool_->run(events);
    } catch (const std::exception& e) {
        // A run that cannot start (a bad `workers` value) still ends with its box.
        log::error(std::string("The processing pool failed: ") + e.what());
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
    if (windowFlags() & Qt::WindowStaysOnTopHint) return;
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();  // changing the flags hides a window
}

void Monitor_GUI::show_final_message(const PoolResult& result) {
    QStringList ending;
    for (const auto& line : result.ending) ending << to_q(line);
    emit run_ended(ending, result.ok());
    progress_bar_->setValue(100);
    update_error_log(manager_->error_messages());
    stay_on_top();
    if (result.message.warning)
        dialogs_->warning(this, to_q(result.message.title), to_q(result.message.message));
    else
        dialogs_->information(this, to_q(result.message.title), to_q(result.message.message));
    may_close_ = true;
    QTimer::singleShot(0, this, &QWidget::close);  // once the window's thread is idle
}

void Monitor_GUI::closeEvent(QCloseEvent* event) {
    const bool running = controller_ && !controller_->isFinished();
    if (!may_close_ && running) {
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
        closing_ = true;
        pool_->stop();  // kills the workers with everything they started
        may_close_ = true;
    }
    event->accept();
    // The controller may still finish an analysis that was running; the window goes after it.
    if (controller_ && !controller_->isFinished())
        connect(controller_, &QThread::finished, this, &QObject::deleteLater, Qt::UniqueConnection);
    else
        deleteLater();
}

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

QStringList Monitor_GUI::row_texts(long pid) const {
    QStringList texts;
    const auto it = cells_.find(pid);
    if (it != cells_.end())
        for (const QLabel* cell : it->second) texts << cell->text();
    return texts;
}

QString Monitor_GUI::cell_color(long pid, int column) const {
    const auto it = cells_.find(pid);
    if (it == cells_.end() || column >= int(it->second.size())) return {};
    return it->second[size_t(column)]->property("status_color").toString();
}

QString Monitor_GUI::progress_text() const { return progress_label_->text(); }
int Monitor_GUI::progress_value() const { return progress_bar_->value(); }
QString Monitor_GUI::error_text() const { return error_pane_->toPlainText(); }

Monitor_GUI* open_monitor(QWidget* parent, const RunRecord& record, const MonitorOptions& options) {
    auto* monitor = new Monitor_GUI(parent, std::make_shared<Manager_Class>(), record, options);
    monitor->setWindowModality(Qt::WindowModal);  // the opener takes no input while it is open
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
    const std::string file = viewable_file(stem.toStdString(), manager_->qv_file_paths(), record_.files);
    if (file.empty()) {
        dialogs_->information(this, "View results", "There is no result store or report of " + stem + " to look at.");
        return;
    }
    ViewerOptions options;
    options.dialogs = dialogs_;
    options.settings_path = options_.settings_path;
    auto* viewer = new ResultsViewer(nullptr, options);
    viewer->setAttribute(Qt::WA_DeleteOnClose, true);
    viewer->show();
    viewer->open_files({QString::fromStdString(file)});
    viewer_ = viewer;
}

}  // namespace qv::gui
