// Long work of a window, run off the window's thread: the one way both windows
// start a run here (one file, analyses of stores, the benchmark).
#pragma once

#include <functional>

class QObject;
class QThread;

namespace qv {
struct StatusSink;
}

namespace qv::gui {

// Starts `work` on a thread of its own and returns the thread. Whatever escapes
// the work is one status line on `sink`; `finished` runs on `receiver`'s thread
// after every line the work wrote was queued. The caller owns the thread: it
// waits for it and deletes it in `finished` (or before it goes itself).
QThread* start_work(QObject* receiver, StatusSink* sink, std::function<void()> work, std::function<void()> finished);

}  // namespace qv::gui
