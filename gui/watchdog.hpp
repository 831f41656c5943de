// A watchdog run: the loop its worker thread executes, and what that thread shares with the
// window. Everything shared is held by shared pointers the worker captures, so a run that is
// still inside a check when the window goes away touches nothing that was destroyed.
#pragma once

#include "log_queue.hpp"
#include "platform/host.hpp"
#include "service.hpp"
#include "settings.hpp"
#include "stop_event.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace restarter_gui {

// The loop's sense of time. Tests substitute it so that cooldowns can be checked without
// sleeping.
class WatchdogClock {
public:
    virtual ~WatchdogClock() = default;
    // Monotonic seconds, with fractions.
    virtual double now() const = 0;
    // Waits on `stop` for at most `seconds`; returns early when it is set.
    virtual void wait(StopEvent& stop, double seconds) const = 0;
};

// The steady clock and a real wait.
std::shared_ptr<const WatchdogClock> steady_watchdog_clock();

// Whether a detached worker has finished.
class WorkerThread {
public:
    bool is_alive() const { return alive_.load(); }
    void finished() { alive_.store(false); }

private:
    std::atomic<bool> alive_{true};
};

// What a run shares with the window; the window owns and changes the generation and the event.
struct WatchdogContext {
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::shared_ptr<StopEvent> stop_event;
    std::shared_ptr<LogQueue> log_queue;
    std::shared_ptr<const WatchdogClock> clock;
    const restarter_core::Host* host = nullptr; // lives for the whole process
    // The longest one status check may take in all; tests shorten it.
    long check_limit_seconds = restarter_core::REQUEST_TOTAL_LIMIT_SECONDS;
};

// One run: checks the service once per interval and reopens the surf link when it is stalled
// and the cooldown allows, until `context.generation` no longer equals `my_generation`.
void _watchdog_loop(const Settings& settings, std::uint64_t my_generation,
                    const WatchdogContext& context);

// Starts `_watchdog_loop` on a detached background thread with its own copy of everything.
std::shared_ptr<WorkerThread> start_watchdog_thread(Settings settings, std::uint64_t my_generation,
                                                    WatchdogContext context);

} // namespace restarter_gui
