// The companion browser extension that ships in the resource directory: finding it, copying it
// into two ready-to-load folders (one for the Chromium family, one for Firefox) under the
// application home folder, and naming each browser's folder and internal extensions page.
#pragma once

#include "platform/host.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace restarter_core {

// The folder in the resource directory that holds the unpacked extension.
inline constexpr const char* EXTENSION_SOURCE_FOLDER_NAME = "browser-extension";
// The manifests at the top of that folder: the Chromium family's, and Firefox's when present.
inline constexpr const char* EXTENSION_MANIFEST = "manifest.json";
inline constexpr const char* EXTENSION_FIREFOX_MANIFEST = "manifest.firefox.json";
// What the Chromium manifest is called inside the Firefox copy.
inline constexpr const char* EXTENSION_CHROME_MANIFEST = "manifest.chrome.json";

// Keys of the install paths map, and the names of the two copies' folders.
inline constexpr const char* EXTENSION_CHROME_KEY = "chrome";
inline constexpr const char* EXTENSION_FIREFOX_KEY = "firefox";

// The browser labels the extension setup is offered for.
inline constexpr std::array<std::string_view, 4> EXTENSION_SUPPORTED_BROWSERS{
    "Google Chrome", "Microsoft Edge", "Chromium", "Firefox"};

// Browser label -> that browser's internal extensions page.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> _EXTENSIONS_PAGE_URLS{
    {
        {"Google Chrome", "chrome://extensions/"},
        {"Microsoft Edge", "edge://extensions/"},
        {"Chromium", "chrome://extensions/"},
        {"Firefox", "about:debugging#/runtime/this-firefox"},
    }};

// The result of an installation: "chrome" and "firefox" to the absolute path of each copy.
using ExtensionInstallPaths = std::map<std::string, std::filesystem::path>;

bool is_extension_supported_browser(std::string_view browser_choice);

// The resource directory: the bundle's resource folder in a packaged run, the source tree's
// resources/ folder in a development run.
std::filesystem::path _script_dir(const Host& host = real_host());

// ~/.brenvik-restarter/extension, from the host's home folder.
std::filesystem::path EXTENSION_INSTALL_DIR(const Host& host = real_host());

// The shipped extension folder when it exists as a folder, otherwise absent. Looked up afresh
// on every call.
std::optional<std::filesystem::path> bundled_extension_source_dir(const Host& host = real_host());

// Rebuilds both copies from the shipped folder and returns their paths; absent (and nothing on
// disk touched) when there is no shipped folder. Inside EXTENSION_INSTALL_DIR only "chrome" and
// "firefox" are touched. A file-system failure propagates as std::filesystem::filesystem_error
// and leaves what was done so far on disk; the next call starts over.
std::optional<ExtensionInstallPaths> install_extension_files(const Host& host = real_host());

// The copy to load in `browser_choice`: the "firefox" entry for Firefox, the "chrome" entry
// for the Chromium family; absent for an absent or empty map and for unsupported labels.
std::optional<std::filesystem::path>
extension_dir_for_browser(const std::optional<ExtensionInstallPaths>& install_paths,
                          std::string_view browser_choice);

// The browser's internal extensions page, or absent for a label without one.
std::optional<std::string> extensions_page_url(std::string_view browser_choice);

} // namespace restarter_core
