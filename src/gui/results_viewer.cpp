/*
 * Reads result files on a loader thread and charts them as time histories, route profiles along a
 * slider of times, and differences of two runs. The loader posts what it has read to the window's
 * thread, where the run list, quantities, keys and routes are refreshed in that order and the
 * shown tab is drawn. The lead run, the first ticked or else the first open, decides which
 * quantities, keys and routes are offered. While refreshing_ is set, the widgets' change handlers
 * do nothing, so code that refills a widget must refresh and redraw afterwards itself.
 */
#include "gui/results_viewer.hpp"

#include <algorithm>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/view_runs.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "core/status.hpp"
#include "gui/chart_view.hpp"
#include "gui/start_screen.hpp"

namespace qv::gui {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The key numbers of a key joined by "-", as the settings file keeps them.
std::string key_text(const SeriesKey& k) {
    // A key of the numbers 12 and 3 gives "12-3". Picks are held and compared in this form, so
    // they outlast a rebuilt key list and can go straight into the settings.
    std::string out;
    for (int64_t v : k.key) out += (out.empty() ? "" : "-") + format_int(v);
    return out;
}

// Status lines of a report being read, carried to the window's progress line.
class ProgressSink : public StatusSink {
public:
    // Lives on the loader thread, while `show` touches widgets and so must run on the window's
    // thread.
    ProgressSink(QObject* window, std::function<void(QString)> show) : window_(window), show_(std::move(show)) {}
    void gui_text(const std::string& line) override {
        // The queued call carries its own copies of the function and the line, because the sink
        // may be gone by the time it runs.
        QMetaObject::invokeMethod(window_, [show = show_, l = text(line).trimmed()] { show(l); }, Qt::QueuedConnection);
    }

private:
    QObject* window_;
    std::function<void(QString)> show_;
};

const FileFilter kRunFilter{"Result stores and SES reports", {"*.h5", "*.qv", "*.OUT", "*.PRN", "*.TMP"}};

}  // namespace

ResultsViewer::ResultsViewer(QWidget* parent, ViewerOptions options)
    : QMainWindow(parent), options_(std::move(options)) {
    // Dialogs passed in stay the caller's and must outlive the viewer; otherwise the viewer makes
    // and owns its own.
    if (options_.dialogs) {
        dialogs_ = options_.dialogs;
    } else {
        own_dialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = own_dialogs_.get();
    }
    if (!options_.settings_path.empty()) {
        try {
            choices_ = load_viewer_settings(options_.settings_path);
        } catch (const SettingsFileError&) {
            // An unreadable file is the start screen's to report; the viewer starts afresh.
        }
    }
    // Closing hides the viewer without deleting it, which lets launch_viewer keep it on the stack.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Quenvale results viewer");
    build_layout();
    resize(1180, 760);
}

ResultsViewer::~ResultsViewer() {
    // The loader looks at this flag between reads, not during one, so the wait below can last
    // until the current read ends. The wait is needed because the thread posts to this window;
    // calls still queued are dropped by Qt with the object.
    if (stop_loading_) *stop_loading_ = true;
    if (loader_) {
        loader_->wait();
        delete loader_;
    }
}

