// The waits of a backend that bounds each one with a time-out of its own (WinHTTP): the total
// limit of a request is kept by cutting the last waits short, not by a thread that ends the
// request from outside. Wine's WinHTTP does not end a request whose handle is closed, so the
// total limit is shown here on its own as well as against a trickling server.
#include "http_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using restarter_core::HttpDeadline;
using restarter_core::HttpRequest;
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

} // namespace
