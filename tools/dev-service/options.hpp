// The dev service's command line.
#pragma once

#include "user_registry.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dev_service {

// A command line that cannot be used; the text says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UserSeed {
    std::string name;
    UserMode mode = UserMode::Auto;
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0; // 0: the system picks a free port
    std::optional<std::filesystem::path> cert_file;
    std::optional<std::filesystem::path> key_file;
    std::vector<UserSeed> users;
    std::chrono::seconds stall_after{60};
    std::optional<std::string> manifest_text;
    std::optional<std::filesystem::path> manifest_file;
    std::optional<std::filesystem::path> downloads_dir;
    std::optional<std::filesystem::path> request_log_file;
    bool show_help = false;

    bool uses_tls() const { return cert_file.has_value(); }
};

// Parses the arguments after the program name. Throws UsageError.
Options parse_options(std::span<const std::string> args);

std::string usage_text();

// True for a literal loopback address: 127.0.0.0/8, ::1, or ::ffff:127.x.y.z. Host names are
// not resolved, so "localhost" is refused.
bool is_loopback_address(const std::string& host);

// "http://127.0.0.1:8080", "https://[::1]:8443": no trailing slash.
std::string origin_for(const Options& options, int port);

} // namespace dev_service