void ResultsViewer::build_layout() {
    auto* bar = addToolBar("Viewer");
    bar->setMovable(false);
    bar->addAction("Open…", this, &ResultsViewer::choose_files);
    bar->addSeparator();
    // Builds the handler of an export button: ask for a path, call the given export method, and
    // report a failure. An empty path means the dialog was cancelled. The title and pattern are
    // captured by value because the handler outlives this call.
    auto export_with = [this](const QString& title, const QString& pattern, bool (ResultsViewer::*write)(const QString&)) {
        return [this, title, pattern, write] {
            const QString path = dialogs_->save_file(this, title, QString(), FileFilter{title, {pattern}});
            if (!path.isEmpty() && !(this->*write)(path)) show_message("Cannot write " + path);
        };
    };
    bar->addAction("Export PNG…", this, export_with("PNG image", "*.png", &ResultsViewer::export_png));
    bar->addAction("Export SVG…", this, export_with("SVG image", "*.svg", &ResultsViewer::export_svg));
    bar->addAction("Export CSV…", this, export_with("CSV data", "*.csv", &ResultsViewer::export_csv));

    auto* splitter = new QSplitter(this);
    splitter->addWidget(build_side_panel());
    tabs_ = new QTabWidget;
    history_view_ = new ResultChartView;
    tabs_->addTab(history_view_, "Time histories");
    tabs_->addTab(build_profile_tab(), "Route profiles");
    tabs_->addTab(build_difference_tab(), "Difference");
    splitter->addWidget(tabs_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({290, 890});
    setCentralWidget(splitter);
    // Connected after the tabs are added: the first addTab already changes the current tab, and a
    // redraw then would come before the other views exist.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { redraw(); });

    progress_label_ = new QLabel("Open a result store or an SES report.");
    progress_bar_ = new QProgressBar;
    // An empty range makes the bar a busy indicator, as the length of a read is not known here.
    progress_bar_->setRange(0, 0);
    progress_bar_->setMaximumWidth(140);
    progress_bar_->hide();
    message_label_ = new QLabel;
    message_label_->setStyleSheet("color: #b00000;");
    hover_label_ = new QLabel;
    statusBar()->addWidget(progress_label_);
    statusBar()->addWidget(progress_bar_);
    statusBar()->addWidget(message_label_, 1);
    statusBar()->addPermanentWidget(hover_label_);
    // The profile and difference views are made by the tab builders above, so this has to come
    // after them.
    for (ResultChartView* view : {history_view_, velocity_view_, temperature_view_, difference_view_})
        connect(view, &ResultChartView::hovered, hover_label_, &QLabel::setText);
    for (ResultChartView* view : {history_view_, velocity_view_, temperature_view_, difference_view_})
        view->show_text("No run open");
}

QWidget* ResultsViewer::build_side_panel() {
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(new QLabel("Runs (tick 2 to 8 to overlay them)"));
    run_list_ = new QListWidget;
    run_list_->setMaximumHeight(150);
    layout->addWidget(run_list_);
    // A tick can change the lead run, and with it the quantities and keys on offer, so these are
    // refreshed before the chart is drawn from them.
    connect(run_list_, &QListWidget::itemChanged, this, [this] {
        if (refreshing_) return;
        refresh_quantities();
        refresh_routes();  // the lead run may have changed
        redraw();
    });
    layout->addWidget(new QLabel("Quantity"));
    quantity_box_ = new QComboBox;
    layout->addWidget(quantity_box_);
    // Keys belong to the table of the quantity, so the list is rebuilt before drawing; picks that
    // the new table also has are kept.
    connect(quantity_box_, &QComboBox::currentIndexChanged, this, [this] {
        if (refreshing_) return;
        refresh_keys();
        redraw();
    });
    layout->addWidget(new QLabel("Segments (at most 10 lines)"));
    filter_edit_ = new QLineEdit;
    filter_edit_->setPlaceholderText("Filter by number or title");
    filter_edit_->setClearButtonEnabled(true);
    layout->addWidget(filter_edit_);
    connect(filter_edit_, &QLineEdit::textChanged, this, [this] {
        refreshing_ = true;  // the keys stay; only the list changes
        refresh_keys();
        refreshing_ = false;
    });
    key_list_ = new QListWidget;
    key_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(key_list_, 1);
    connect(key_list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (refreshing_) return;
        // The picks follow the list for the keys it shows; keys filtered out stay picked.
        bool too_many = false;
        for (int i = 0; i < key_list_->count(); ++i) {
            QListWidgetItem* item = key_list_->item(i);
            // The row holds its key's position in keys_, which differs from the row number when
            // the list is filtered.
            const std::string k = key_text(keys_[item->data(Qt::UserRole).toULongLong()]);
            const auto at = std::find(picked_.begin(), picked_.end(), k);
            if (!item->isSelected() && at != picked_.end()) picked_.erase(at);
            if (item->isSelected() && at == picked_.end()) {
                // With a limit of 10 and 9 keys picked, selecting three more rows adds the first
                // of them and deselects the other two.
                if (picked_.size() < MAX_LINES_PER_CHART) {
                    picked_.push_back(k);
                } else {
                    too_many = true;
                    // Deselecting raises this same signal again; the flag keeps the handler from
                    // re-entering while it walks the rows.
                    refreshing_ = true;
                    item->setSelected(false);
                    refreshing_ = false;
                }
            }
        }
        if (too_many) show_message(QString("A chart shows at most %1 lines.").arg(MAX_LINES_PER_CHART));
        redraw();
    });
    return panel;
}

