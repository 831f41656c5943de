/*
 * Counts detached workers in one atomic: starting a thread raises it, the thread's end lowers it,
 * and waiting polls it until zero or the deadline.
 */
#include "detached_thread.hpp"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace restarter_gui {

namespace {

// Trivially destructible, so it stays valid for threads that outlive static destruction.
std::atomic<std::size_t> running{0};

struct CountedRun {
    CountedRun() = default;
    CountedRun(const CountedRun&) = delete;
    CountedRun& operator=(const CountedRun&) = delete;
    ~CountedRun() { running.fetch_sub(1); }
};

} // namespace

void start_detached_thread(std::function<void()> work) {
    // Raised before the thread exists, so a waiter cannot read zero while a worker is still
    // starting up.
    running.fetch_add(1);
    try {
        std::thread([work = std::move(work)] {
            const CountedRun counted;
            work();
        }).detach();
    } catch (...) {
        // No thread ran, so no CountedRun will lower the count.
        running.fetch_sub(1);
        throw;
    }
}

std::size_t detached_threads_running() {
    return running.load();
}

bool wait_for_detached_threads(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running.load() != 0) {
        // Checked after the count, so a zero limit still succeeds when nothing runs.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace restarter_gui
