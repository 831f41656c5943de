#include "platform/one_copy_guard.hpp"

#include "platform/one_copy_protocol.hpp"
#include "platform/utf8_path.hpp"

#include <algorithm>

namespace restarter_core {

std::filesystem::path OneCopyGuard::lock_path(const std::filesystem::path& app_home) {
    return app_home / one_copy::INSTANCE_FOLDER / one_copy::LOCK_FILE;
}

namespace one_copy {

namespace {

// Digits only, as a process id is written.
bool is_process_id(std::string_view text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Host names are letters, digits, '-', '.' and '_'; nothing that could change how the message
// reads.
bool is_host_name(std::string_view text) {
    return !text.empty() && text.size() <= 255 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

// The value of the line "KEY VALUE\n" at the start of `text`, which then moves past it.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view key) {
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') {
        return std::nullopt;
    }
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view value = text.substr(key.size() + 1, end - key.size() - 1);
    text.remove_prefix(end + 1);
    return value;
}

} // namespace

bool is_activation_token(std::string_view text) {
    return !text.empty() && text.size() <= TOKEN_MAX &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c <= '~'; });
}

std::string format_request(const std::string& activation_token) {
    std::string request(REQUEST);
    if (is_activation_token(activation_token)) {
        request.append(TOKEN_LINE_START).append(activation_token).append("\n");
    }
    return request;
}

std::string parse_token_line(std::string_view text) {
    if (!text.starts_with(TOKEN_LINE_START) || !text.ends_with('\n')) {
        return {};
    }
    text.remove_prefix(TOKEN_LINE_START.size());
    text.remove_suffix(1);
    return is_activation_token(text) ? std::string(text) : std::string();
}

std::string format_record(unsigned long process_id, const std::string& host) {
    return "pid " + std::to_string(process_id) + "\nhost " + (is_host_name(host) ? host : "?") +
           "\n";
}

std::optional<Holder> parse_record(std::string_view text) {
    if (text.size() > RECORD_MAX) {
        return std::nullopt;
    }
    const auto process_id = take_line(text, "pid");
    const auto host = take_line(text, "host");
    if (!process_id || !host || !text.empty() || !is_process_id(*process_id) ||
        (*host != "?" && !is_host_name(*host))) {
        return std::nullopt;
    }
    return Holder{std::string(*process_id), std::string(*host)};
}

std::string unreachable_message(const std::optional<Holder>& holder, const std::string& this_host,
                                const std::filesystem::path& lock_file) {
    if (holder && holder->host != "?" && holder->host != this_host) {
        return "Brenvik Restarter is already running on the computer " + holder->host +
               " (process " + holder->process_id +
               "), which shares this home folder, and cannot be reached from here. End it "
               "there; if it no longer runs there, remove " +
               utf8_text(lock_file) + " and start the program again.";
    }
    const std::string which = holder ? " (process " + holder->process_id + ")" : "";
    return "Brenvik Restarter is already running" + which +
           ", but its window did not come to the front. If it does not respond, end it and "
           "start the program again.";
}

std::string blocked_message(const std::string& failure) {
    return "Brenvik Restarter cannot tell whether it is running already: " + failure +
           ". Remove it and start the program again.";
}

} // namespace one_copy

} // namespace restarter_core
