// The settings record, its file ~/.brenvik-restarter/config.json, and reading the form back.
#pragma once

#include "platform/host.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace restarter_gui {

// Seven keys in a fixed order, plus any extra keys a loaded file carried, in file order.
using Settings = nlohmann::ordered_json;

// The seven keys, each named once: a misspelt name fails to compile, where a misspelt string
// would quietly read or write a key of its own.
inline constexpr const char* CONFIG_KEY_USERNAME = "username";
inline constexpr const char* CONFIG_KEY_BROWSER = "browser";
inline constexpr const char* CONFIG_KEY_INTERVAL = "interval";
inline constexpr const char* CONFIG_KEY_COOLDOWN = "cooldown";
inline constexpr const char* CONFIG_KEY_BASE_URL = "base_url";
inline constexpr const char* CONFIG_KEY_AUTOSTART = "autostart";
inline constexpr const char* CONFIG_KEY_EXTENSION_PROMPTED = "extension_prompted";

// A fresh copy of the defaults, in the order the file is written.
Settings DEFAULT_CONFIG();

inline constexpr const char* CONFIG_DIR_NAME = ".brenvik-restarter";
inline constexpr const char* CONFIG_FILE_NAME = "config.json";

std::filesystem::path CONFIG_DIR(const restarter_core::Host& host = restarter_core::real_host());
std::filesystem::path CONFIG_PATH(const restarter_core::Host& host = restarter_core::real_host());

// The record a settings file's bytes give: the defaults, with every key of the file's object
// taking its value in place or following in file order; just the defaults when the text is not
// UTF-8 JSON or not an object.
Settings settings_from_text(std::string_view text);

// The saved record (settings_from_text of the file), or the defaults when the file is missing
// or unreadable. Never writes the file.
Settings load_config(const restarter_core::Host& host = restarter_core::real_host());

// Replaces the settings file with `config`, atomically: the old content stays intact until
// the new one is completely on disk. A file that is a symbolic link is written through: the
// file it leads to is replaced (or created) and the link stays. On POSIX systems a replaced
// file keeps its permission bits. Temporary files that killed saves of other processes left
// beside the file are removed. Throws restarter_core::Error.
void save_config(const Settings& config,
                 const restarter_core::Host& host = restarter_core::real_host());

// What the names of this run's temporary files beside the settings file carry after
// "config.json.tmp-": the process number and a random part drawn once per run, so that a file
// a killed process left is told from this run's own even when the system has given this
// process the dead one's number again (Windows does so soon).
const std::string& own_temporary_tag();

// The file's exact bytes: two-space indentation, pure ASCII (\u escapes, lower-case hex),
// CR LF line ends when `crlf`, no line break after the closing brace.
std::string format_config(const Settings& config, bool crlf);

// A decimal whole number with an optional sign and white space around it, or absent. One
// beyond the range of long long gives the nearest end of that range.
std::optional<long long> parse_whole_number(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string trim_unicode_whitespace(std::string_view text);

// What the form read back: the entries' texts and the check box.
struct FormValues {
    std::string username;
    std::string browser;
    std::string interval;
    std::string cooldown;
    bool autostart = false;
};

// The record START runs with: the seven keys from the form and the held record, with the
// interval at least 5 (30 when it does not read) and the cooldown at least 0 (90).
Settings read_back_settings(const FormValues& form, const Settings& held);

} // namespace restarter_gui
