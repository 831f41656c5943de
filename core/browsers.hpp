// The browsers a user can choose per platform, finding which are installed, and opening an
// address in the chosen one (falling back to the platform's default browser).
#pragma once

#include "platform/host.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace restarter_core {

inline constexpr const char* SYSTEM_DEFAULT_BROWSER = "System Default";

// Label -> application folder name (without ".app") under /Applications or ~/Applications.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> _MACOS_APP_NAMES{{
    {"Google Chrome", "Google Chrome"},
    {"Firefox", "Firefox"},
    {"Microsoft Edge", "Microsoft Edge"},
    {"Safari", "Safari"},
}};

// Label -> executable file name, looked up through App Paths, fixed folders and the path.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> _WINDOWS_EXE_NAMES{{
    {"Google Chrome", "chrome.exe"},
    {"Firefox", "firefox.exe"},
    {"Microsoft Edge", "msedge.exe"},
}};

struct LinuxBrowserCommands {
    std::string_view label;
    std::array<std::string_view, 2> commands; // tried in order; an empty name ends the list
};

// Label -> command names on the search path, tried in order.
inline constexpr std::array<LinuxBrowserCommands, 3> _LINUX_BINARY_NAMES{{
    {"Google Chrome", {"google-chrome", "google-chrome-stable"}},
    {"Firefox", {"firefox", ""}},
    {"Chromium", {"chromium", "chromium-browser"}},
}};

// The catalogue of labels the host platform offers, "System Default" first.
std::vector<std::string> BROWSER_CHOICES(const Host& host = real_host());

// "System Default" followed by every browser of the platform's table that is installed, in
// table order. Never fails: a probe that fails counts as not installed.
std::vector<std::string> detect_installed_browsers(const Host& host = real_host());

// Full path of the browser's executable on Windows, or absent (no table entry, not Windows,
// or nothing found in App Paths, the fixed folders or the search path).
std::optional<std::string> _windows_browser_path(std::string_view label,
                                                 const Host& host = real_host());

// Opens `url` in the chosen browser; an empty choice means "System Default". A browser that
// cannot be found or started falls back to the default browser. Only failures other than a
// refused process start propagate.
void open_url(const std::string& url, std::string_view browser_choice = SYSTEM_DEFAULT_BROWSER,
              const Host& host = real_host());

} // namespace restarter_core
