// The proxy that a libcurl request uses where the operating system keeps proxy settings of its
// own that libcurl does not read (macOS: System Settings, Network, Proxies). Reading the
// settings is the platform's part (system_proxy_macos.cpp); turning them into libcurl's options
// for one request is plain code, the same on every platform, so that it is tested everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restarter_core {

// What the system's proxy settings say, as the system hands them over.
struct SystemProxySettings {
    // The proxy for https addresses (the "Secure Web Proxy"); spoken to in plain HTTP.
    bool https_enabled = false;
    std::string https_host;
    std::optional<int> https_port;
    // The proxy for http addresses (the "Web Proxy").
    bool http_enabled = false;
    std::string http_host;
    std::optional<int> http_port;
    // Hosts and domains reached directly: "*.local", "169.254/16", "localhost", ".example.com".
    std::vector<std::string> exceptions;
    // Host names without a dot ("intranet") are reached directly.
    bool exclude_simple_hostnames = false;
    // An automatic configuration (PAC) file.
    bool pac_enabled = false;
    std::string pac_url;
};

// libcurl's proxy variables as the process's environment sets them; a variable that is set,
// even to "", is the user's explicit choice. libcurl reads http_proxy only in lower case, the
// others in lower case first and then in upper case (proxy_environment does the same).
struct ProxyEnvironment {
    std::optional<std::string> http_proxy;
    std::optional<std::string> https_proxy;
    std::optional<std::string> all_proxy;
    std::optional<std::string> no_proxy;
};

// What one request sets on its libcurl handle.
struct RequestProxy {
    // CURLOPT_PROXY: "http://host:port", or "" to connect directly.
    std::string proxy;
    // CURLOPT_NOPROXY: the hosts, domains and IP ranges reached directly, comma-separated.
    std::string no_proxy;
};

// The system's settings, or nothing where the platform has none that libcurl would miss
// (everywhere but macOS) or could not read them.
std::optional<SystemProxySettings> read_system_proxy_settings();

// This process's proxy variables.
ProxyEnvironment proxy_environment();

// What a request to `url` sets on its handle to follow the system's settings. Nothing when the
// environment names a proxy for the request's scheme: libcurl then follows the environment as
// it always does. The environment's no_proxy, when set, replaces the system's exceptions.
std::optional<RequestProxy> proxy_for_request(const SystemProxySettings& settings,
                                              std::string_view url,
                                              const ProxyEnvironment& environment);

// The system's exceptions in libcurl's NOPROXY syntax; entries libcurl cannot express are left
// out.
std::string curl_no_proxy_list(const std::vector<std::string>& exceptions);

} // namespace restarter_core