// Dragging, playing and the hottest time all work by moving the slider, whose change handler draws
// the profile. Code that wants another time shown needs only to set the slider.
QWidget* ResultsViewer::build_profile_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Route"));
    route_box_ = new QComboBox;
    row->addWidget(route_box_);
    play_button_ = new QPushButton("Play");
    play_button_->setCheckable(true);
    row->addWidget(play_button_);
    hottest_button_ = new QPushButton("Hottest time");
    hottest_button_->setToolTip("The time of the highest air temperature along the route");
    row->addWidget(hottest_button_);
    time_label_ = new QLabel;
    time_label_->setMinimumWidth(110);
    row->addWidget(time_label_);
    row->addStretch(1);
    layout->addLayout(row);
    time_slider_ = new QSlider(Qt::Horizontal);
    time_slider_->setRange(0, 0);
    layout->addWidget(time_slider_);
    velocity_view_ = new ResultChartView;
    temperature_view_ = new ResultChartView;
    auto* charts = new QSplitter(Qt::Vertical);
    charts->addWidget(velocity_view_);
    charts->addWidget(temperature_view_);
    layout->addWidget(charts, 1);
    play_timer_ = new QTimer(this);
    play_timer_->setInterval(120);
    connect(route_box_, &QComboBox::currentIndexChanged, this, [this] {
        if (!refreshing_) draw_profile();
    });
    connect(time_slider_, &QSlider::valueChanged, this, [this] {
        if (!refreshing_) draw_profile();
    });
    connect(hottest_button_, &QPushButton::clicked, this, &ResultsViewer::show_hottest_time);
    // Runs for a click and also when step_play unchecks the button at the end, so the caption and
    // the timer are changed in one place.
    connect(play_button_, &QPushButton::toggled, this, [this](bool on) {
        play_button_->setText(on ? "Pause" : "Play");
        // Pressed at the last time, Play starts over from the first; otherwise it goes on from
        // where the slider stands.
        if (on && time_slider_->value() == time_slider_->maximum()) time_slider_->setValue(0);
        if (on) play_timer_->start();
        else play_timer_->stop();
    });
    connect(play_timer_, &QTimer::timeout, this, &ResultsViewer::step_play);
    return tab;
}

QWidget* ResultsViewer::build_difference_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Run"));
    compared_box_ = new QComboBox;
    row->addWidget(compared_box_);
    row->addWidget(new QLabel("minus base"));
    base_box_ = new QComboBox;
    row->addWidget(base_box_);
    row->addStretch(1);
    layout->addLayout(row);
    difference_view_ = new ResultChartView;
    layout->addWidget(difference_view_, 1);
    // Rebuilding the boxes in refresh_runs changes their index too; the flag limits drawing to
    // real choices.
    for (QComboBox* box : {base_box_, compared_box_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            if (!refreshing_) draw_difference();
        });
    return tab;
}

// The dialog starts in the folder of the file opened last, which add_run keeps at the front of the
// list.
void ResultsViewer::choose_files() {
    QString folder;
    if (!choices_.last_files.empty()) folder = QFileInfo(text(choices_.last_files.front())).absolutePath();
    const QStringList files = dialogs_->open_files(this, "Open results", folder, kRunFilter);
    if (!files.isEmpty()) open_files(files);
}

