// Runs the Qt event loop until a condition holds, for tests that wait on timers, posted calls
// or worker threads.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace restarter_test {

// True once `predicate` holds; false when it still does not after `limit`.
template <typename Predicate>
bool process_events_until(Predicate predicate,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace restarter_test
