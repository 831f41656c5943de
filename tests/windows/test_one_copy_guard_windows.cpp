// The Windows one-copy guard between real processes under Wine: the holder is tests/support's
// one_copy_holder.exe, started with CreateProcess, and this test process is the later copy (or
// a second holder process is).
#include "platform/one_copy_guard.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using restarter_core::OneCopyGuard;
using restarter_test::TempDir;

// What the test waits for a line of the holder's at most; it only keeps a broken build from
// hanging.
constexpr DWORD LINE_WAIT_MS = 60000;
constexpr std::chrono::milliseconds SHORT_REACH{1500};

// The holder, built beside the core tests.
fs::path holder_program() {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return fs::path(own).parent_path().parent_path() / L"core" / L"one_copy_holder.exe";
}

// A running one_copy_holder.exe with its standard input and output on pipes.
class Holder {
public:
    Holder(const std::wstring& mode, const fs::path& app_home) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE child_in = nullptr;
        HANDLE child_out = nullptr;
        if (!CreatePipe(&child_in, &input_, &inheritable, 0) ||
            !CreatePipe(&output_, &child_out, &inheritable, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in;
        startup.hStdOutput = child_out;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const std::wstring program = holder_program().wstring();
        std::wstring line = L"\"" + program + L"\" " + mode + L" \"" + app_home.wstring() + L"\"";
        PROCESS_INFORMATION started{};
        const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &startup, &started);
        CloseHandle(child_in);
        CloseHandle(child_out);
        if (!ok) {
            throw std::runtime_error("cannot start one_copy_holder.exe");
        }
        CloseHandle(started.hThread);
        process_ = started.hProcess;
        pid_ = started.dwProcessId;
    }
    ~Holder() {
        close_input();
        CloseHandle(output_);
        if (process_ != nullptr) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, LINE_WAIT_MS);
            CloseHandle(process_);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    DWORD pid() const { return pid_; }

    // The next line it printed, without its line end; "(none)" when it ended first. Reads
    // block: every line asked for is one the holder prints.
    std::string line() {
        while (true) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!text.empty() && text.back() == '\r') {
                    text.pop_back();
                }
                return text;
            }
            char chunk[256];
            DWORD got = 0;
            if (!ReadFile(output_, chunk, sizeof chunk, &got, nullptr) || got == 0) {
                return "(none)";
            }
            buffer_.append(chunk, got);
        }
    }
    // Ends it as a copy ends when its window closes; its exit code.
    DWORD finish() {
        close_input();
        return wait_for_end();
    }
    // Ends it at once, as the task manager does.
    void terminate() {
        TerminateProcess(process_, 1);
        wait_for_end();
    }

private:
    void close_input() {
        if (input_ != nullptr) {
            CloseHandle(input_);
            input_ = nullptr;
        }
    }
    DWORD wait_for_end() {
        DWORD code = 0;
        WaitForSingleObject(process_, LINE_WAIT_MS);
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        return code;
    }

    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    std::string buffer_;
};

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