void ResultsViewer::open_files(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // loader_ stays set until loading_ended has run on the window's thread, so one batch is read
    // at a time.
    if (loader_) {
        show_message("Files are being read; open more when they are in.");
        return;
    }
    show_message(QString());
    progress_bar_->show();
    // Each batch gets a flag of its own, shared with its thread, so that either side may let go of
    // it first.
    stop_loading_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> files;
    for (const QString& p : paths) files.push_back(p.toStdString());
    auto stop = stop_loading_;
    // Everything in this function runs on the loader thread. It must not touch widgets or members
    // directly; `this` serves as the target of queued calls, which Qt delivers on the window's
    // thread in the order they were posted.
    loader_ = QThread::create([this, files, stop] {
        QStringList failures;
        ProgressSink sink(this, [this](QString line) { set_progress(line); });
        for (size_t i = 0; i < files.size() && !*stop; ++i) {
            const QString name = text(file_name(files[i]));
            const QString count = files.size() > 1 ? QString(" (%1 of %2)").arg(i + 1).arg(files.size()) : QString();
            QMetaObject::invokeMethod(
                this, [this, name, count] { set_progress("Reading " + name + count + "…"); }, Qt::QueuedConnection);
            try {
                // Read in two steps: the tables needed first go to the window at once, so a chart
                // can show while the others are still being read.
                auto run = std::make_shared<ViewRun>(read_view_run(files[i], &sink, first_view_tables()));
                // The names are collected before the run is posted, because add_run moves the
                // run's contents away on the other thread, perhaps at once.
                std::vector<std::string> held;
                for (const Table& t : run->data.tables) held.push_back(t.name);
                QMetaObject::invokeMethod(this, [this, run] { add_run(run); }, Qt::QueuedConnection);
                if (*stop) break;
                // If this second read throws, the run already posted stays open with its first
                // tables and the failure is listed at the end.
                auto rest = std::make_shared<DataMap>(read_other_view_tables(files[i], held));
                if (!rest->empty())
                    QMetaObject::invokeMethod(
                        this, [this, path = files[i], rest] { add_tables(path, rest); }, Qt::QueuedConnection);
            } catch (const std::exception& e) {
                // A file that fails does not end the batch; the loop goes on to the next one.
                failures << text(e.what());
            }
#ifdef __GLIBC__
            // Reading leaves the store's buffers free but held: give them back, so
            // that eight large runs do not cost twice their tables.
            malloc_trim(0);
#endif
        }
        // Posted last, after a stop as well, so every run and table of the batch has arrived when
        // loading_ended runs.
        QMetaObject::invokeMethod(this, [this, failures] { loading_ended(failures); }, Qt::QueuedConnection);
    });
    loader_->start();
}

void ResultsViewer::add_run(std::shared_ptr<ViewRun> run) {
    // A file opened again replaces its earlier reading.
    std::erase_if(runs_, [&](const std::unique_ptr<ViewRun>& r) { return r->path == run->path; });
    // The contents are moved, not copied, which leaves the shared run empty; nothing else may read
    // it after this.
    runs_.push_back(std::make_unique<ViewRun>(std::move(*run)));
    auto& last = choices_.last_files;
    // Keeps the list newest first without duplicates: opening a when the list is b, a gives a, b.
    // The oldest paths beyond the limit fall off.
    std::erase(last, runs_.back()->path);
    last.insert(last.begin(), runs_.back()->path);
    if (last.size() > VIEWER_LAST_FILES) last.resize(VIEWER_LAST_FILES);
    refresh_runs();
    redraw();
}

// Adds the tables of the second read to the run they belong to. Moving them inside the loop works
// because add_run keeps one run per path; if no run has the path, nothing is added.
void ResultsViewer::add_tables(const std::string& path, std::shared_ptr<DataMap> tables) {
    for (auto& r : runs_)
        if (r->path == path) add_view_tables(*r, std::move(*tables));
    refresh_quantities();
    refresh_routes();
    if (tabs_->currentIndex() != HistoryTab) redraw();
}

// Ends a batch on the window's thread. The thread has posted its last call by now, so the wait is
// short, and clearing loader_ lets open_files accept files again.
void ResultsViewer::loading_ended(const QStringList& failures) {
    if (loader_) {
        loader_->wait();
        delete loader_;
        loader_ = nullptr;
    }
    progress_bar_->hide();
    // Gives "1 run open." or "3 runs open."
    set_progress(runs_.empty() ? "No run open." : QString("%1 run%2 open.").arg(runs_.size()).arg(runs_.size() == 1 ? "" : "s"));
    if (!failures.isEmpty()) show_message(failures.join("  "));
    save_choices();
    // Emitted last, when loader_ is clear and the choices are saved, so a listener may open more
    // files straight away.
    emit loading_finished();
}

void ResultsViewer::set_progress(const QString& line) { progress_label_->setText(line); }

void ResultsViewer::show_message(const QString& line) { message_label_->setText(line); }

QString ResultsViewer::progress_text() const { return progress_label_->text(); }

