#include "settings.hpp"

#include "json_text.hpp"
#include "platform/durable_file.hpp"
#include "service.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>

namespace restarter_gui {

namespace fs = std::filesystem;
using restarter_core::Error;
using restarter_core::Host;

Settings DEFAULT_CONFIG() {
    Settings config = Settings::object();
    config[CONFIG_KEY_USERNAME] = "";
    config[CONFIG_KEY_BROWSER] = "System Default";
    config[CONFIG_KEY_INTERVAL] = 30;
    config[CONFIG_KEY_COOLDOWN] = 90;
    config[CONFIG_KEY_BASE_URL] = restarter_core::DEFAULT_BASE_URL;
    config[CONFIG_KEY_AUTOSTART] = false;
    config[CONFIG_KEY_EXTENSION_PROMPTED] = false;
    return config;
}

fs::path CONFIG_DIR(const Host& host) {
    return host.home_dir() / CONFIG_DIR_NAME;
}

fs::path CONFIG_PATH(const Host& host) {
    return CONFIG_DIR(host) / CONFIG_FILE_NAME;
}

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes one code point at `pos` and advances it; malformed input yields U+FFFD for one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    if (const auto cp = restarter_core::decode_utf8(text, pos)) {
        return *cp;
    }
    ++pos;
    return REPLACEMENT_CHARACTER;
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// `unit`: one UTF-16 code unit.
void append_hex_escape(std::string& out, std::uint16_t unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = next_code_point(text, pos);
        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp <= 0xFFFF) {
            append_hex_escape(out, static_cast<std::uint16_t>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            append_hex_escape(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            append_hex_escape(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    out += '"';
}

void append_value(std::string& out, const Settings& value, int depth, const char* eol) {
    const auto indent = [&](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            out += eol;
            indent(depth + 1);
            if (object) {
                append_json_string(out, it.key());
                out += ": ";
            }
            append_value(out, *it, depth + 1, eol);
        }
        out += eol;
        indent(depth);
        out += object ? '}' : ']';
    } else if (value.is_string()) {
        append_json_string(out, value.get_ref<const std::string&>());
    } else {
        out += value.dump(); // numbers, booleans and null
    }
}

// Removes the temporary files of earlier saves that never finished (the process was killed, or
// the machine went down) from `folder`: every "<prefix>*" that is not one of this process's
// own ("<own_prefix>*", in progress on another thread or already gone). Best effort: what
// cannot be removed now is tried again at the next save.
void remove_leftovers(const fs::path& folder, const std::string& prefix,
                      const std::string& own_prefix) {
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && !name.starts_with(own_prefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

std::string describe(const std::error_code& error) {
    return error.message();
}

// The file that writing `path` ends up in: `path` itself, or, when it is a symbolic link, the
// last path of its chain of links, which need not exist yet.
fs::path final_link_target(const fs::path& path) {
    constexpr int MOST_LINKS = 40; // a longer chain is taken for a loop, as the OS does
    fs::path current = path;
    for (int links = 0; links <= MOST_LINKS; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            return current;
        }
        const fs::path next = fs::read_symlink(current, error);
        if (error) {
            throw Error(describe(error));
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw Error(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

} // namespace

std::string format_config(const Settings& config, bool crlf) {
    std::string out;
    append_value(out, config, 0, crlf ? "\r\n" : "\n");
    return out;
}

Settings settings_from_text(std::string_view text) {
    Settings result = DEFAULT_CONFIG();
    Settings loaded;
    try {
        loaded = restarter_core::parse_json_document(text);
    } catch (const Error&) {
        return result;
    }
    if (!loaded.is_object()) {
        return result;
    }
    // Known keys take the file's values in place; unknown ones follow in file order.
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        result[it.key()] = *it;
    }
    return result;
}

Settings load_config(const Host& host) {
    const fs::path path = CONFIG_PATH(host);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return DEFAULT_CONFIG();
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
        return DEFAULT_CONFIG();
    }
    return settings_from_text(text.str());
}

void save_config(const Settings& config, const Host& host) {
    const fs::path dir = CONFIG_DIR(host);
    const fs::path path = CONFIG_PATH(host);
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw Error("Could not create " + dir.string() + ": " + describe(error));
    }
    // A linked settings file is written through the link: the new content replaces the file
    // the link leads to, and the link stays as it is.
    fs::path target;
    try {
        target = final_link_target(path);
    } catch (const Error& failure) {
        throw Error("Could not write " + path.string() + ": " + failure.what());
    }
    // The replacement keeps the permissions the user gave the old file.
    std::optional<fs::perms> kept;
    if (const auto old = fs::status(target, error); fs::is_regular_file(old)) {
        kept = old.permissions();
    }
    static std::atomic<unsigned> counter{0};
    // Beside the target, so that the rename stays on one file system; named after this run, so
    // that what another process left behind when it was killed can be told apart and removed.
    const std::string temporary_prefix = target.filename().string() + ".tmp-";
    const std::string own_prefix = temporary_prefix + own_temporary_tag() + "-";
    const fs::path temporary = target.parent_path() / (own_prefix + std::to_string(counter++));
    remove_leftovers(target.parent_path(), temporary_prefix, own_prefix);
    try {
        restarter_core::replace_file_durably(
            target, temporary, format_config(config, host.system_name() == "Windows"), kept);
    } catch (const Error& failure) {
        throw Error("Could not write " + path.string() + ": " + failure.what());
    }
}

const std::string& own_temporary_tag() {
    static const std::string tag = [] {
        // The clock as well as the random device: a random device that gives the same numbers
        // in every run still leaves runs of one process number apart.
        std::random_device device;
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const std::uint64_t random = (std::uint64_t{device()} << 32 | device()) ^ now;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
        return std::to_string(restarter_core::current_process_id()) + "." + hex;
    }();
    return tag;
}

std::optional<long long> parse_whole_number(std::string_view text) {
    const std::string trimmed = trim_unicode_whitespace(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const bool beyond_64_bits = ec == std::errc::result_out_of_range;
    if ((ec != std::errc() && !beyond_64_bits) || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // Digits too many for long long still make a whole number; it reads as the nearest end
    // of the range, so a floor applied afterwards still sees which side it lies on.
    constexpr auto largest = std::numeric_limits<long long>::max();
    constexpr auto smallest = std::numeric_limits<long long>::min();
    const auto largest_magnitude = static_cast<unsigned long long>(largest);
    if (negative) {
        return beyond_64_bits || magnitude > largest_magnitude ? smallest
                                                               : -static_cast<long long>(magnitude);
    }
    return beyond_64_bits || magnitude > largest_magnitude ? largest
                                                           : static_cast<long long>(magnitude);
}

std::string trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!is_unicode_white_space(next_code_point(text, pos))) {
            begin = std::min(begin, start);
            end = pos;
        }
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

Settings read_back_settings(const FormValues& form, const Settings& held) {
    const auto number_or = [](const std::string& text, long long floor, long long fallback) {
        const auto value = parse_whole_number(text);
        return value ? std::max(floor, *value) : fallback;
    };
    Settings settings = Settings::object();
    settings[CONFIG_KEY_USERNAME] = trim_unicode_whitespace(form.username);
    settings[CONFIG_KEY_BROWSER] = form.browser;
    settings[CONFIG_KEY_INTERVAL] = number_or(form.interval, 5, 30);
    settings[CONFIG_KEY_COOLDOWN] = number_or(form.cooldown, 0, 90);
    settings[CONFIG_KEY_BASE_URL] = held.contains(CONFIG_KEY_BASE_URL)
                                        ? held[CONFIG_KEY_BASE_URL]
                                        : Settings(restarter_core::DEFAULT_BASE_URL);
    settings[CONFIG_KEY_AUTOSTART] = form.autostart;
    settings[CONFIG_KEY_EXTENSION_PROMPTED] = held.contains(CONFIG_KEY_EXTENSION_PROMPTED)
                                                  ? held[CONFIG_KEY_EXTENSION_PROMPTED]
                                                  : Settings(false);
    return settings;
}

} // namespace restarter_gui
