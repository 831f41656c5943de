/*
 * Checks that a detached thread counts as running from its start until its work ends, by holding
 * one thread on a future that the test releases.
 */
#include "detached_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using namespace std::chrono_literals;
using restarter_gui::detached_threads_running;
using restarter_gui::start_detached_thread;
using restarter_gui::wait_for_detached_threads;

TEST(DetachedThreadTest, IsCountedFromItsStartUntilItsWorkHasEnded) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Shared, so that a thread that starts late still finds it after the test gave up.
    const auto started = std::make_shared<std::promise<void>>();

    start_detached_thread([released, started] {
        started->set_value();
        released.wait();
    });
    ASSERT_EQ(started->get_future().wait_for(10s), std::future_status::ready)
        << "the detached thread did not start within 10 s";

    EXPECT_EQ(detached_threads_running(), 1U);
    // The thread is still blocked on `released`, so the wait must run out its 50 ms and give
    // false.
    EXPECT_FALSE(wait_for_detached_threads(50ms));

    release.set_value();
    EXPECT_TRUE(wait_for_detached_threads(10s));
    EXPECT_EQ(detached_threads_running(), 0U);
}
