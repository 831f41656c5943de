#include "detached_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;
using restarter_gui::detached_threads_running;
using restarter_gui::start_detached_thread;
using restarter_gui::wait_for_detached_threads;

TEST(DetachedThreadTest, IsCountedFromItsStartUntilItsWorkHasEnded) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;

    start_detached_thread([released, &started] {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();

    EXPECT_EQ(detached_threads_running(), 1U);
    EXPECT_FALSE(wait_for_detached_threads(50ms));

    release.set_value();
    EXPECT_TRUE(wait_for_detached_threads(10s));
    EXPECT_EQ(detached_threads_running(), 0U);
}
