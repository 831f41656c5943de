#include "log_queue.hpp"

#include "utf8.hpp"

#include <iterator>
#include <string_view>

namespace restarter_gui {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

void cut_to_log_length(std::string& message) {
    if (restarter_core::utf8_prefix_bytes(message, LogQueue::LOG_MESSAGE_MAX_CHARS) ==
        message.size()) {
        return;
    }
    message.resize(restarter_core::utf8_prefix_bytes(message, LogQueue::LOG_MESSAGE_MAX_CHARS - 1));
    message += ELLIPSIS;
    message.shrink_to_fit();
}

} // namespace

void LogQueue::put(std::string message) {
    cut_to_log_length(message);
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
