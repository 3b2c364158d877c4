// Several-file runs for the window tests: the pool fixture, and events processed
// while a test waits.
#pragma once

#include <chrono>

#include <QApplication>

#include "support/pool_fixture.hpp"

namespace qv::test {

// Processes events until `done` holds or `seconds` have passed; whether it holds.
template <class Pred>
bool process_events_until(Pred done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace qv::test
