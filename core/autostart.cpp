#include "autostart.hpp"

#include "platform/utf8_path.hpp"

#include "run_mode.hpp"
#include "service.hpp"
#include "utf8.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

constexpr const char* LAUNCHCTL = "launchctl";

// Apple's published document type of XML property lists, version 1.0.
constexpr std::string_view PLIST_DOCTYPE = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";

// An Exec argument holding one of these must be quoted for the launcher to read it as one
// argument and run it literally: the Desktop Entry format's reserved characters, and '%',
// which would otherwise start a field code.
constexpr std::string_view EXEC_NEEDS_QUOTES = " \t\n\"'\\><~|&;$*?#()`%";
// Inside a quoted Exec argument these take a backslash.
constexpr std::string_view EXEC_ESCAPED_IN_QUOTES = "\"`$\\";

// Windows: each element in double quotes, joined by single spaces.
std::string windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& element : args) {
        if (!line.empty()) {
            line += ' ';
        }
        line += '"' + element + '"';
    }
    return line;
}

std::string xml_character_data(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string launch_agent_text(const std::vector<std::string>& args) {
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += PLIST_DOCTYPE;
    text += "\n<plist version=\"1.0\">\n";
    text += "<dict>\n";
    text += "    <key>Label</key>\n";
    text += "    <string>" + std::string(AUTOSTART_LABEL) + "</string>\n";
    text += "    <key>ProgramArguments</key>\n";
    text += "    <array>\n";
    for (const std::string& element : args) {
        text += "        <string>" + xml_character_data(element) + "</string>\n";
    }
    text += "    </array>\n";
    text += "    <key>RunAtLoad</key>\n";
    text += "    <true/>\n";
    text += "</dict>\n";
    text += "</plist>\n";
    return text;
}

// `text` for a message: bytes outside printable ASCII as \xHH.
std::string printable(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += hex_digits[byte >> 4];
            shown += hex_digits[byte & 0x0F];
        }
    }
    return shown;
}

// One element of the Exec command line. Plain elements stay bare; the others are quoted, with
// '"', '`', '$' and '\' escaped inside the quotes and '%' doubled, so that the launcher hands
// the program exactly this text.
std::string exec_argument(const std::string& element) {
    // An empty element is quoted too: bare, it would vanish between two spaces.
    if (!element.empty() && element.find_first_of(EXEC_NEEDS_QUOTES) == std::string::npos) {
        return element;
    }
    std::string quoted = "\"";
    for (const char c : element) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (EXEC_ESCAPED_IN_QUOTES.find(c) != std::string_view::npos) {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A desktop entry's string value: the key file's own escapes come on top of the Exec quoting,
// so a backslash of the command line is written twice and control characters as escapes.
std::string desktop_string_value(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw Error("Could not create " + utf8_text(folder) + ": " + error.message());
    }
}

// Writes `text` as the whole content of `path`, replacing an earlier file.
void write_text_file(const fs::path& path, const std::string& text) {
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (file == nullptr) {
        throw Error("Could not write " + utf8_text(path) + ": " +
                    std::generic_category().message(errno));
    }
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw Error("Could not write " + utf8_text(path) + ": " +
                    std::generic_category().message(written ? errno : write_error));
    }
}

void remove_file_if_present(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        throw Error("Could not remove " + utf8_text(path) + ": " + error.message());
    }
}

// Runs launchctl to its end; its output and exit status do not matter, a failure to start it
// does.
void run_launchctl(std::vector<std::string> args, const Host& host) {
    args.insert(args.begin(), LAUNCHCTL);
    host.run_command(args);
}

} // namespace

std::string _linux_desktop_entry(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw Error("The login entry needs a command to start, and none was given.");
    }
    std::string command_line;
    for (const std::string& element : args) {
        // A desktop entry is UTF-8 text, and no escape carries a NUL byte.
        if (element.find('\0') != std::string::npos || !is_valid_utf8(element)) {
            throw Error("The login entry can't start \"" + printable(element) +
                        "\": a desktop entry holds only UTF-8 text without NUL bytes.");
        }
        if (&element != &args.front()) {
            command_line += ' ';
        }
        command_line += exec_argument(element);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Brenvik Restarter\n"
           "Comment=Automatically restart your Brenvik surf session at login\n"
           "Exec=" +
           desktop_string_value(command_line) +
           "\n"
           "Terminal=false\n"
           "Hidden=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::vector<std::string> _startup_command_args(const Host& host) {
    return {utf8_text(current_run_mode(host).executable)};
}

bool is_autostart_enabled(const Host& host) {
    try {
        const std::string system = host.system_name();
        if (system == "Windows") {
            // Any value of that name counts, whatever its type or content.
            return host.registry_value_exists(RegistryHive::CurrentUser, RegistryView::Default,
                                              WINDOWS_RUN_KEY, APP_NAME);
        }
        if (system == "Darwin") {
            return host.is_file(_macos_launch_agent_path(host));
        }
        if (system == "Linux") {
            return host.is_file(_linux_autostart_path(host));
        }
    } catch (const std::exception&) {
        // Whatever cannot be looked at counts as not registered.
    }
    return false;
}

void set_autostart(bool enabled, const Host& host) {
    const std::string system = host.system_name();
    if (system == "Windows") {
        _set_windows_autostart(enabled, host);
    } else if (system == "Darwin") {
        _set_macos_autostart(enabled, host);
    } else if (system == "Linux") {
        _set_linux_autostart(enabled, host);
    }
}

void _set_windows_autostart(bool enabled, const Host& host) {
    if (enabled) {
        host.registry_set_string(WINDOWS_RUN_KEY, APP_NAME,
                                 windows_command_line(_startup_command_args(host)));
    } else {
        host.registry_delete_value(WINDOWS_RUN_KEY, APP_NAME);
    }
}

void _set_macos_autostart(bool enabled, const Host& host) {
    const std::string domain = "gui/" + std::to_string(host.user_id());
    // Unload any earlier agent first, loaded or not, so that a change takes effect at once.
    run_launchctl({"bootout", domain + "/" + AUTOSTART_LABEL}, host);

    const fs::path agent = _macos_launch_agent_path(host);
    if (!enabled) {
        remove_file_if_present(agent);
        return;
    }
    const std::string text = launch_agent_text(_startup_command_args(host));
    create_folder(agent.parent_path());
    write_text_file(agent, text);
    run_launchctl({"bootstrap", domain, utf8_text(agent)}, host);
}

void _set_linux_autostart(bool enabled, const Host& host) {
    const fs::path entry = _linux_autostart_path(host);
    if (!enabled) {
        remove_file_if_present(entry);
        return;
    }
    const std::string text = _linux_desktop_entry(_startup_command_args(host));
    create_folder(entry.parent_path());
    write_text_file(entry, text);
}

fs::path _macos_launch_agent_path(const Host& host) {
    return host.home_dir() / "Library" / "LaunchAgents" / (std::string(AUTOSTART_LABEL) + ".plist");
}

fs::path _linux_autostart_path(const Host& host) {
    const std::optional<std::string> configured = host.env("XDG_CONFIG_HOME");
    const fs::path config_home =
        configured && !configured->empty() ? utf8_path(*configured) : host.home_dir() / ".config";
    return config_home / "autostart" / (std::string(AUTOSTART_LABEL) + ".desktop");
}

} // namespace restarter_core
