// The windows' status pane: read-only, 30 characters by 5 lines, no wrapping, a
// vertical scroll bar always shown. Lines may come from any thread and appear in
// the order they were written.
#pragma once

#include <mutex>

#include <QPlainTextEdit>
#include <QStringList>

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

}  // namespace qv::gui
