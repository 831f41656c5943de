#include "saver_process.hpp"

#include "scoped_environment.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace restarter_test {

namespace {

// The exit code TerminateProcess gives a saver, which no saver returns by itself.
constexpr UINT KILLED = 0xDEAD;

// settings_saver.exe, built beside this program.
std::wstring saver_program() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"settings_saver.exe";
}

} // namespace

SaverProcess::SaverProcess(const std::filesystem::path& home, long long first, bool once,
                           std::optional<std::uint64_t> file_size_limit) {
    if (file_size_limit) {
        throw std::logic_error("Windows has no file size limit for a process");
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const std::wstring program = saver_program();
    std::wstring command_line =
        L"\"" + program + L"\" " + std::to_wstring(first) + (once ? L" once" : L" loop");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION started{};
    BOOL created = FALSE;
    {
        // The saver's home is the real host's, which it reads from USERPROFILE.
        const ScopedEnvironment profile(L"USERPROFILE", home.native());
        created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    }
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    if (!created) {
        CloseHandle(read_end);
        throw std::runtime_error("could not start settings_saver.exe: error " +
                                 std::to_string(error));
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    output_ = read_end;
}

SaverProcess::~SaverProcess() {
    if (!ended_) {
        kill_and_wait();
    }
    CloseHandle(output_);
    CloseHandle(process_);
}

bool SaverProcess::read_lines(std::string& text, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
        // An anonymous pipe has no wait with a time-out: look, and read only what is there.
        DWORD available = 0;
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
            return false; // the saver ended and its output with it
        }
        if (available == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(output_, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
            got == 0) {
            return false;
        }
        text.append(buffer, got);
    }
    return true;
}

void SaverProcess::read_rest(std::string& text) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
}

bool SaverProcess::kill_and_wait() {
    TerminateProcess(process_, KILLED);
    const bool ended = WaitForSingleObject(process_, 30000) == WAIT_OBJECT_0;
    DWORD code = 0;
    ended_ = true;
    return ended && GetExitCodeProcess(process_, &code) && code == KILLED;
}

bool SaverProcess::wait_for_exit() {
    const bool ended = WaitForSingleObject(process_, 30000) == WAIT_OBJECT_0;
    DWORD code = 1;
    ended_ = ended;
    return ended && GetExitCodeProcess(process_, &code) && code == 0;
}

} // namespace restarter_test
