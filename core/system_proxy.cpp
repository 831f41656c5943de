#include "system_proxy.hpp"

#include "http_rules.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace restarter_core {

namespace {

// The proxy port when the settings name none. The system's settings ask for one, so this is
// rare; the proxy is spoken to in plain HTTP, for https requests too, hence HTTP's port, where
// libcurl would otherwise pick 1080, the SOCKS port.
constexpr int DEFAULT_PROXY_PORT = 80;

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// An IPv4 exception in the forms the system accepts — "10.0.0.1", "169.254/16",
// "192.168.1.*" — as the full address and prefix length libcurl matches IP addresses against
// ("169.254.0.0/16"); nothing when `entry` is no such form. The missing parts of a shortened
// address are zero, and a trailing "*" stands for a whole part. libcurl matches such ranges
// since 7.86; an older one would take them as names and match nothing.
std::optional<std::string> ipv4_range(std::string_view entry) {
    std::string_view address = entry;
    std::optional<int> bits;
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string_view length = entry.substr(slash + 1);
        if (!is_digits(length) || length.size() > 2 || std::stoi(std::string(length)) > 32) {
            return std::nullopt;
        }
        bits = std::stoi(std::string(length));
        address = entry.substr(0, slash);
    }
    std::vector<std::string> parts;
    int wildcards = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = address.find('.', start);
        const std::string_view part = address.substr(start, dot - start);
        if (part == "*" && !bits) {
            ++wildcards;
        } else if (wildcards > 0 || !is_digits(part) || part.size() > 3 ||
                   std::stoi(std::string(part)) > 255) {
            return std::nullopt;
        } else {
            parts.emplace_back(part);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    const std::size_t written = parts.size() + std::size_t(wildcards);
    if (parts.empty() || written > 4) {
        return std::nullopt;
    }
    if (!bits && wildcards > 0) {
        bits = int(parts.size()) * 8;
    }
    if (!bits) {
        // Without a length only a whole address is an address; a shorter one is left as a name.
        return written == 4 ? std::optional<std::string>(std::string(entry)) : std::nullopt;
    }
    std::string range;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            range += '.';
        }
        range += i < parts.size() ? parts[i] : std::string("0");
    }
    return range + "/" + std::to_string(*bits);
}

// One exception as a NOPROXY entry, or "" when libcurl cannot express it.
std::string curl_no_proxy_entry(std::string_view entry) {
    entry = trimmed(entry);
    // libcurl's list is separated by commas and blanks, so an entry holding either would
    // become other entries.
    if (entry.empty() || entry.find_first_of(", \t") != std::string_view::npos) {
        return "";
    }
    if (entry == "*") {
        return "*";
    }
    if (const auto range = ipv4_range(entry)) {
        return *range;
    }
    // A prefix length on anything but an IPv4 or IPv6 address means nothing to libcurl.
    if (entry.find('/') != std::string_view::npos && entry.find(':') == std::string_view::npos) {
        return "";
    }
    // A NOPROXY name matches itself and every name below it, so "*.local" and ".local" become
    // "local" (which also takes the bare name "local", a host no one has).
    if (entry.starts_with("*.")) {
        entry.remove_prefix(2);
    } else if (entry.starts_with(".")) {
        entry.remove_prefix(1);
    }
    // Any other wildcard ("*example.com", "www.*.com") has no NOPROXY form.
    if (entry.empty() || entry.find('*') != std::string_view::npos) {
        return "";
    }
    // The rest is a name or an IPv6 address, with or without a prefix length ("fe80::/10"),
    // which libcurl takes as written.
    return std::string(entry);
}

// The host of an http(s) address: after the user information, without the port; an IPv6
// address keeps its brackets.
std::string_view url_host(std::string_view url) {
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos) {
        return {};
    }
    std::string_view authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> variable(const char* lower, const char* upper) {
    auto value = variable(lower);
    return value ? value : variable(upper);
}

} // namespace

ProxyEnvironment proxy_environment() {
    ProxyEnvironment environment;
    // Only the lower-case http_proxy: a web server hands a request's "Proxy:" header to its
    // programs as HTTP_PROXY, so libcurl ignores that name.
    environment.http_proxy = variable("http_proxy");
    environment.https_proxy = variable("https_proxy", "HTTPS_PROXY");
    environment.all_proxy = variable("all_proxy", "ALL_PROXY");
    environment.no_proxy = variable("no_proxy", "NO_PROXY");
    return environment;
}

std::string curl_no_proxy_list(const std::vector<std::string>& exceptions) {
    std::string list;
    for (const std::string& exception : exceptions) {
        const std::string entry = curl_no_proxy_entry(exception);
        if (entry == "*") {
            return "*"; // libcurl knows "every host" only as the whole list
        }
        if (!entry.empty()) {
            if (!list.empty()) {
                list += ',';
            }
            list += entry;
        }
    }
    return list;
}

std::optional<RequestProxy> proxy_for_request(const SystemProxySettings& settings,
                                              std::string_view url,
                                              const ProxyEnvironment& environment) {
    const std::string scheme = url_scheme(url);
    if (scheme != "http" && scheme != "https") {
        return std::nullopt; // libcurl refuses the request anyway
    }
    const bool https = scheme == "https";
    if ((https ? environment.https_proxy : environment.http_proxy) || environment.all_proxy) {
        return std::nullopt;
    }
    const RequestProxy direct;
    RequestProxy chosen;
    if (environment.no_proxy) {
        chosen.no_proxy = *environment.no_proxy;
    } else {
        // libcurl has no switch for names without a dot, so the rule is applied to the request's
        // own host here. A redirect to such a host keeps the proxy chosen for the first one.
        const std::string_view host = url_host(url);
        if (settings.exclude_simple_hostnames && !host.empty() && !host.starts_with("[") &&
            host.find('.') == std::string_view::npos) {
            return direct;
        }
        chosen.no_proxy = curl_no_proxy_list(settings.exceptions);
    }
    // libcurl cannot run an automatic configuration (PAC) script, so with one the request takes
    // the proxy set by hand for its scheme, if any, and otherwise goes directly. The proxy is
    // chosen by the first address's scheme; libcurl keeps it for the redirects.
    const bool enabled = https ? settings.https_enabled : settings.http_enabled;
    const std::string& host = https ? settings.https_host : settings.http_host;
    if (!enabled || host.empty()) {
        return direct;
    }
    const std::optional<int>& port = https ? settings.https_port : settings.http_port;
    const bool port_usable = port && *port > 0 && *port <= 65535;
    const bool ipv6 = host.find(':') != std::string::npos && !host.starts_with("[");
    chosen.proxy = "http://" + (ipv6 ? "[" + host + "]" : host) + ":" +
                   std::to_string(port_usable ? *port : DEFAULT_PROXY_PORT);
    return chosen;
}

} // namespace restarter_core