QString ResultsViewer::message_text() const { return message_label_->text(); }

// Null when no run is open. The pointer leads into runs_, so it must not be kept across a call
// that opens or replaces a run.
const ViewRun* ResultsViewer::lead_run() const {
    const auto ticked = ticked_runs();
    if (!ticked.empty()) return ticked.front();
    return runs_.empty() ? nullptr : runs_.front().get();
}

std::vector<const ViewRun*> ResultsViewer::ticked_runs() const {
    std::vector<const ViewRun*> out;
    // Row i of the list stands for runs_[i]. The second bound covers the moments when the list and
    // the runs differ in length, before refresh_runs has brought them together.
    for (int i = 0; i < run_list_->count() && size_t(i) < runs_.size(); ++i)
        if (run_list_->item(i)->checkState() == Qt::Checked) out.push_back(runs_[size_t(i)].get());
    return out;
}

// Null when nothing is selected. The pointer leads into quantities_ and ends with the next rebuild
// of that list.
const Quantity* ResultsViewer::current_quantity() const {
    const int i = quantity_box_->currentIndex();
    return i >= 0 && size_t(i) < quantities_.size() ? &quantities_[size_t(i)] : nullptr;
}

// The result follows the order of keys_, not the order of picking, so front() is the earliest
// picked key in the table. Keys hidden by the filter are included.
std::vector<SeriesKey> ResultsViewer::picked_keys() const {
    std::vector<SeriesKey> out;
    for (const SeriesKey& k : keys_)
        if (std::find(picked_.begin(), picked_.end(), key_text(k)) != picked_.end()) out.push_back(k);
    return out;
}

// Rebuilds the run list and the two run boxes from runs_, carrying ticks and choices over by row
// number. A row beyond the old list starts unticked.
void ResultsViewer::refresh_runs() {
    refreshing_ = true;
    std::vector<bool> ticked;
    for (int i = 0; i < run_list_->count(); ++i) ticked.push_back(run_list_->item(i)->checkState() == Qt::Checked);
    run_list_->clear();
    for (size_t i = 0; i < runs_.size(); ++i) {
        auto* item = new QListWidgetItem(text(runs_[i]->name), run_list_);
        item->setToolTip(text(runs_[i]->path + " (" + runs_[i]->units() + ")"));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(i < ticked.size() && ticked[i] ? Qt::Checked : Qt::Unchecked);
    }
    for (QComboBox* box : {base_box_, compared_box_}) {
        // clear() loses the index, so it is read beforehand and set again if the row still exists.
        const int kept = box->currentIndex();
        box->clear();
        for (const auto& r : runs_) box->addItem(text(r->name));
        if (kept >= 0 && kept < box->count()) box->setCurrentIndex(kept);
    }
    // Both boxes start at their first row, which would compare a run with itself; with two runs
    // open this gives the second minus the first.
    if (compared_box_->count() > 1 && compared_box_->currentIndex() <= 0) compared_box_->setCurrentIndex(1);
    refreshing_ = false;
    // The handlers were silent during the rebuild, so what depends on the lead run is refreshed
    // here. Drawing is left to the caller.
    refresh_quantities();
    refresh_routes();
}

void ResultsViewer::refresh_quantities() {
    const ViewRun* run = lead_run();
    std::vector<Quantity> fresh = run ? view_quantities(*run) : std::vector<Quantity>{};
    const Quantity* now = current_quantity();
    // Copied as strings because `now` points into quantities_, which is replaced below. With no
    // current quantity, as for the first run, the choice from the settings is used.
    std::string table = now ? now->table : choices_.table, column = now ? now->column : choices_.column;
    const bool same = fresh.size() == quantities_.size() &&
                      std::equal(fresh.begin(), fresh.end(), quantities_.begin(), [](const Quantity& a, const Quantity& b) {
                          return a.table == b.table && a.column == b.column;
                      });
    // An unchanged list is left alone, so its box and the key list are not rebuilt.
    if (same) return;
    refreshing_ = true;
    quantities_ = std::move(fresh);
    quantity_box_->clear();
    // Falls back to the first quantity when the earlier one is not in the new list.
    int pick = 0;
    for (size_t i = 0; i < quantities_.size(); ++i) {
        quantity_box_->addItem(text(quantities_[i].label));
        if (quantities_[i].table == table && quantities_[i].column == column) pick = int(i);
    }
    if (!quantities_.empty()) quantity_box_->setCurrentIndex(pick);
    refreshing_ = false;
    refresh_keys();
}

