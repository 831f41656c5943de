// The Windows half of the one-copy guard: the lock file opened without write sharing, which no
// other process can open the same way until this one ends, and a named pipe named after the
// home folder. The pipe is made as the first instance of its name (so that nobody who made it
// earlier is served in this copy's place), for this user alone, and local only; a later copy
// checks that the process serving it runs as the same user before it asks, and allows that
// process to take the foreground first (AllowSetForegroundWindow): Windows lets a background
// process bring its window to the front only when the one in front allows it.
#include "platform/one_copy_guard.hpp"

#include "platform/one_copy_protocol.hpp"
#include "platform/utf8_path.hpp"
#include "platform/windows_text.hpp"

#include <cstdint>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <windows.h>

#include <sddl.h>

namespace restarter_core {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// How long the running copy waits for a connected copy's request, and for it to take the answer.
constexpr DWORD CLIENT_WAIT_MS = 1000;

// Owns a handle; closes it once.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&& other) noexcept {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
        return *this;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

std::string this_host() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? narrow(std::wstring_view(name, size)) : "?";
}

// The pipe's name: the same for every copy started with this home folder, different for every
// other. Windows paths are caseless, so is the name.
std::wstring pipe_name(const fs::path& app_home) {
    std::wstring key = fs::absolute(app_home).lexically_normal().wstring();
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char byte : narrow(key)) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L"\\\\.\\pipe\\brenvik-restarter-" + std::wstring(hex);
}

// The user a process token runs as, as a string SID ("S-1-5-21-..."); empty when unknown.
std::wstring token_user(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
        return {};
    }
    const Handle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    wchar_t* text = nullptr;
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// Waits for an overlapped operation that `started` (the call's result) began, for `wait_ms`
// at most or until `stop` is set; cancels it otherwise. True when it completed without error.
bool finish(HANDLE file, OVERLAPPED& overlapped, BOOL started, DWORD wait_ms, DWORD& bytes,
            HANDLE stop = nullptr) {
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        return GetLastError() == ERROR_PIPE_CONNECTED;
    }
    const HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, wait_ms);
    if (woke != WAIT_OBJECT_0) {
        CancelIo(file);
    }
    return GetOverlappedResult(file, &overlapped, &bytes, TRUE) && woke == WAIT_OBJECT_0;
}

// Reads exactly `expected` by `wait_ms`; false for other bytes, too few, or an end.
bool receive_exactly(HANDLE pipe, std::string_view expected, DWORD wait_ms, HANDLE stop = nullptr) {
    const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const auto deadline = steady_clock::now() + milliseconds(wait_ms);
    std::string received;
    while (received.size() < expected.size()) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        char buffer[64];
        const DWORD want =
            static_cast<DWORD>(std::min(sizeof buffer, expected.size() - received.size()));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD got = 0;
        const BOOL started = ReadFile(pipe, buffer, want, nullptr, &overlapped);
        if (!finish(pipe, overlapped, started, static_cast<DWORD>(left.count()), got, stop) ||
            got == 0) {
            return false;
        }
        received.append(buffer, got);
        if (!expected.starts_with(received)) {
            return false;
        }
    }
    return true;
}

bool send_all(HANDLE pipe, std::string_view bytes, DWORD wait_ms) {
    const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD sent = 0;
    const BOOL started =
        WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped);
    return finish(pipe, overlapped, started, wait_ms, sent) && sent == bytes.size();
}

} // namespace

struct OneCopyGuard::State {
    fs::path app_home;
    RequestHandler on_request;
    milliseconds reach_limit;
    Handle lock;
    Handle pipe;
    Handle stop;
    std::thread listener;
    bool claimed = false;

