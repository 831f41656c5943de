// Property: an argument vector written as the login desktop entry comes back unchanged from
// the entry's Exec line, read by the small reader below that follows the Desktop Entry rules;
// or it is refused with our Error, and only when the format cannot carry it (no elements, a
// NUL byte, text that is not UTF-8).

#include "autostart.hpp"
#include "fuzz_check.hpp"
#include "platform/host.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Written apart from core's decode_utf8 on purpose, and the other way round (decode first, then
// judge the value): this reader is the independent oracle that the writer's refusals are
// compared with, so a fault in the shared check cannot hide by agreeing with itself.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A key file's string value: \s \n \t \r \\ are its escapes, anything else after a backslash
// is not a valid value.
std::optional<std::string> unescape_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The Exec rules: arguments separated by spaces; an argument with a reserved character is in
// double quotes, where '"', '`', '$' and '\' take a backslash; "%%" is a literal '%', and any
// other '%' starts a field code, which the entry never uses.
std::optional<std::vector<std::string>> split_exec(std::string_view line) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (line[i] == '"') {
            ++i;
            while (true) {
                if (i == line.size()) {
                    return std::nullopt; // unterminated
                }
                const char c = line[i++];
                if (c == '"') {
                    break;
                }
                if (c == '\\') {
                    if (i == line.size() ||
                        std::string_view("\"`$\\").find(line[i]) == std::string_view::npos) {
                        return std::nullopt;
                    }
                    arg += line[i++];
                } else if (c == '%') {
                    if (i == line.size() || line[i] != '%') {
                        return std::nullopt;
                    }
                    arg += line[i++];
                } else {
                    arg += c;
                }
            }
            if (i < line.size() && line[i] != ' ') {
                return std::nullopt; // a quoted argument ends at a space
            }
        } else {
            while (i < line.size() && line[i] != ' ') {
                const char c = line[i++];
                if (reserved.find(c) != std::string_view::npos) {
                    return std::nullopt;
                }
                if (c == '%') {
                    if (i == line.size() || line[i] != '%') {
                        return std::nullopt;
                    }
                    ++i;
                }
                arg += c;
            }
        }
        args.push_back(arg);
    }
    return args;
}

// The Exec value of the entry's [Desktop Entry] group, unescaped; absent for an entry that a
// reader would not accept.
std::optional<std::string> exec_value(std::string_view entry) {
    if (!is_utf8(entry)) {
        return std::nullopt;
    }
    std::optional<std::string> exec;
    std::size_t start = 0;
    while (start < entry.size()) {
        std::size_t end = entry.find('\n', start);
        if (end == std::string_view::npos) {
            end = entry.size();
        }
        const std::string_view line = entry.substr(start, end - start);
        if (line.find('\r') != std::string_view::npos ||
            line.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        if (line.starts_with("Exec=")) {
            if (exec) {
                return std::nullopt; // a key twice
            }
            exec = unescape_value(line.substr(5));
            if (!exec) {
                return std::nullopt;
            }
        }
        start = end + 1;
    }
    return exec;
}

bool carriable(const std::vector<std::string>& args) {
    if (args.empty()) {
        return false;
    }
    for (const std::string& arg : args) {
        if (arg.find('\0') != std::string::npos || !is_utf8(arg)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> args(input.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (std::string& arg : args) {
        arg = input.ConsumeRandomLengthString(48);
    }

    std::string entry;
    try {
        entry = restarter_core::_linux_desktop_entry(args);
    } catch (const restarter_core::Error& error) {
        FUZZ_CHECK(!carriable(args));
        FUZZ_CHECK(*error.what() != '\0');
        return 0;
    }
    FUZZ_CHECK(carriable(args));
    const std::optional<std::string> exec = exec_value(entry);
    FUZZ_CHECK(exec.has_value());
    const auto read_back = split_exec(*exec);
    FUZZ_CHECK(read_back.has_value());
    FUZZ_CHECK(*read_back == args);
    return 0;
}
