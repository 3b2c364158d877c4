#include "gui/status_pane.hpp"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>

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
    if (flush_posted_) return;
    flush_posted_ = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void StatusPane::flush() {
    QStringList lines;
    {
        const std::lock_guard lock(pending_mutex_);
        lines.swap(pending_lines_);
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

}  // namespace qv::gui