void ResultsViewer::refresh_keys() {
    const ViewRun* run = lead_run();
    const Quantity* q = current_quantity();
    // Must be read before keys_ is replaced: it tells a first list, which may take its picks from
    // the settings, from a later one, where the user's picks count.
    const bool fresh_list = keys_.empty();
    keys_ = run && q ? series_keys(*run, q->table) : std::vector<SeriesKey>{};
    // Picks of keys this table has; for a first list, those kept in the settings.
    const auto exists = [this](const std::string& k) {
        return std::any_of(keys_.begin(), keys_.end(), [&](const SeriesKey& s) { return key_text(s) == k; });
    };
    if (fresh_list && picked_.empty()) picked_ = choices_.keys;
    // With "1-2" and "5-1" picked and a table that lacks "5-1", "1-2" alone remains.
    std::erase_if(picked_, [&](const std::string& k) { return !exists(k); });
    if (picked_.size() > MAX_LINES_PER_CHART) picked_.resize(MAX_LINES_PER_CHART);
    // Nothing picked: the first key, so that a chart shows at once.
    if (picked_.empty() && !keys_.empty()) picked_.push_back(key_text(keys_.front()));
    refreshing_ = true;
    key_list_->clear();
    const std::vector<SeriesKey> shown = filter_keys(keys_, filter_edit_->text().toStdString());
    for (const SeriesKey& k : shown) {
        // The position is looked up in the full keys_, not in the filtered list: if the filter
        // leaves just the third key, row 0 stores 2. The selection handler and pick_keys rely on
        // this.
        const auto at = std::find_if(keys_.begin(), keys_.end(), [&](const SeriesKey& s) { return s.key == k.key; });
        auto* item = new QListWidgetItem(text(k.name), key_list_);
        item->setData(Qt::UserRole, qulonglong(at - keys_.begin()));
        item->setSelected(std::find(picked_.begin(), picked_.end(), key_text(k)) != picked_.end());
    }
    refreshing_ = false;
}

// Reloads the routes and times of the lead run while keeping the chosen route and time by
// position. It does not draw; callers redraw.
void ResultsViewer::refresh_routes() {
    const ViewRun* run = lead_run();
    routes_ = run ? view_routes(*run) : std::vector<ViewRoute>{};
    times_ = run ? profile_times(*run) : std::vector<double>{};
    // Marks the kept spans as out of date, since the same route number may now belong to another
    // run.
    spans_route_ = -1;
    refreshing_ = true;
    const int route = route_box_->currentIndex();
    route_box_->clear();
    for (const ViewRoute& r : routes_) route_box_->addItem("Route " + text(format_shortest(r.number)));
    if (route >= 0 && route < route_box_->count()) route_box_->setCurrentIndex(route);
    // Read before the range changes, because setRange pulls the value inside the new range.
    const int at = time_slider_->value();
    time_slider_->setRange(0, times_.empty() ? 0 : int(times_.size()) - 1);
    // A slider at 0 goes to the last time; another position is kept as far as the run reaches.
    // With 30 times, position 40 becomes 29 and position 0 also becomes 29.
    time_slider_->setValue(times_.empty() ? 0 : std::min(at <= 0 ? int(times_.size()) - 1 : at, int(times_.size()) - 1));
    refreshing_ = false;
}

// Draws the shown tab alone. The others catch up when they are selected, since a change of tab
// comes here too.
void ResultsViewer::redraw() {
    switch (tabs_->currentIndex()) {
        case ProfileTab: draw_profile(); break;
        case DifferenceTab: draw_difference(); break;
        default: draw_history(); break;
    }
}

