/*
 * Keeps users in memory and works out from mode and idle time whether each is stalled. Only
 * set_mode adds a user; record_activity and status turn unknown names away. These three hold the
 * same mutex throughout, so status reads a matching mode and time.
 */
#include "user_registry.hpp"

namespace dev_service {

std::optional<UserMode> parse_user_mode(std::string_view text) {
    if (text == "active") {
        return UserMode::Active;
    }
    if (text == "stalled") {
        return UserMode::Stalled;
    }
    if (text == "auto") {
        return UserMode::Auto;
    }
    return std::nullopt;
}

void UserRegistry::set_mode(const std::string& name, UserMode mode) {
    const std::lock_guard lock(mutex_);
    // An existing entry is left untouched here, so changing the mode doesn't restart the idle
    // count.
    const auto [it, created] = users_.try_emplace(name, User{mode, Clock::now()});
    if (!created) {
        it->second.mode = mode;
    }
}

bool UserRegistry::record_activity(const std::string& name) {
    const std::lock_guard lock(mutex_);
    const auto it = users_.find(name);
    if (it == users_.end()) {
        return false;
    }
    it->second.last_activity = Clock::now();
    return true;
}

std::optional<UserStatus> UserRegistry::status(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto it = users_.find(name);
    if (it == users_.end()) {
        return std::nullopt;
    }
    const User& user = it->second;
    // The cast drops fractions: 9.9 idle seconds count as 9, so a stall-after time of 10 isn't
    // reached yet.
    const auto idle =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - user.last_activity);
    UserStatus result;
    result.seconds_since_activity = idle.count();
    switch (user.mode) {
    case UserMode::Active:
        result.stalled = false;
        break;
    case UserMode::Stalled:
        result.stalled = true;
        break;
    case UserMode::Auto:
        // Whole seconds on both sides, so the answer agrees with the seconds it reports.
        result.stalled = idle >= stall_after_;
        break;
    }
    return result;
}

} // namespace dev_service
