/*
 * Guards the waiting messages with one mutex, so worker threads can add while the GUI thread
 * drains.
 */
#include "log_queue.hpp"

#include <iterator>

namespace restarter_gui {

void LogQueue::put(std::string message) {
    const std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

std::vector<std::string> LogQueue::take_all() {
    const std::lock_guard lock(mutex_);
    // Moves the strings out, leaving empty shells for clear() to drop.
    std::vector<std::string> taken(std::make_move_iterator(messages_.begin()),
                                   std::make_move_iterator(messages_.end()));
    messages_.clear();
    return taken;
}

} // namespace restarter_gui
