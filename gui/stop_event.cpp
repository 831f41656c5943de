/*
 * Guards one flag with a mutex and pairs it with a condition variable, so set() ends another
 * thread's wait() early; the flag stays set until clear().
 */
#include "stop_event.hpp"

#include <algorithm>
#include <chrono>

namespace restarter_gui {

void StopEvent::set() {
    {
        const std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void StopEvent::clear() {
    const std::lock_guard lock(mutex_);
    set_ = false;
}

bool StopEvent::is_set() {
    const std::lock_guard lock(mutex_);
    return set_;
}

bool StopEvent::wait(double seconds) {
    // Bounded so that an absurd interval cannot overflow the clock arithmetic.
    constexpr double LONGEST_WAIT = 365.0 * 24 * 3600 * 100;
    const auto timeout = std::chrono::duration<double>(std::clamp(seconds, 0.0, LONGEST_WAIT));
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wake-ups and returns at once if already set.
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

} // namespace restarter_gui
