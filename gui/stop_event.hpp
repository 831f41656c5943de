// A flag that wakes a waiting watchdog run: set, clear, and wait with a time-out.
#pragma once

#include <condition_variable>
#include <mutex>

namespace restarter_gui {

class StopEvent {
public:
    void set();
    void clear();
    bool is_set();
    // Waits until the event is set or `seconds` have passed; returns whether it is set.
    bool wait(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

} // namespace restarter_gui
