// The members the dev service knows, how each one's session is meant to behave, and when each
// last reported activity. Shared by the server's worker threads.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dev_service {

enum class UserMode {
    Active,  // never stalled
    Stalled, // always stalled
    Auto,    // stalled once no activity has been reported for the stall-after time
};

// "active", "stalled", "auto"; nothing for any other text.
std::optional<UserMode> parse_user_mode(std::string_view text);

struct UserStatus {
    bool stalled = false;
    long long seconds_since_activity = 0; // whole seconds
};

class UserRegistry {
public:
    using Clock = std::chrono::steady_clock;

    explicit UserRegistry(std::chrono::seconds stall_after) : stall_after_(stall_after) {}

    // Creates the user (activity counted from now) or changes the mode of an existing one,
    // whose last activity stays as it was.
    void set_mode(const std::string& name, UserMode mode);

    // Records now as the user's last activity. False for an unknown user.
    bool record_activity(const std::string& name);

    // Nothing for an unknown user.
    std::optional<UserStatus> status(const std::string& name) const;

private:
    struct User {
        UserMode mode;
        Clock::time_point last_activity;
    };

    const std::chrono::seconds stall_after_;
    mutable std::mutex mutex_;
    std::map<std::string, User, std::less<>> users_;
};

} // namespace dev_service
