/*
 * Turns the command line into an Options value and supplies the help text, the loopback test and
 * the printed origin. parse_options() walks the arguments once from left to right, so a repeated
 * option replaces the earlier value, except --user, which accumulates. Rules that involve the
 * final host or a pair of options are checked after the walk. --help skips those last checks, but
 * an unknown option or a malformed value still throws UsageError during the walk.
 */
#include "options.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <limits>

namespace dev_service {

namespace {

long long parse_whole_number(const std::string& option, const std::string& text, long long max) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars() accepts no leading space or plus sign and reports overflow through `ec`. It
    // stops quietly at the first character that does not fit, so "80x" is caught only by comparing
    // `ptr` with `end`.
    if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > max) {
        throw UsageError(option + " expects a whole number from 0 to " + std::to_string(max) +
                         ", got \"" + text + "\"");
    }
    return value;
}

UserSeed parse_user_seed(const std::string& text) {
    // The state never holds "=", so the last one separates it from the name.
    const auto separator = text.rfind('=');
    // "a=b=active" gives the name "a=b", while "=active" is refused because the name would be
    // empty.
    if (separator == std::string::npos || separator == 0) {
        throw UsageError("--user expects NAME=STATE, got \"" + text + "\"");
    }
    const auto mode = parse_user_mode(std::string_view(text).substr(separator + 1));
    if (!mode) {
        throw UsageError("--user state must be active, stalled or auto, got \"" + text + "\"");
    }
    return UserSeed{text.substr(0, separator), *mode};
}

} // namespace

Options parse_options(std::span<const std::string> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> attached; // the value of "--option=value"
        // Only the first "=" splits, so "--user=x=stalled" leaves "x=stalled" as the value.
        if (const auto eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
            attached = option.substr(eq + 1);
            option.resize(eq);
        }
        // Call this at most once per option: in the separate form it moves `i` past the value. The
        // next argument is taken as it stands, even when it begins with "--".
        const auto value = [&]() -> std::string {
            if (attached) {
                return *attached;
            }
            if (i + 1 >= args.size()) {
                throw UsageError(option + " needs a value");
            }
            return args[++i];
        };

        if (option == "--help" || option == "-h") {
            options.show_help = true;
        } else if (option == "--host") {
            options.host = value();
        } else if (option == "--port") {
            options.port = static_cast<int>(parse_whole_number(option, value(), 65535));
        } else if (option == "--cert") {
            options.cert_file = value();
        } else if (option == "--key") {
            options.key_file = value();
        } else if (option == "--user") {
            options.users.push_back(parse_user_seed(value()));
        } else if (option == "--stall-after") {
            options.stall_after = std::chrono::seconds(
                parse_whole_number(option, value(), std::numeric_limits<int>::max()));
        } else if (option == "--manifest") {
            options.manifest_text = value();
        } else if (option == "--manifest-file") {
            options.manifest_file = value();
        } else if (option == "--downloads") {
            options.downloads_dir = value();
        } else if (option == "--request-log") {
            options.request_log_file = value();
        } else {
            // No value was taken on this path, so args[i] is still the whole argument, including
            // any "=value" part.
            throw UsageError("unknown option \"" + args[i] + "\"");
        }
    }
    if (options.show_help) {
        return options;
    }

    if (!is_loopback_address(options.host)) {
        throw UsageError("--host must be a loopback address such as 127.0.0.1 or ::1, got \"" +
                         options.host + "\"");
    }
    // uses_tls() looks at the certificate alone, so this check is what guarantees that a key comes
    // with it.
    if (options.cert_file.has_value() != options.key_file.has_value()) {
        throw UsageError("--cert and --key go together");
    }
    if (options.manifest_text && options.manifest_file) {
        throw UsageError("give either --manifest or --manifest-file, not both");
    }
    return options;
}

std::string usage_text() {
    return R"(Usage: brenvik-dev-service [options]

A stand-in for the Brenvik web service on loopback, for tests and demos.

Options:
  --host ADDR             loopback address to listen on (default 127.0.0.1; ::1 works too)
  --port N                port (default 0: pick a free one)
  --cert FILE --key FILE  serve HTTPS with this certificate and key (HTTP otherwise)
  --user NAME=STATE       a known member; STATE is active, stalled or auto (repeatable)
  --stall-after SECONDS   an auto member is stalled after this long without activity
                          (default 60)
  --manifest JSON         text served at /api/restarter-version.php
  --manifest-file FILE    the same, read from FILE at each request
  --downloads DIR         files served under /downloads/
  --request-log FILE      append "METHOD<TAB>TARGET<TAB>USER-AGENT" per request
  --help                  show this text

Once listening it prints "listening on ORIGIN" on standard output.
SIGTERM or SIGINT stops it.
)";
}

bool is_loopback_address(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        // A mapped address holds its IPv4 octets in bytes 12 to 15, so byte 12 is the first octet.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string origin_for(const Options& options, int port) {
    // In a literal address a colon can only mean IPv6; the brackets keep its colons apart from the
    // one before the port.
    const bool ipv6 = options.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + options.host + "]" : options.host;
    return std::string(options.uses_tls() ? "https" : "http") + "://" + host + ":" +
           std::to_string(port);
}

} // namespace dev_service
