// What the program knows about the Brenvik web service: its identity constants, the service's
// addresses, and the status check the watchdog runs.
#pragma once

#include "restarter_version.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace restarter_core {

inline constexpr const char* APP_NAME = "BrenvikRestarter";
inline constexpr const char* APP_VERSION = RESTARTER_VERSION; // project() in CMakeLists.txt
inline constexpr const char* APP_DISPLAY_NAME = "Brenvik Restarter";
// The program's reverse-domain name: the base name of its desktop entries on Linux, by which a
// Wayland desktop, knowing the window only by this name, finds its icon and display name.
inline constexpr const char* APP_ID = "com.brenvik.restarter";

// The service's HTTPS origin, scheme and host without a trailing slash. The settings file's
// `base_url` overrides it (the dev service on loopback, for instance).
inline constexpr const char* DEFAULT_BASE_URL = "https://brenvik.example";

// The status check and the version check end after this much silence...
inline constexpr long REQUEST_TIMEOUT_SECONDS = 10;
// ...and after this long in all, so a server that sends a byte now and then cannot hold the
// watchdog inside one check: the check fails and the next cycle comes as usual.
inline constexpr long REQUEST_TOTAL_LIMIT_SECONDS = 60;
// The status record and the version manifest are a few hundred bytes; a far larger answer is
// refused before its text can reach the log or a dialog, or keep a worker busy parsing it.
inline constexpr std::size_t JSON_ANSWER_MAX_BYTES = 256 * 1024;
// The status check's own client name; fixed, unlike the update requests' APP_NAME/APP_VERSION.
inline constexpr const char* STATUS_USER_AGENT = "BrenvikRestarter/1.0";

inline constexpr const char* STATUS_PATH = "/api/surf-status.php";
inline constexpr const char* SURF_PATH = "/surf/";
inline constexpr const char* VERSION_PATH = "/api/restarter-version.php";

// The user name as the status query carries it: UTF-8, with ASCII letters, digits and
// "_.-~/" kept and every other byte written %XX with upper-case hex digits.
std::string encode_username(std::string_view username);

// {base_url}/api/surf-status.php?username={encoded}
std::string status_url(std::string_view base_url, std::string_view username);

// {base_url}/surf/{username}, the user name unchanged.
std::string surf_url(std::string_view base_url, std::string_view username);

// One GET of the status endpoint. The decoded JSON value (of any kind) is returned for a
// success status and for an error status alike; a transport failure, a silence of `timeout` or
// an exchange longer than `total_limit` seconds, a body that is not UTF-8 JSON, or a body with a
// byte-order mark throws Error.
nlohmann::ordered_json check_status(std::string_view base_url, std::string_view username,
                                    long timeout = REQUEST_TIMEOUT_SECONDS,
                                    long total_limit = REQUEST_TOTAL_LIMIT_SECONDS);

} // namespace restarter_core
