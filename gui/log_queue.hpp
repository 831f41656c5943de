// Messages from any thread to the log view; only the GUI thread takes them.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace restarter_gui {

class LogQueue {
public:
    void put(std::string message);
    // Everything waiting, in the order it was put; never blocks.
    std::vector<std::string> take_all();

private:
    std::mutex mutex_;
    std::deque<std::string> messages_;
};

} // namespace restarter_gui
