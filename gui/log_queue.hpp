// Messages from any thread to the log view; only the GUI thread takes them.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace restarter_gui {

class LogQueue {
public:
    // The longest message kept, in characters, the ellipsis included. The view keeps a fixed
    // number of lines; this bounds what each of them holds, whatever a service answer carries.
    static constexpr std::size_t LOG_MESSAGE_MAX_CHARS = 1000;

    // Queues `message`, cut to LOG_MESSAGE_MAX_CHARS characters with an ellipsis at the end
    // when it is longer (never inside a UTF-8 sequence).
    void put(std::string message);
    // Everything waiting, in the order it was put; never blocks.
    std::vector<std::string> take_all();

private:
    std::mutex mutex_;
    std::deque<std::string> messages_;
};

} // namespace restarter_gui
