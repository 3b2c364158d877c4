// Window timings under the offscreen platform: the start screen from process start
// to the first painted frame (median of several starts of this program in its child
// mode), how long status lines written on the worker thread take to reach the pane,
// and one refresh of a monitor over many files.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEvent>

#include "gui/monitor.hpp"
#include "gui/start_screen.hpp"
#include "support/bench_timing.hpp"
#include "support/silent_dialogs.hpp"

extern char** environ;

namespace {

using qv::bench::Clock;

// Nanoseconds of the monotonic clock, comparable between processes.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Prints the clock at the window's first paint, then ends the program.
struct FirstPaint : QObject {
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            std::printf("%lld\n", now_ns());
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};

// Child mode: opens the start screen as the program does and reports its first frame.
int open_once(int argc, char** argv) {
    QApplication app(argc, argv);
    qv::gui::prepare_application(app);
    qv::bench::SilentDialogs dialogs;
    qv::gui::StartScreenOptions options;
    options.dialogs = &dialogs;
    options.settings_path = "/nonexistent/QV_settings.toml";
    qv::gui::Start_Screen window(options);
    FirstPaint probe;
    app.installEventFilter(&probe);  // the first paint of any of its widgets (the content scrolls inside the window)
    window.show();
    return app.exec();
}

// Starts this program in child mode and returns the seconds to its first frame.
double time_to_first_frame(const char* self) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--open-once"), nullptr};
    pid_t pid = 0;
    const long long start = now_ns();
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) return -1;
    std::string text;
    char buf[64];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (text.empty()) return -1;
    return double(std::stoll(text) - start) / 1e9;
}

// Seconds from each status line written on the worker to its arrival in the pane.
std::vector<double> status_delays(int lines) {
    qv::bench::SilentDialogs dialogs;
    qv::gui::StartScreenOptions options;
    options.dialogs = &dialogs;
    options.settings_path = "/nonexistent/QV_settings.toml";
    std::vector<long long> written(size_t(lines) + 1, 0);
    options.run.single_sim = [&](const qv::RunRecord&, qv::StatusSink* gui) {
        for (int i = 0; i < lines; ++i) {
            written[size_t(i)] = now_ns();
            gui->gui_text(std::to_string(i) + " status line of a long run");
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        written[size_t(lines)] = now_ns();  // "Post processing completed."
        return qv::FileOutcome{};
    };
    qv::gui::Start_Screen window(options);
    window.show();
    std::vector<double> delays;
    QObject::connect(&window, &qv::gui::Start_Screen::status_line_shown, [&](const QString&) {
        delays.push_back(double(now_ns() - written[delays.size()]) / 1e9);
    });
    window.set_var("path_file", qv::Value("bench.OUT"));
    window.run();
    while (window.is_running()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return delays;
}

// Milliseconds of each monitor refresh over 1,000 queued files and 8 workers, with
// one file leaving the queue and every worker row changing between refreshes.
std::vector<double> monitor_refreshes(int refreshes) {
    qv::bench::SilentDialogs dialogs;
    qv::RunRecord record;
    for (int i = 0; i < 1000; ++i) record.files.push_back("runs/tunnel_" + std::to_string(i) + ".OUT");
    record.outputs = {"Excel", "Visio", "Route"};
    record.visio_template = "t.vsdx";
    qv::gui::MonitorOptions options;
    options.dialogs = &dialogs;
    options.start = false;
    auto manager = std::make_shared<qv::Manager_Class>();
    qv::gui::Monitor_GUI monitor(nullptr, manager, record, options);
    monitor.show();
    std::vector<double> ms;
    const char* statuses[] = {"Queued", "Processing", "Done"};
    for (int r = 0; r < refreshes; ++r) {
        manager->remove_queued("tunnel_" + std::to_string(r));
        if (r >= 8) manager->append_done("tunnel_" + std::to_string(r - 8));
        for (long w = 0; w < 8; ++w)
            manager->set_row(40000 + w, {"tunnel_" + std::to_string(r), "-", statuses[(r + w) % 3], "Queued", "Queued",
                                         statuses[r % 3]});
        const auto start = Clock::now();
        monitor.update_monitor_table();
        monitor.repaint();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 2 && std::strcmp(argv[1], "--open-once") == 0) return open_once(argc, argv);

    std::vector<double> opens;
    for (int i = 0; i < 7; ++i) opens.push_back(time_to_first_frame("/proc/self/exe"));
    std::printf("start screen, process start to first frame: median %.3f s (of %zu; min %.3f, max %.3f)\n",
                qv::bench::median(opens), opens.size(), *std::min_element(opens.begin(), opens.end()),
                *std::max_element(opens.begin(), opens.end()));

    QApplication app(argc, argv);
    qv::gui::prepare_application(app);
    const auto delays = status_delays(5000);
    std::printf("status lines, worker to pane: %zu lines, median %.2f ms, max %.2f ms\n", delays.size(),
                1e3 * qv::bench::median(delays), 1e3 * *std::max_element(delays.begin(), delays.end()));

    const auto refreshes = monitor_refreshes(200);
    std::printf("monitor refresh, 1,000 queued files and 8 workers: median %.2f ms, max %.2f ms (of %zu)\n",
                qv::bench::median(refreshes), *std::max_element(refreshes.begin(), refreshes.end()),
                refreshes.size());
    return 0;
}
