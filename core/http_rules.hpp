// What every HTTP backend enforces the same way, so that the rules of http.hpp read alike
// whichever backend serves a request: the limits on a response body, and the text of a refused
// redirect away from https.
#pragma once

#include "http.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace restarter_core {

// The request's largest body, and the length the response itself declares. A backend checks
// the final head with `check_head` before handing it to the caller, and passes every piece of
// the body through `pass` on its way to the caller.
class HttpBodyLimit {
public:
    explicit HttpBodyLimit(std::size_t max_body_bytes) : max_body_bytes_(max_body_bytes) {}

    // Throws Error when the head's Content-Length is above the largest body (or beyond any
    // number). A Content-Length that is a whole number also bounds the body from now on.
    void check_head(const HttpHead& head);

    // Hands `piece` to `sink`, or as much of it as the limits leave room for; when some of it
    // is left over, throws Error after handing on the rest. Nothing beyond a limit ever reaches
    // the sink.
    void pass(std::string_view piece, const std::function<void(std::string_view)>& sink);

private:
    std::size_t max_body_bytes_;
    std::optional<std::uint64_t> declared_;
    std::uint64_t received_ = 0;
};

// The failure of a request that must stay on https (HttpRequest::keep_https) and was
// redirected to `target`, an address of another scheme.
std::string https_redirect_refused(const std::string& url, const std::string& target);

// The failures of a request that waited too long: a silence as long as its time-out, or a whole
// exchange as long as its total limit.
std::string silence_timed_out(const HttpRequest& request);
std::string total_limit_timed_out(const HttpRequest& request);

// A backend that waits with time-outs of its own asks here how long its next wait may last: the
// request's silence time-out, or less when the end of the total limit comes sooner. A wait cut
// short that way and then timed out is the total limit's failure, not a silence.
class HttpDeadline {
public:
    using Clock = std::chrono::steady_clock;

    struct Wait {
        std::chrono::milliseconds length;
        bool ends_at_total_limit;
    };

    HttpDeadline(const HttpRequest& request, Clock::time_point start);

    // The next wait at `now`: at least 1 ms, since a wait of 0 means none at all to some APIs.
    Wait next_wait(Clock::time_point now) const;
    // Whether the total limit, if any, has been reached at `now`.
    bool past_total_limit(Clock::time_point now) const;

private:
    std::chrono::milliseconds silence_;
    std::optional<Clock::time_point> end_;
};

// The scheme of `url` in lower case (what comes before its first ':' when that is a scheme),
// or "" when it has none.
std::string url_scheme(std::string_view url);

// Where a redirect's Location leads from `base`, for a backend that follows redirects itself:
// an absolute address, one without a scheme ("//host/path"), an absolute path, a query, or a
// path relative to base's folder. The fragment stays behind, as it is never sent; dot segments
// are left to the server.
std::string resolve_location(const std::string& base, std::string location);

// `text` without the spaces, tabs and line ends around it, as HTTP header values are read.
std::string_view trim_http_space(std::string_view text);

// "8 MiB", "1 GiB", "64 KiB" or "100 bytes", whichever unit divides the size.
std::string size_text(std::uint64_t bytes);

} // namespace restarter_core
