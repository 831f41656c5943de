// The Windows one-copy guard between real processes under Wine: the holder is tests/support's
// one_copy_holder.exe, started with CreateProcess, and this test process is the later copy (or
// a second holder process is).
#include "platform/one_copy_guard.hpp"

#include "one_copy_holder_process.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using restarter_core::OneCopyGuard;
using restarter_test::Holder;
using restarter_test::TempDir;

constexpr std::chrono::milliseconds SHORT_REACH{1500};

OneCopyGuard::Claim claim_once(const fs::path& app_home,
                               std::chrono::milliseconds reach = OneCopyGuard::REACH_LIMIT) {
    OneCopyGuard guard(
        app_home, [](const std::string&) {}, reach);
    return guard.claim();
}

TEST(OneCopyGuardWindows, ALaterProcessReachesTheHolderWhichTakesTheRequestAndAcknowledgesIt) {
    TempDir temp;
    const fs::path app_home = temp / "BrenvikRestarter";
    Holder first(L"claim", app_home);
    ASSERT_EQ(first.line(), "first");

    Holder second(L"claim", app_home);
    EXPECT_EQ(second.line(), "already-running");
    EXPECT_EQ(first.line(), "request");
    EXPECT_EQ(second.finish(), 0u);

    EXPECT_EQ(claim_once(app_home), OneCopyGuard::Claim::AlreadyRunning) << "from this process";
    EXPECT_EQ(first.line(), "request");

    EXPECT_EQ(first.finish(), 0u);
    EXPECT_EQ(claim_once(app_home), OneCopyGuard::Claim::First) << "after a clean end";
}

TEST(OneCopyGuardWindows, TheLockOfAnEndedHolderDoesNotBlockTheNextClaim) {
    TempDir temp;
    const fs::path app_home = temp / "BrenvikRestarter";
    Holder first(L"claim", app_home);
    ASSERT_EQ(first.line(), "first");
    first.terminate();
    ASSERT_TRUE(fs::exists(OneCopyGuard::lock_path(app_home))) << "else this tests nothing";

    OneCopyGuard next(app_home, [](const std::string&) {});
    EXPECT_EQ(next.claim(), OneCopyGuard::Claim::First);
    Holder later(L"claim", app_home);
    EXPECT_EQ(later.line(), "already-running") << "the new holder serves the pipe";
}

TEST(OneCopyGuardWindows, AHolderThatNeverAnswersIsUnreachable) {
    TempDir temp;
    const fs::path app_home = temp / "BrenvikRestarter";
    Holder first(L"hang", app_home);
    ASSERT_EQ(first.line(), "first");

    OneCopyGuard later(
        app_home, [](const std::string&) {}, SHORT_REACH);
    EXPECT_EQ(later.claim(), OneCopyGuard::Claim::Unreachable);
    EXPECT_EQ(later.problem(), "Brenvik Restarter is already running (process " +
                                   std::to_string(first.pid()) +
                                   "), but its window did not come to the front. If it does not "
                                   "respond, end it and start the program again.");
    EXPECT_EQ(first.line(), "request") << "it did take the connection";
}

} // namespace
