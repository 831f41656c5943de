/*
 * Computes, without any network call, the rules the HTTP backends share: how addresses are read
 * and redirects resolved, how long a wait may last, how failures are worded and how much of a body
 * gets through. For a body, check_head comes first and may record a declared length; pass then
 * counts what it hands on against that length, or against the request's largest body when none was
 * recorded. HttpDeadline fixes its end once, at construction, and takes the current time from its
 * caller.
 */
#include "http_rules.hpp"

#include "platform/host.hpp"

#include <algorithm>
#include <charconv>

namespace restarter_core {

namespace {

[[noreturn]] void throw_too_large(std::size_t limit) {
    throw Error("Response body too large (over " + size_text(limit) + ")");
}

} // namespace

// The result is a view into the caller's text, so it must not outlive it. Text of blanks alone
// gives an empty view.
std::string_view trim_http_space(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_https_address(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    // The size test comes first because std::equal reads as many characters of the address as the
    // scheme has.
    return address.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), address.begin(), [](char expected, char c) {
               return expected == (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
           });
}

std::string https_redirect_refused(const std::string& url, const std::string& target) {
    return "Request to " + url + " failed: it redirects to " + target +
           ", which is not an https address";
}

std::string silence_timed_out(const HttpRequest& request) {
    return "Timed out after " + std::to_string(request.timeout_seconds) + " s without data from " +
           request.url;
}

std::string total_limit_timed_out(const HttpRequest& request) {
    return "Timed out after " + std::to_string(request.total_limit_seconds) +
           " s: no complete answer from " + request.url;
}

HttpDeadline::HttpDeadline(const HttpRequest& request, Clock::time_point start)
    : silence_(std::chrono::seconds(request.timeout_seconds)) {
    // With a limit of 0, end_ stays empty and only silence bounds the waits.
    if (request.total_limit_seconds > 0) {
        end_ = start + std::chrono::seconds(request.total_limit_seconds);
    }
}

HttpDeadline::Wait HttpDeadline::next_wait(Clock::time_point now) const {
    constexpr std::chrono::milliseconds shortest(1);
    // With a 30 s time-out and a 100 s limit, a wait starting at 60 s has 40 s left and gets the
    // full 30 s; one starting at 80 s gets the remaining 20 s and is marked as ending at the total
    // limit.
    if (!end_ || *end_ - now >= silence_) {
        return {std::max(silence_, shortest), false};
    }
    // Rounded up, so that a wait that runs its full length does not end just before the limit.
    // Once the limit has passed, the negative rest becomes 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_ - now);
    return {std::max(left, shortest), true};
}

bool HttpDeadline::past_total_limit(Clock::time_point now) const {
    return end_ && now >= *end_;
}

std::string url_scheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return "";
    }
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // Digits and signs count only after a first letter. A slash ends the attempt, so "/a:b"
        // has no scheme and is resolved as a path.
        if (!letter && !(other && !scheme.empty())) {
            return "";
        }
        scheme += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return scheme;
}

std::string resolve_location(const std::string& base, std::string location) {
    location = std::string(trim_http_space(location));
    location = location.substr(0, location.find('#'));
    if (!url_scheme(location).empty()) {
        return location;
    }
    const std::size_t authority = base.find("://");
    const std::size_t authority_start = authority == std::string::npos ? 0 : authority + 3;
    if (location.starts_with("//")) {
        return base.substr(0, authority_start - 2) + location;
    }
    // When nothing follows the host, min turns npos into the base's length, so the path below is
    // empty instead of substr throwing.
    const std::size_t path_start =
        std::min(base.find_first_of("/?#", authority_start), base.size());
    const std::string origin = base.substr(0, path_start);
    if (location.starts_with("/")) {
        return origin + location;
    }
    std::string path = base.substr(path_start);
    // The query goes before the last slash is sought, since it may hold slashes itself: from
    // "/a/b?x=/y", the location "c" leads to "/a/c".
    path = path.substr(0, path.find_first_of("?#"));
    if (location.starts_with("?")) {
        return origin + (path.empty() ? "/" : path) + location;
    }
    const std::size_t last_slash = path.rfind('/');
    const std::string folder =
        last_slash == std::string::npos ? "/" : path.substr(0, last_slash + 1);
    return origin + folder + location;
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024;
    // Zero divides evenly by every unit, so it is kept out of these tests and reads "0 bytes".
    // 1536 fits no unit exactly and reads "1536 bytes".
    if (bytes != 0 && bytes % (KIB * KIB * KIB) == 0) {
        return std::to_string(bytes / (KIB * KIB * KIB)) + " GiB";
    }
    if (bytes != 0 && bytes % (KIB * KIB) == 0) {
        return std::to_string(bytes / (KIB * KIB)) + " MiB";
    }
    if (bytes != 0 && bytes % KIB == 0) {
        return std::to_string(bytes / KIB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

void HttpBodyLimit::check_head(const HttpHead& head) {
    if (!head.content_length) {
        return;
    }
    const std::string_view text = trim_http_space(*head.content_length);
    std::uint64_t declared = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), declared);
    // Tested before the general failure below, which would ignore the header: a number too big for
    // 64 bits is a length too large, not an unreadable one.
    if (error == std::errc::result_out_of_range) {
        throw_too_large(max_body_bytes_);
    }
    if (error != std::errc() || end != text.data() + text.size()) {
        return; // no length to hold the body to; the largest body still bounds it
    }
    if (declared > max_body_bytes_) {
        throw_too_large(max_body_bytes_);
    }
    declared_ = declared;
}

void HttpBodyLimit::pass(std::string_view piece,
                         const std::function<void(std::string_view)>& sink) {
    const std::uint64_t bound = declared_.value_or(max_body_bytes_);
    // The min keeps this unsigned subtraction from wrapping. With 10 bytes declared and 8
    // received, a piece of 5 has room for 2: the sink gets those, then Error is thrown.
    const std::uint64_t room = bound - std::min(received_, bound);
    const std::size_t admitted =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()));
    if (admitted > 0) {
        received_ += admitted;
        sink(piece.substr(0, admitted));
    }
    if (admitted == piece.size()) {
        return;
    }
    // A recorded length is never above the largest body, so it is the bound that was exceeded
    // whenever there is one.
    if (declared_) {
        throw Error("Response body longer than its Content-Length of " +
                    std::to_string(*declared_) + " bytes");
    }
    throw_too_large(max_body_bytes_);
}

} // namespace restarter_core
