/*
 * Runs one piece of work on a new QThread, turns an exception that escapes it into a log entry and
 * a status line, and hands the end of the run to the receiver's event loop.
 */
#include "gui/work_thread.hpp"

#include <exception>
#include <string>

#include <QThread>

#include "core/log.hpp"
#include "core/status.hpp"

namespace qv::gui {

QThread* start_work(QObject* receiver, StatusSink* sink, std::function<void()> work, std::function<void()> finished) {
    // The lambda owns the work but holds the sink as a bare pointer, so the sink must outlive the
    // run.
    QThread* thread = QThread::create([sink, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            log::error(std::string("The run failed: ") + e.what());
            run_msg(sink, "Error after validation, before single_sim or multiple_sim. \n");
        } catch (...) {
            log::error("The run failed");
            run_msg(sink, "Error after validation, before single_sim or multiple_sim. \n");
        }
    });
    // Queued after every line the work wrote, so the pane is complete when it arrives.
    QObject::connect(thread, &QThread::finished, receiver, std::move(finished), Qt::QueuedConnection);
    // Starting comes last: very short work could otherwise finish before the connection exists.
    thread->start();
    return thread;
}

}  // namespace qv::gui
