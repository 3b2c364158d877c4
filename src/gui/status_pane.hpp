// The windows' status pane: read-only, 30 characters by 5 lines, no wrapping, a
// vertical scroll bar always shown. Lines may come from any thread and appear in
// the order they were written.
#pragma once

#include <chrono>
#include <mutex>

#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace qv::gui {

class StatusPane : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit StatusPane(const char* object_name, QWidget* parent = nullptr);

    // Appends a line and scrolls to it. From another thread the line is queued, and
    // one pending call shows every queued line at once, so a burst of lines costs
    // the window one insertion, not one per line.
    void add_line(const QString& line);
    // Shows every queued line now (on the pane's thread).
    void flush();

signals:
    // A line has just been appended.
    void line_shown(const QString& line);

private:
    std::mutex pending_mutex_;  // guards the two below, shared with other threads
    QStringList pending_lines_;
    bool flush_posted_ = false;

    void append(const QStringList& lines);
};

// A sign of life under a status pane while work runs: once a step (the time
// since the last status line) takes longer than a second, a moving bar and the
// step's time so far. It runs on the window's timer and never waits on the work.
class BusyLine : public QWidget {
    Q_OBJECT

public:
    explicit BusyLine(QWidget* parent = nullptr);

    // The work has started; a new step has started (a status line was shown); the work has ended.
    void start();
    void step();
    void stop();
    bool running() const { return running_; }
    // What the line shows now ("" while the step is younger than a second).
    QString text() const;
    // Brings the line up to the clock (the timer calls it; tests may too).
    void refresh();

private:
    using Clock = std::chrono::steady_clock;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTimer* timer_ = nullptr;
    bool running_ = false;
    Clock::time_point step_start_;
};

}  // namespace qv::gui
