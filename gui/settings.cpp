#include "settings.hpp"

#include "json_text.hpp"
#include "service.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    if (pos + length > text.size()) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return REPLACEMENT_CHARACTER;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    static constexpr char32_t SMALLEST_OF_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < SMALLEST_OF_LENGTH[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    pos += length;
    return cp;
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

void append_hex_escape(std::string& out, unsigned unit) {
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
            append_hex_escape(out, static_cast<unsigned>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            append_hex_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_hex_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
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

// Writes `bytes` to the new file `path` and forces them to the disk before returning. On POSIX
// systems the file gets the permission bits `kept` when given (never wider than them while
// it fills), else the process's defaults; Windows keeps its inherited access rules.
void write_durably(const fs::path& path, const std::string& bytes,
                   [[maybe_unused]] std::optional<fs::perms> kept) {
#ifdef _WIN32
    FILE* file = _wfopen(path.c_str(), L"wbc"); // "c": fflush commits to disk
    if (file == nullptr) {
        throw Error(std::strerror(errno));
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                         std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
    const int saved_errno = errno;
    if (std::fclose(file) != 0 || !written) {
        throw Error(std::strerror(written ? errno : saved_errno));
    }
#else
    const auto mode = static_cast<mode_t>(kept ? kept.value() & fs::perms::mask : fs::perms(0666));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw Error(std::strerror(errno));
    }
    // open() narrows the mode by the umask; a kept mode must come out exactly as it was.
    if (kept && ::fchmod(fd, mode) != 0) {
        const int saved_errno = errno;
        ::close(fd);
        throw Error(std::strerror(saved_errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int saved_errno = n < 0 ? errno : ENOSPC;
            ::close(fd);
            throw Error(std::strerror(saved_errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int saved_errno = errno;
        ::close(fd);
        throw Error(std::strerror(saved_errno));
    }
    if (::close(fd) != 0) {
        throw Error(std::strerror(errno));
    }
#endif
}

// This process's number, which names its temporary files.
long long current_process_id() {
#ifdef _WIN32
    return static_cast<long long>(_getpid());
#else
    return static_cast<long long>(::getpid());
#endif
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
    // Beside the target, so that the rename stays on one file system; named after this process,
    // so that what another one left behind when it was killed can be told apart and removed.
    const std::string temporary_prefix = target.filename().string() + ".tmp-";
    const std::string own_prefix = temporary_prefix + std::to_string(current_process_id()) + "-";
    const fs::path temporary = target.parent_path() / (own_prefix + std::to_string(counter++));
    remove_leftovers(target.parent_path(), temporary_prefix, own_prefix);
    try {
        write_durably(temporary, format_config(config, host.system_name() == "Windows"), kept);
    } catch (const Error& failure) {
        fs::remove(temporary, error);
        throw Error("Could not write " + path.string() + ": " + failure.what());
    }
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw Error("Could not write " + path.string() + ": " + describe(error));
    }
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
