// The rules a backend that does more by itself (WinHTTP) takes from http_rules: its waits, each
// bounded by a time-out of its own, and where a redirect leads.
//
// The total limit of a request is kept by cutting the last waits short, not by a thread that
// ends the request from outside (Wine's WinHTTP does not end a request whose handle is closed),
// so it is shown here on its own as well as against a trickling server.
#include "http_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using restarter_core::HttpDeadline;
using restarter_core::HttpRequest;
using restarter_core::resolve_location;
using restarter_core::url_scheme;
using namespace std::chrono_literals;

namespace {

TEST(HttpDeadline, EachWaitIsTheSilenceUntilTheTotalLimitCutsItShort) {
    const HttpDeadline::Clock::time_point start{};
    struct Case {
        long silence_s;
        long total_s;
        std::chrono::milliseconds elapsed;
        std::chrono::milliseconds wait;
        bool ends_at_total_limit;
        bool past_total_limit;
    };
    const Case cases[] = {
        // No total limit: always the silence, however long the exchange has run.
        {3, 0, 0ms, 3000ms, false, false},
        {3, 0, 3600000ms, 3000ms, false, false},
        // The end of the exchange is further away than a silence.
        {3, 8, 0ms, 3000ms, false, false},
        {3, 8, 5000ms, 3000ms, false, false},
        // Closer: the wait ends with the exchange, to the millisecond, rounded up.
        {3, 8, 5001ms, 2999ms, true, false},
        {3, 8, 7999ms, 1ms, true, false},
        {10, 2, 0ms, 2000ms, true, false},
        // At or past the end: the shortest wait there is, and the limit is reached.
        {3, 8, 8000ms, 1ms, true, true},
        {3, 8, 9000ms, 1ms, true, true},
        // A time-out of 0 s still waits, briefly: 0 means "forever" to some APIs.
        {0, 0, 0ms, 1ms, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("silence " + std::to_string(c.silence_s) + " s, total " +
                     std::to_string(c.total_s) + " s, after " + std::to_string(c.elapsed.count()) +
                     " ms");
        HttpRequest request{"http://127.0.0.1:1/", "DeadlineTest/1.0", c.silence_s};
        request.total_limit_seconds = c.total_s;
        const HttpDeadline deadline(request, start);
        const HttpDeadline::Wait wait = deadline.next_wait(start + c.elapsed);
        EXPECT_EQ(wait.length, c.wait);
        EXPECT_EQ(wait.ends_at_total_limit, c.ends_at_total_limit);
        EXPECT_EQ(deadline.past_total_limit(start + c.elapsed), c.past_total_limit);
    }
}

TEST(HttpDeadline, AWaitNeverOutlastsTheTotalLimitOnAFineClock) {
    // Nanoseconds before the end still leave a whole millisecond, never a wait of 0 or one
    // that ends before the limit is reached (which would read as a silence).
    HttpRequest request{"http://127.0.0.1:1/", "DeadlineTest/1.0", 3};
    request.total_limit_seconds = 8;
    const HttpDeadline::Clock::time_point start{};
    const HttpDeadline deadline(request, start);
    const auto now = start + 8s - 1ns;
    const HttpDeadline::Wait wait = deadline.next_wait(now);
    EXPECT_TRUE(wait.ends_at_total_limit);
    EXPECT_EQ(wait.length, 1ms);
    EXPECT_FALSE(deadline.past_total_limit(now));
    EXPECT_TRUE(deadline.past_total_limit(now + wait.length));
}

TEST(HttpRedirectTarget, EveryFormOfLocationLeadsWhereABrowserWouldGo) {
    const std::string base = "https://127.0.0.1:8443/api/v1/version.php?x=1#top";
    const struct {
        const char* location;
        const char* target;
    } cases[] = {
        {"https://localhost:9/file", "https://localhost:9/file"},
        {"HTTP://127.0.0.1/plain", "HTTP://127.0.0.1/plain"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"//127.0.0.2:8443/other", "https://127.0.0.2:8443/other"},
        {"/downloads/setup.exe", "https://127.0.0.1:8443/downloads/setup.exe"},
        {"next.php?y=2", "https://127.0.0.1:8443/api/v1/next.php?y=2"},
        {"?y=2", "https://127.0.0.1:8443/api/v1/version.php?y=2"},
        {"  /spaced\t", "https://127.0.0.1:8443/spaced"},
        {"/with#fragment", "https://127.0.0.1:8443/with"},
        // A colon later in a path is no scheme.
        {"a/b:c", "https://127.0.0.1:8443/api/v1/a/b:c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_location(base, c.location), c.target) << c.location;
    }
    // A base without a path: its root is the folder.
    EXPECT_EQ(resolve_location("http://127.0.0.1:80", "next"), "http://127.0.0.1:80/next");
    EXPECT_EQ(resolve_location("http://127.0.0.1:80?q", "?r"), "http://127.0.0.1:80/?r");
}

TEST(HttpRedirectTarget, TheSchemeIsReadInLowerCaseOrNotAtAll) {
    const struct {
        const char* url;
        const char* scheme;
    } cases[] = {
        {"HTTPS://x/", "https"},    {"http://x/", "http"},
        {"ftp://x/", "ftp"},        {"file:///etc", "file"},
        {"svn+ssh://x", "svn+ssh"}, {"/path:x", ""},
        {"1http://x", ""},          {":x", ""},
        {"no-colon", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_scheme(c.url), c.scheme) << c.url;
    }
}

} // namespace