// Two or more ticked runs are overlaid for one key; otherwise the lead run is drawn with every
// picked key. An exception from building the chart appears both in the status line and in place of
// the chart.
void ResultsViewer::draw_history() {
    const Quantity* q = current_quantity();
    const std::vector<SeriesKey> keys = picked_keys();
    const auto ticked = ticked_runs();
    if (!q || keys.empty()) {
        history_view_->show_text(runs_.empty() ? "No run open" : "Pick a quantity and segments");
        return;
    }
    try {
        if (ticked.size() >= 2) {
            if (keys.size() > 1) show_message("An overlay shows one segment: the first picked.");
            else show_message(QString());
            history_view_->show_spec(overlay_runs(ticked, *q, keys.front()));
        } else {
            show_message(QString());
            // The lead run exists here: without one, refresh_quantities leaves no quantity and the
            // check above has returned.
            history_view_->show_spec(time_history(*lead_run(), *q, keys));
        }
    } catch (const std::exception& e) {
        show_message(text(e.what()));
        history_view_->show_text(text(e.what()));
    }
}

void ResultsViewer::draw_profile() {
    const int r = route_box_->currentIndex();
    const int t = time_slider_->value();
    const ViewRun* run = lead_run();
    if (!run || r < 0 || size_t(r) >= routes_.size() || times_.empty()) {
        const QString why = !run ? "No run open" : "This run has no route with temperatures";
        velocity_view_->show_text(why);
        temperature_view_->show_text(why);
        time_label_->clear();
        return;
    }
    const double time = times_[size_t(std::clamp(t, 0, int(times_.size()) - 1))];
    // The spans depend on the route, not on the time, so they are worked out once per route. Each
    // step of the slider then passes the same values to the charts and skips that work while
    // playing.
    if (spans_route_ != r) {
        spans_ = route_profile_spans(*run, routes_[size_t(r)]);
        spans_route_ = r;
    }
    RouteProfile profile = route_profile(*run, routes_[size_t(r)], time);
    profile.velocity.y_holds = spans_.velocity;
    profile.temperature.y_holds = spans_.temperature;
    std::vector<ChartMark> marks;
    for (const TrainMark& m : profile.trains)
        marks.push_back({m.location, "Train " + text(format_int(m.train))});
    time_label_->setText(text(format_decimal(time)) + " s");
    // Velocities may be missing from a run that has temperatures, so that view alone shows a text
    // while the other is still drawn.
    if (profile.velocity.curves.empty()) velocity_view_->show_text("This run printed no air velocities");
    else velocity_view_->show_spec(profile.velocity, marks);
    temperature_view_->show_spec(profile.temperature, marks);
}

void ResultsViewer::show_hottest_time() {
    const int r = route_box_->currentIndex();
    const ViewRun* run = lead_run();
    if (!run || r < 0 || size_t(r) >= routes_.size()) return;
    const double hottest = route_hottest_time(*run, routes_[size_t(r)]);
    // The binary search needs times_ in ascending order. The slider moves when the hottest time is
    // exactly one of them; otherwise it stays put.
    const auto it = std::lower_bound(times_.begin(), times_.end(), hottest);
    if (it != times_.end() && *it == hottest) time_slider_->setValue(int(it - times_.begin()));
}

void ResultsViewer::step_play() {
    if (time_slider_->value() >= time_slider_->maximum()) {
        // Unchecking raises toggled, whose handler stops the timer and restores the caption.
        play_button_->setChecked(false);
        return;
    }
    time_slider_->setValue(time_slider_->value() + 1);
}

// Draws the compared run minus the base for the picked keys. The keys come from the lead run,
// which need not be either of the two chosen.
void ResultsViewer::draw_difference() {
    const int b = base_box_->currentIndex(), c = compared_box_->currentIndex();
    const Quantity* q = current_quantity();
    const std::vector<SeriesKey> keys = picked_keys();
    if (runs_.size() < 2 || b < 0 || c < 0 || !q || keys.empty()) {
        difference_view_->show_text(runs_.size() < 2 ? "Open two runs to see their difference"
                                                     : "Pick a quantity and segments");
        return;
    }
    try {
        show_message(QString());
        // The base goes first in the call, although the tab names it second.
        difference_view_->show_spec(qv::difference_view(*runs_[size_t(b)], *runs_[size_t(c)], *q, keys));
    } catch (const std::exception& e) {
        show_message(text(e.what()));
        difference_view_->show_text(text(e.what()));
    }
}

