/*
 * Finds which browsers of the platform's label tables are present and opens an address in one of
 * them. Every probe of the machine goes through the Host passed in, and no result is kept here
 * between calls. Detection wraps its probes in quietly, so a failing probe reads as "not found",
 * while try_start absorbs a refused process start and nothing else. On Windows, detection and
 * launching share _windows_browser_path, so a browser is listed by the same search that later
 * starts it. A launch that gets nowhere with the chosen browser ends at the host's default opener.
 */
#include "browsers.hpp"

#include "platform/utf8_path.hpp"

#include <exception>
#include <filesystem>
#include <utility>

namespace restarter_core {

namespace {

// Each executable has a subkey here whose default value is the executable's full path.
constexpr std::string_view APP_PATHS_KEY =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// macOS's own opener always lives here, so a launch does not depend on the search path.
constexpr const char* MACOS_OPEN_COMMAND = "/usr/bin/open";

// Matched case-sensitively and only at the start of a path, so a template must spell it exactly
// like this.
constexpr std::string_view LOCAL_APP_DATA_REFERENCE = "%LocalAppData%";

// A label here must equal one in _WINDOWS_EXE_NAMES: _windows_browser_path gives up on labels
// missing there before it reads these paths.
struct FixedLocations {
    std::string_view label;
    std::array<std::string_view, 3> paths; // tried in order; an empty path ends the list
};

// Where the installers put each browser when App Paths does not say. Edge is looked for under
// "Program Files (x86)" first, where its installer has long placed it.
constexpr std::array<FixedLocations, 3> FIXED_LOCATION_TEMPLATES{{
    {"Google Chrome",
     {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
      "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
      "%LocalAppData%\\Google\\Chrome\\Application\\chrome.exe"}},
    {"Firefox",
     {"C:\\Program Files\\Mozilla Firefox\\firefox.exe",
      "C:\\Program Files (x86)\\Mozilla Firefox\\firefox.exe", ""}},
    {"Microsoft Edge",
     {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe", ""}},
}};

// Runs one probe; a probe that throws counts as finding nothing.
template <class Probe> auto quietly(Probe&& probe) noexcept -> decltype(probe()) {
    // A probe may throw only types derived from std::exception; anything else would run into the
    // noexcept and end the program.
    try {
        return probe();
    } catch (const std::exception&) {
        // The empty value of the probe's own result type: false, an absent optional, an empty
        // string or an empty list.
        return {};
    }
}

// Exact, case-sensitive match; the first entry with the label wins. The returned view points at
// the table's text, so the table has to outlive it, as the constexpr tables do.
template <class Table>
std::optional<std::string_view> find_entry(const Table& table, std::string_view label) {
    for (const auto& [entry_label, value] : table) {
        if (entry_label == label) {
            return value;
        }
    }
    return std::nullopt;
}

// The pointer leads into the constant table and stays valid for the whole run. A label from
// another platform, such as "Safari", gives null.
const LinuxBrowserCommands* find_linux_commands(std::string_view label) {
    for (const LinuxBrowserCommands& entry : _LINUX_BINARY_NAMES) {
        if (entry.label == label) {
            return &entry;
        }
    }
    return nullptr;
}

// The browser's fixed install locations, built at each call so that the environment is read
// anew. With LocalAppData unset its reference stays as it is and names no file.
std::vector<std::string> fallback_paths(std::string_view label, const Host& host) {
    const std::optional<std::string> local_app_data = host.env("LocalAppData");
    std::vector<std::string> paths;
    for (const FixedLocations& entry : FIXED_LOCATION_TEMPLATES) {
        if (entry.label != label) {
            continue;
        }
        for (std::string_view location : entry.paths) {
            if (location.empty()) {
                break;
            }
            std::string path(location);
            // With LocalAppData set to D:\Local, the Chrome template becomes
            // D:\Local\Google\Chrome\Application\chrome.exe.
            if (local_app_data && path.starts_with(LOCAL_APP_DATA_REFERENCE)) {
                path.replace(0, LOCAL_APP_DATA_REFERENCE.size(), *local_app_data);
            }
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

// Each folder has its own quietly, so a failure on /Applications still lets the one in the home
// folder be checked. home_dir() is called inside the second probe, so its failure is covered too.
bool is_installed_on_macos(std::string_view app_name, const Host& host) {
    const std::string bundle = std::string(app_name) + ".app";
    return quietly([&] {
               return host.is_directory(std::filesystem::path("/Applications") / bundle);
           }) ||
           quietly([&] { return host.is_directory(host.home_dir() / "Applications" / bundle); });
}

bool is_installed_on_linux(const LinuxBrowserCommands& entry, const Host& host) {
    for (std::string_view command : entry.commands) {
        if (command.empty()) {
            break;
        }
        // A failed lookup counts as a miss for this name alone, and the loop goes on to the next
        // one.
        if (quietly([&] { return host.find_executable(std::string(command)); })) {
            return true;
        }
    }
    return false;
}

// Starts `program` with `args`; false when the system refused to create the process.
bool try_start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const Host& host) {
    try {
        host.start_program(program, args);
        return true;
    } catch (const ProcessStartError&) {
        // Any other exception passes through to the caller of open_url.
        return false;
    }
}

// Tries the browser the user chose; false sends the launch on to the fall-backs.
bool start_chosen_browser(const std::string& url, std::string_view label, const std::string& system,
                          const Host& host) {
    if (system == "Darwin") {
        const std::optional<std::string_view> app_name = find_entry(_MACOS_APP_NAMES, label);
        return app_name && try_start(MACOS_OPEN_COMMAND, {"-a", std::string(*app_name), url}, host);
    }
    if (system == "Windows") {
        const std::optional<std::string> path = _windows_browser_path(label, host);
        return path && try_start(utf8_path(*path), {url}, host);
    }
    if (system == "Linux") {
        const LinuxBrowserCommands* entry = find_linux_commands(label);
        if (entry == nullptr) {
            return false;
        }
        // A command that is found but refused does not end the search: after google-chrome,
        // google-chrome-stable still gets its turn. The lookup is not wrapped in quietly, so its
        // exceptions reach the caller.
        for (std::string_view command : entry->commands) {
            if (command.empty()) {
                break;
            }
            const std::optional<std::filesystem::path> found =
                host.find_executable(std::string(command));
            if (found && try_start(*found, {url}, host)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::vector<std::string> BROWSER_CHOICES(const Host& host) {
    std::vector<std::string> choices{SYSTEM_DEFAULT_BROWSER};
    const std::string system = host.system_name();
    if (system == "Linux") {
        for (const LinuxBrowserCommands& entry : _LINUX_BINARY_NAMES) {
            choices.emplace_back(entry.label);
        }
    } else if (system == "Darwin") {
        for (const auto& [label, app_name] : _MACOS_APP_NAMES) {
            choices.emplace_back(label);
        }
    } else {
        // Any system other than Linux and macOS gets the Windows labels here, whereas
        // detect_installed_browsers reports just "System Default" for an unknown one.
        for (const auto& [label, exe_name] : _WINDOWS_EXE_NAMES) {
            choices.emplace_back(label);
        }
    }
    return choices;
}

std::vector<std::string> detect_installed_browsers(const Host& host) {
    std::vector<std::string> installed{SYSTEM_DEFAULT_BROWSER};
    // If the name cannot be read it is empty, matches no branch below, and the list stays at
    // "System Default".
    const std::string system = quietly([&] { return host.system_name(); });
    if (system == "Darwin") {
        for (const auto& [label, app_name] : _MACOS_APP_NAMES) {
            if (is_installed_on_macos(app_name, host)) {
                installed.emplace_back(label);
            }
        }
    } else if (system == "Windows") {
        for (const auto& [label, exe_name] : _WINDOWS_EXE_NAMES) {
            if (_windows_browser_path(label, host)) {
                installed.emplace_back(label);
            }
        }
    } else if (system == "Linux") {
        for (const LinuxBrowserCommands& entry : _LINUX_BINARY_NAMES) {
            if (is_installed_on_linux(entry, host)) {
                installed.emplace_back(entry.label);
            }
        }
    }
    return installed;
}

// Searches App Paths, then the fixed folders, then the search path, and returns the first hit.
std::optional<std::string> _windows_browser_path(std::string_view label, const Host& host) {
    const std::optional<std::string_view> exe_name = find_entry(_WINDOWS_EXE_NAMES, label);
    if (!exe_name || quietly([&] { return host.system_name(); }) != "Windows") {
        return std::nullopt;
    }

    // The value is used verbatim: no quotes removed, no references expanded.
    const std::string key = std::string(APP_PATHS_KEY) + std::string(*exe_name);
    // The order decides which installation wins: the user's own registration comes before the
    // machine-wide ones, and the 64-bit view before the 32-bit one.
    const std::pair<RegistryHive, RegistryView> app_paths_places[]{
        {RegistryHive::CurrentUser, RegistryView::Default},
        {RegistryHive::LocalMachine, RegistryView::Bits64},
        {RegistryHive::LocalMachine, RegistryView::Bits32},
    };
    for (const auto& place : app_paths_places) {
        const std::optional<std::string> value =
            quietly([&] { return host.registry_read(place.first, place.second, key, ""); });
        // An entry left behind by a removed browser names no existing file, so the search moves on
        // instead of returning a dead path. The conversion to a path sits inside the probe, so
        // text it rejects by throwing is skipped as well.
        if (value && !value->empty() && quietly([&] { return host.is_file(utf8_path(*value)); })) {
            return value;
        }
    }

    // quietly returns the list by value, and the loop keeps that temporary alive. If building the
    // list fails, it is empty and the search path comes next.
    for (const std::string& path : quietly([&] { return fallback_paths(label, host); })) {
        if (quietly([&] { return host.is_file(utf8_path(path)); })) {
            return path;
        }
    }

    const std::optional<std::filesystem::path> found =
        quietly([&] { return host.find_executable(std::string(*exe_name)); });
    if (!found) {
        return std::nullopt;
    }
    return utf8_text(*found);
}

void open_url(const std::string& url, std::string_view browser_choice, const Host& host) {
    const std::string system = host.system_name();
    // A label unknown to this platform makes start_chosen_browser return false, so it takes the
    // same route as "System Default".
    if (!browser_choice.empty() && browser_choice != SYSTEM_DEFAULT_BROWSER &&
        start_chosen_browser(url, browser_choice, system, host)) {
        return;
    }
    if (system == "Linux") {
        const std::optional<std::filesystem::path> xdg_open = host.find_executable("xdg-open");
        if (xdg_open && try_start(*xdg_open, {url}, host)) {
            return;
        }
    }
    // Last resort on every platform; nothing here catches its failure, so the caller sees it.
    host.open_in_default_browser(url);
}

} // namespace restarter_core