    // Opens the lock file for writing, without sharing it for writing. True when this process
    // now holds it; an error text in `failure` when the file cannot be used at all.
    bool try_lock(std::string& failure) {
        const fs::path path = lock_path(app_home);
        std::error_code ignored;
        fs::create_directories(path.parent_path(), ignored);
        Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD code = GetLastError();
            if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) {
                failure = "cannot open " + utf8_text(path) + " (" + system_error_text(code) + ")";
            }
            return false;
        }
        const std::string record = one_copy::format_record(GetCurrentProcessId(), this_host());
        DWORD written = 0;
        if (!SetEndOfFile(file.get()) ||
            !WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written,
                       nullptr)) {
            std::cerr << "Brenvik Restarter: cannot write " << utf8_text(path) << "\n";
        }
        lock = std::move(file);
        return true;
    }

    std::optional<one_copy::Holder> read_holder() const {
        const Handle file(CreateFileW(lock_path(app_home).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        char buffer[one_copy::RECORD_MAX + 1];
        DWORD size = 0;
        if (!file || !ReadFile(file.get(), buffer, sizeof buffer, &size, nullptr) || size == 0) {
            return std::nullopt;
        }
        return one_copy::parse_record(std::string_view(buffer, size));
    }

    // Makes the pipe and starts the listener thread. A failure leaves this copy running without
    // a listener: a later copy then reports it as unreachable.
    void listen() {
        const std::wstring user = token_user(GetCurrentProcess());
        // Protected (no inherited entries); full access for this user, nobody else.
        const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        std::string failure;
        if (user.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
            failure = "no security descriptor: " + system_error_text(GetLastError());
        } else {
            SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
            pipe = Handle(CreateNamedPipeW(
                pipe_name(app_home).c_str(),
                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                512, 512, 0, &attributes));
            if (!pipe) {
                failure = system_error_text(GetLastError());
            }
            LocalFree(descriptor);
        }
        stop = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (failure.empty() && !stop) {
            failure = system_error_text(GetLastError());
        }
        if (!failure.empty()) {
            std::cerr << "Brenvik Restarter: cannot make the pipe " << narrow(pipe_name(app_home))
                      << " (" << failure
                      << "); a second copy will not bring this window to the front.\n";
            pipe.reset();
            return;
        }
        listener = std::thread([this] { serve(); });
    }

    void serve() const {
        const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        while (WaitForSingleObject(stop.get(), 0) != WAIT_OBJECT_0) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = event.get();
            DWORD unused = 0;
            const BOOL started = ConnectNamedPipe(pipe.get(), &overlapped);
            if (finish(pipe.get(), overlapped, started, INFINITE, unused, stop.get())) {
                if (receive_exactly(pipe.get(), one_copy::REQUEST, CLIENT_WAIT_MS, stop.get())) {
                    if (on_request) {
                        on_request({});
                    }
                    // Disconnecting drops what the client has not read yet: wait for it to
                    // close its end first, for a while.
                    if (send_all(pipe.get(), one_copy::ACKNOWLEDGEMENT, CLIENT_WAIT_MS)) {
                        receive_exactly(pipe.get(), "\n", CLIENT_WAIT_MS, stop.get());
                    }
                }
            }
            DisconnectNamedPipe(pipe.get());
        }
    }

    // Asks the copy that serves the pipe to show itself, by `deadline`. True once it
    // acknowledged the request. Windows has no activation tokens: the foreground is allowed
    // to the server instead.
    bool ask(steady_clock::time_point deadline, const std::string& /*activation_token*/) const {
        const std::wstring name = pipe_name(app_home);
        // Identification only: the server may learn who asks, never act as this user.
        const Handle client(CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        const auto left = [&] {
            const auto span =
                std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
            return static_cast<DWORD>(std::max<long long>(span.count(), 0));
        };
        if (!client) {
            if (GetLastError() == ERROR_PIPE_BUSY) {
                WaitNamedPipeW(name.c_str(), std::min<DWORD>(left(), 500));
            }
            return false;
        }
        ULONG server_id = 0;
        if (!GetNamedPipeServerProcessId(client.get(), &server_id)) {
            return false;
        }
        const Handle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_id));
        const std::wstring user = token_user(GetCurrentProcess());
        if (!server || user.empty() || token_user(server.get()) != user) {
            return false; // not a copy of this user's
        }
        AllowSetForegroundWindow(server_id);
        return send_all(client.get(), one_copy::REQUEST, left()) &&
               receive_exactly(client.get(), one_copy::ACKNOWLEDGEMENT, left());
    }

    void stop_listening() {
        if (listener.joinable()) {
            SetEvent(stop.get());
            listener.join();
        }
        pipe.reset();
        stop.reset();
    }
};

OneCopyGuard::OneCopyGuard(fs::path app_home, RequestHandler on_request, milliseconds reach_limit)
    : state_(std::make_unique<State>()) {
    state_->app_home = std::move(app_home);
    state_->on_request = std::move(on_request);
    state_->reach_limit = reach_limit;
}

OneCopyGuard::~OneCopyGuard() {
    release();
}

OneCopyGuard::Claim OneCopyGuard::claim(const std::string& activation_token) {
    problem_.clear();
    return one_copy::claim_with(*state_, problem_, this_host(), activation_token);
}

void OneCopyGuard::release() {
    State& state = *state_;
    state.stop_listening();
    if (state.lock) {
        state.lock.reset();
        // Fails, harmlessly, when a new copy opened it meanwhile: it holds the lock then.
        DeleteFileW(lock_path(state.app_home).c_str());
    }
}

bool OneCopyGuard::reclaim() {
    return one_copy::reclaim_with(*state_, static_cast<bool>(state_->lock));
}

} // namespace restarter_core