// Replaces the picks by the keys with exactly these names and returns how many were taken, which
// is fewer than asked for when names are unknown, repeated or over the limit. Keys hidden by the
// filter can be picked too.
int ResultsViewer::pick_keys(const QStringList& names) {
    picked_.clear();
    for (const SeriesKey& k : keys_)
        if (names.contains(text(k.name)) && picked_.size() < MAX_LINES_PER_CHART) picked_.push_back(key_text(k));
    refreshing_ = true;
    for (int i = 0; i < key_list_->count(); ++i) {
        QListWidgetItem* item = key_list_->item(i);
        const std::string k = key_text(keys_[item->data(Qt::UserRole).toULongLong()]);
        item->setSelected(std::find(picked_.begin(), picked_.end(), k) != picked_.end());
    }
    refreshing_ = false;
    redraw();
    return int(picked_.size());
}

// Ticks exactly the given rows and unticks the others; rows outside the list have no effect. The
// flag holds back the handler for each item, so there is one refresh and one redraw at the end.
void ResultsViewer::tick_runs(const std::vector<int>& rows) {
    refreshing_ = true;
    for (int i = 0; i < run_list_->count(); ++i)
        run_list_->item(i)->setCheckState(std::find(rows.begin(), rows.end(), i) != rows.end() ? Qt::Checked
                                                                                              : Qt::Unchecked);
    refreshing_ = false;
    refresh_quantities();
    refresh_routes();
    redraw();
}

// The profile tab has two charts and the velocity chart stands for it, so SVG and CSV exports from
// that tab hold the velocities.
ResultChartView* ResultsViewer::current_chart_view() const {
    switch (tabs_->currentIndex()) {
        case ProfileTab: return velocity_view_;
        case DifferenceTab: return difference_view_;
        default: return history_view_;
    }
}

bool ResultsViewer::export_png(const QString& path) {
    // A picture can hold the whole profile tab with both charts and its controls, unlike the SVG
    // export, which draws one view.
    QWidget* shown = tabs_->currentIndex() == ProfileTab ? tabs_->currentWidget() : current_chart_view();
    return shown->grab().save(path, "PNG");
}

bool ResultsViewer::export_svg(const QString& path) {
    ResultChartView* view = current_chart_view();
    QSvgGenerator svg;
    svg.setFileName(path);
    // The size and the view box both match the widget, so one drawing unit is one pixel of the
    // view.
    svg.setSize(view->size());
    svg.setViewBox(QRect(QPoint(0, 0), view->size()));
    svg.setTitle(text(view->spec().title));
    QPainter painter;
    if (!painter.begin(&svg)) return false;
    view->render(&painter);
    // Ending the painter completes the file, so its size is checked after this; an empty or absent
    // file counts as a failure.
    painter.end();
    return QFileInfo(path).size() > 0;
}

bool ResultsViewer::export_csv(const QString& path) {
    // Taken from the chart's data rather than its picture, so the size of the window does not
    // matter.
    const std::string csv = chart_csv(current_chart_view()->spec());
    try {
        write_file_atomically(path.toStdString(), csv);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ResultsViewer::save_choices() {
    // An empty path means that choices are not kept.
    if (options_.settings_path.empty()) return;
    // Without a quantity or picks the earlier choices stay, so closing a viewer that opened no run
    // does not wipe them.
    if (const Quantity* q = current_quantity()) {
        choices_.table = q->table;
        choices_.column = q->column;
    }
    if (!picked_.empty()) choices_.keys = picked_;
    try {
        save_viewer_settings(options_.settings_path, choices_);
    } catch (const std::exception&) {
        // A settings file that does not read is left as it is.
    }
}

// Stops playing and keeps the choices. A read still under way goes on after closing and is ended
// by the destructor.
void ResultsViewer::closeEvent(QCloseEvent* event) {
    play_timer_->stop();
    save_choices();
    QMainWindow::closeEvent(event);
}

int launch_viewer(int argc, char** argv, const QStringList& files) {
    // The application must exist before the first widget and be destroyed after the last one,
    // which the order of these locals gives.
    QApplication app(argc, argv);
    prepare_application(app);
    ResultsViewer viewer;
    viewer.show();
    // Reading starts before the event loop does; results posted meanwhile wait until exec()
    // delivers them. An empty list opens the viewer with no run.
    viewer.open_files(files);
    return app.exec();
}

}  // namespace qv::gui
