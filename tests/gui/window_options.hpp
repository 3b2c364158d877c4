// Options for the windows over a worker pool: the fake dialogs and the
// program's own executable as the pool's worker.
#pragma once

#include "fake_dialogs.hpp"
#include "gui/command_line_screen.hpp"
#include "gui/monitor.hpp"
#include "pool_fixture.hpp"

namespace qv::test {

// Monitor options answering through `dialogs`.
inline gui::MonitorOptions monitor_options(FakeDialogs& dialogs) {
    gui::MonitorOptions o;
    o.dialogs = &dialogs;
    o.pool = PoolFixture::worker_options();
    return o;
}

// Command-line window options answering through `dialogs`, its monitor too;
// without `run_at_start` the window stays idle.
inline gui::CommandLineOptions command_line_options(FakeDialogs& dialogs, bool run_at_start = true) {
    gui::CommandLineOptions o;
    o.dialogs = &dialogs;
    o.monitor = monitor_options(dialogs);
    o.run_at_start = run_at_start;
    return o;
}

}  // namespace qv::test
