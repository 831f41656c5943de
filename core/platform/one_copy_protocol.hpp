// What the two halves of the one-copy guard share: the bytes a later copy and the running copy
// exchange, the record in the lock file, and the messages built from it.
#pragma once

#include "platform/one_copy_guard.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace restarter_core::one_copy {

inline constexpr const char* INSTANCE_FOLDER = "instance";
inline constexpr const char* LOCK_FILE = "lock";
// A later copy's request, and the running copy's answer once it has taken it. Anything else
// read from the other side is no answer.
inline constexpr std::string_view REQUEST = "brenvik-restarter show\n";
inline constexpr std::string_view ACKNOWLEDGEMENT = "brenvik-restarter shown\n";
// A later copy that its launcher gave an activation token (Wayland's xdg-activation) sends it
// on a line of its own right after the request, in the same write: "token TOKEN\n". The
// running copy hands it to the compositor, which only then lets a window in the background
// come to the front. A copy of an earlier version reads the request alone and answers it.
inline constexpr std::string_view TOKEN_LINE_START = "token ";
// Tokens are short opaque texts; this bounds what the running copy reads after the request.
inline constexpr std::size_t TOKEN_MAX = 1024;
// The lock file's record is small; more than this is not a record of ours.
inline constexpr std::size_t RECORD_MAX = 512;

struct Holder {
    std::string process_id;
    std::string host;
};

// Whether `text` can be sent as an activation token: 1 to TOKEN_MAX bytes of printable ASCII,
// no spaces (nothing that could change how the line reads).
bool is_activation_token(std::string_view text);
// The request, with the token line when `activation_token` is one.
std::string format_request(const std::string& activation_token);
// The token of the line "token TOKEN\n" that followed a request; empty for anything else
// (nothing, a cut-off line, bytes no token has, more after the line).
std::string parse_token_line(std::string_view text);

// "pid N\nhost NAME\n".
std::string format_record(unsigned long process_id, const std::string& host);
// The holder a record names; nothing for text that is not a record (empty, cut off, too long,
// or with bytes no process id or host name has).
std::optional<Holder> parse_record(std::string_view text);

// The message for a holder that did not answer: it runs on this host (or is not known), or on
// another one that shares the home folder.
std::string unreachable_message(const std::optional<Holder>& holder, const std::string& this_host,
                                const std::filesystem::path& lock_file);

// The message for guard files that cannot be used, `failure` saying which and why.
std::string blocked_message(const std::string& failure);

inline constexpr std::chrono::milliseconds RETRY_PAUSE{100};

// The claim, the same on both systems around each one's `State`: its try_lock(failure),
// ask(deadline, activation_token), read_holder(), listen(), and its app_home, reach_limit and
// claimed.
template <typename State>
OneCopyGuard::Claim claim_with(State& state, std::string& problem, const std::string& this_host,
                               const std::string& activation_token) {
    const auto deadline = std::chrono::steady_clock::now() + state.reach_limit;
    while (true) {
        std::string failure;
        if (state.try_lock(failure)) {
            state.claimed = true;
            state.listen();
            return OneCopyGuard::Claim::First;
        }
        if (!failure.empty()) {
            problem = blocked_message(failure);
            return OneCopyGuard::Claim::Blocked;
        }
        // Held by a copy that runs. It listens once it has the lock; until then, try again.
        if (state.ask(deadline, activation_token)) {
            return OneCopyGuard::Claim::AlreadyRunning;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            problem = unreachable_message(state.read_holder(), this_host,
                                          OneCopyGuard::lock_path(state.app_home));
            return OneCopyGuard::Claim::Unreachable;
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

// After a release: the lock again, without waiting, and the listener with it.
template <typename State> bool reclaim_with(State& state, bool holds_lock) {
    if (!state.claimed || holds_lock) {
        return state.claimed;
    }
    std::string failure;
    if (!state.try_lock(failure)) {
        return false;
    }
    state.listen();
    return true;
}

} // namespace restarter_core::one_copy
