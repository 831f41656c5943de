// tests/support's one_copy_holder.exe as a running process with its standard input and output on
// pipes, for the Windows tests that need the one-copy guard held by another process.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <windows.h>

namespace restarter_test {

// What the test waits for a line of the holder's at most; it only keeps a broken build from
// hanging.
inline constexpr DWORD LINE_WAIT_MS = 60000;

// The holder, built beside the core tests.
inline std::filesystem::path holder_program() {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return std::filesystem::path(own).parent_path().parent_path() / L"core" /
           L"one_copy_holder.exe";
}

// A running one_copy_holder.exe with its standard input and output on pipes: PROGRAM (the holder,
// or a copy of it under another name) MODE APP_HOME.
class Holder {
public:
    Holder(const std::wstring& mode, const std::filesystem::path& app_home)
        : Holder(holder_program(), mode, app_home) {}
    Holder(const std::filesystem::path& program_path, const std::wstring& mode,
           const std::filesystem::path& app_home) {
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
        const std::wstring program = program_path.wstring();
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
    // Its exit code once it has ended, however it ended; nothing while it runs.
    std::optional<DWORD> exit_code() const {
        DWORD code = 0;
        if (process_ == nullptr || WaitForSingleObject(process_, 0) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_, &code)) {
            return std::nullopt;
        }
        return code;
    }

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

} // namespace restarter_test
