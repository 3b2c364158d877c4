/*
 * Shows status lines from several threads in one pane and drives the indicator of slow work. A
 * line written on the pane's own thread is inserted at once, after those still waiting; one from
 * another thread waits in a locked list until a queued call empties it. The indicator keeps only a
 * running flag and the start of the current step, and its timer redraws it from these.
 */
#include "gui/status_pane.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include "app/monitor_model.hpp"

namespace qv::gui {

StatusPane::StatusPane(const char* object_name, QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(object_name);
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFontMetrics metrics(font());
    setMinimumSize(metrics.horizontalAdvance(QString(30, 'x')), metrics.lineSpacing() * 5 + 12);
}

void StatusPane::add_line(const QString& line) {
    if (QThread::currentThread() == thread()) {
        flush();  // lines queued earlier by another thread come first
        append({line});
        return;
    }
    const std::lock_guard lock(pending_mutex_);
    pending_lines_ << line;
    // The call already posted will take this line too: three lines written before it runs cost one
    // call and one insertion.
    if (flush_posted_) return;
    flush_posted_ = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void StatusPane::flush() {
    QStringList lines;
    {
        const std::lock_guard lock(pending_mutex_);
        // Only the swap happens under the lock; append runs after it is released, so a receiver of
        // line_shown can write another line without deadlock.
        lines.swap(pending_lines_);
        // Cleared under the same lock as the swap, so a line added just afterwards posts a new
        // call and is not left waiting.
        flush_posted_ = false;
    }
    if (!lines.isEmpty()) append(lines);
}

void StatusPane::append(const QStringList& lines) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(lines.join('\n') + '\n');
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    for (const QString& line : lines) emit line_shown(line);
}

BusyLine::BusyLine(QWidget* parent) : QWidget(parent) {
    setObjectName("busy_line");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    bar_ = new QProgressBar;
    bar_->setRange(0, 0);  // no end known: the bar moves to and fro
    bar_->setTextVisible(false);
    bar_->setFixedWidth(QFontMetrics(font()).averageCharWidth() * 10);
    bar_->setMaximumHeight(QFontMetrics(font()).height());
    QSizePolicy keep = bar_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);  // the line keeps its height: nothing below it moves
    bar_->setSizePolicy(keep);
    bar_->hide();
    label_ = new QLabel;
    label_->setObjectName("busy_text");
    layout->addWidget(bar_);
    layout->addWidget(label_, 1);
    timer_ = new QTimer(this);
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, &BusyLine::refresh);
}

void BusyLine::start() {
    running_ = true;
    step_start_ = Clock::now();
    timer_->start();
    refresh();
}

void BusyLine::step() {
    step_start_ = Clock::now();
    // When nothing runs, only the time changes, and start() sets it afresh.
    if (running_) refresh();
}

void BusyLine::stop() {
    running_ = false;
    timer_->stop();
    refresh();
}

QString BusyLine::text() const { return label_->text(); }

void BusyLine::refresh() {
    const std::string elapsed = running_ ? format_elapsed(Clock::now() - step_start_) : std::string();
    const QString shown = elapsed.empty() ? QString() : QString("Working\u2026 %1 on this step").arg(elapsed.c_str());
    if (label_->text() != shown) label_->setText(shown);
    // Bar and text appear and vanish together: an empty elapsed text hides both.
    bar_->setVisible(!shown.isEmpty());
}

}  // namespace qv::gui
