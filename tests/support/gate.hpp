// Holds a server handler or a worker until the test lets it go, so that a slow answer ends as
// soon as it is not needed any more instead of delaying the server's shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace restarter_test {

class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    // Waits until the gate is open, at most `at_most`; false when it stayed shut.
    bool wait(std::chrono::milliseconds at_most = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, at_most, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace restarter_test
