// Starting the program when the user logs in: a value under the per-user Run key on Windows, a
// launch agent on macOS and an XDG autostart desktop entry on Linux. Other platforms have no
// registration: enabling does nothing there and the query answers "off".
#pragma once

#include "platform/host.hpp"
#include "service.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace restarter_core {

// The launch agent's label, and the base name of the registration file on macOS and Linux.
inline constexpr const char* AUTOSTART_LABEL = APP_ID;

// Under HKEY_CURRENT_USER; the value is named APP_NAME.
inline constexpr const char* WINDOWS_RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The command that starts this program again from where it runs now, computed anew at each
// call: the absolute path of the running executable, alone. A development run is a compiled
// program too, with no separate entry file to name, so it is the build's own executable.
std::vector<std::string> _startup_command_args(const Host& host = real_host());

// Whether the platform's registration exists; its content is never compared with the current
// relaunch command. Never fails: whatever cannot be read counts as off.
bool is_autostart_enabled(const Host& host = real_host());

// Registers (enabled) or removes the start at login. Throws Error with a description the user
// can read.
void set_autostart(bool enabled, const Host& host = real_host());

void _set_windows_autostart(bool enabled, const Host& host = real_host());
void _set_macos_autostart(bool enabled, const Host& host = real_host());
void _set_linux_autostart(bool enabled, const Host& host = real_host());

// ~/Library/LaunchAgents/com.brenvik.restarter.plist
std::filesystem::path _macos_launch_agent_path(const Host& host = real_host());

// The whole desktop entry that starts `args` at login; its Exec line gives back exactly these
// elements to a launcher that follows the Desktop Entry rules.
std::string _linux_desktop_entry(const std::vector<std::string>& args);

// {configuration home}/autostart/com.brenvik.restarter.desktop, where the configuration home is
// XDG_CONFIG_HOME when that is set and not empty, and ~/.config otherwise. Reads the
// environment at each call.
std::filesystem::path _linux_autostart_path(const Host& host = real_host());

} // namespace restarter_core
