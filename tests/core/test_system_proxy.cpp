// The system's proxy settings as a libcurl request takes them: which proxy a request uses, which
// hosts it reaches directly, and that libcurl itself reads the translated list as meant (a real
// request through a recording proxy on loopback, or past it).
#include "system_proxy.hpp"

#include "http.hpp"
#include "https_server.hpp"
#include "recording_proxy.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using restarter_core::curl_no_proxy_list;
using restarter_core::proxy_for_request;
using restarter_core::ProxyEnvironment;
using restarter_core::RequestProxy;
using restarter_core::SystemProxySettings;

namespace {

// The two schemes get different hosts and ports, so a request sent to the wrong scheme's proxy
// shows in the comparison. Tests copy these settings and change only the fields a case is about;
// everything not set here keeps its default.
SystemProxySettings both_proxies() {
    SystemProxySettings settings;
    settings.https_enabled = true;
    settings.https_host = "secure.proxy.example";
    settings.https_port = 8443;
    settings.http_enabled = true;
    settings.http_host = "web.proxy.example";
    settings.http_port = 3128;
    settings.exceptions = {"*.local", "169.254/16"};
    return settings;
}

// Tells the two kinds of answer apart in failure messages: no value means the choice is left to
// libcurl, while a value carries both strings, quoted so that their exact extent is visible.
std::string describe(const std::optional<RequestProxy>& proxy) {
    return proxy ? "proxy \"" + proxy->proxy + "\", no proxy for \"" + proxy->no_proxy + "\""
                 : "libcurl's own handling";
}

TEST(SystemProxy, EachRequestTakesTheProxyOfItsSchemeUnlessTheEnvironmentNamesOne) {
    const SystemProxySettings both = both_proxies();
    // Host and port stay filled in when a proxy is turned off, here and in the next copy, so only
    // the enabled flag can make the expected answer direct.
    SystemProxySettings http_only = both;
    http_only.https_enabled = false;
    SystemProxySettings disabled = both;
    disabled.https_enabled = false;
    disabled.http_enabled = false;
    // One port is absent and the other lies above 65535, the highest a port can be. Both cases
    // expect port 80, for the https proxy too.
    SystemProxySettings no_ports = both;
    no_ports.https_port.reset();
    no_ports.http_port = 70000;
    SystemProxySettings ipv6_host = both;
    ipv6_host.https_host = "fd00::8";
    SystemProxySettings empty_host = both;
    empty_host.https_host = "";
    SystemProxySettings simple_direct = both;
    simple_direct.exclude_simple_hostnames = true;
    // Built from defaults rather than from the shared settings, so there is no manual proxy to
    // fall back on. The next object has both, and there the manual proxy is expected.
    SystemProxySettings pac_only;
    pac_only.pac_enabled = true;
    pac_only.pac_url = "http://wpad.example/proxy.pac";
    SystemProxySettings pac_and_manual = both;
    pac_and_manual.pac_enabled = true;
    pac_and_manual.pac_url = "http://wpad.example/proxy.pac";

    const ProxyEnvironment none;
    ProxyEnvironment https_variable;
    https_variable.https_proxy = "http://env.proxy:1";
    ProxyEnvironment empty_https_variable;
    empty_https_variable.https_proxy = "";
    ProxyEnvironment http_variable;
    http_variable.http_proxy = "http://env.proxy:1";
    ProxyEnvironment all_variable;
    all_variable.all_proxy = "socks5://env.proxy:1";
    ProxyEnvironment no_proxy_variable;
    no_proxy_variable.no_proxy = "env.example,10.0.0.0/8";

    // The translated form of the shared exceptions, in their original order: "*.local" loses its
    // wildcard and "169.254/16" is filled up to four octets.
    const std::string exceptions = "local,169.254.0.0/16";
    const RequestProxy direct{"", ""};
    // Settings and environment are held by reference, so the table reads the objects above rather
    // than copies, and they must outlive it.
    struct Case {
        const char* what;
        const SystemProxySettings& settings;
        const char* url;
        const ProxyEnvironment& environment;
        std::optional<RequestProxy> expected;
    };
    // URLs are chosen for how the host is cut out: in alice@intranet:8443 the user and port must
    // go before looking for a dot, and [::1] has no dot yet must not count as a simple name.
    const Case cases[] = {
        {"https with the https proxy on", both, "https://service.example/api", none,
         RequestProxy{"http://secure.proxy.example:8443", exceptions}},
        {"http with the http proxy on", both, "http://service.example/api", none,
         RequestProxy{"http://web.proxy.example:3128", exceptions}},
        {"scheme in capitals", both, "HTTPS://service.example/", none,
         RequestProxy{"http://secure.proxy.example:8443", exceptions}},
        {"http with only the http proxy", http_only, "http://service.example/", none,
         RequestProxy{"http://web.proxy.example:3128", exceptions}},
        {"https with only the http proxy", http_only, "https://service.example/", none, direct},
        {"both turned off, hosts still named", disabled, "https://service.example/", none, direct},
        {"turned off for http too", disabled, "http://service.example/", none, direct},
        {"no port", no_ports, "https://service.example/", none,
         RequestProxy{"http://secure.proxy.example:80", exceptions}},
        {"a port beyond any", no_ports, "http://service.example/", none,
         RequestProxy{"http://web.proxy.example:80", exceptions}},
        {"IPv6 proxy address", ipv6_host, "https://service.example/", none,
         RequestProxy{"http://[fd00::8]:8443", exceptions}},
        {"turned on without a host", empty_host, "https://service.example/", none, direct},
        // Names without a dot, when the settings exclude them.
        {"simple name", simple_direct, "http://intranet/status", none, direct},
        {"simple name with user and port", simple_direct, "https://alice@intranet:8443/", none,
         direct},
        {"dotted name", simple_direct, "https://intranet.example/", none,
         RequestProxy{"http://secure.proxy.example:8443", exceptions}},
        {"IPv6 address is no simple name", simple_direct, "http://[::1]:8080/", none,
         RequestProxy{"http://web.proxy.example:3128", exceptions}},
        {"simple name, rule off", both, "http://intranet/", none,
         RequestProxy{"http://web.proxy.example:3128", exceptions}},
        // The environment's proxy variables win.
        {"https_proxy for https", both, "https://service.example/", https_variable, std::nullopt},
        {"https_proxy set empty", both, "https://service.example/", empty_https_variable,
         std::nullopt},
        {"https_proxy leaves http alone", both, "http://service.example/", https_variable,
         RequestProxy{"http://web.proxy.example:3128", exceptions}},
        {"http_proxy for http", both, "http://service.example/", http_variable, std::nullopt},
        {"http_proxy leaves https alone", both, "https://service.example/", http_variable,
         RequestProxy{"http://secure.proxy.example:8443", exceptions}},
        {"all_proxy for both", both, "https://service.example/", all_variable, std::nullopt},
        {"no_proxy replaces the exceptions", both, "https://service.example/", no_proxy_variable,
         RequestProxy{"http://secure.proxy.example:8443", *no_proxy_variable.no_proxy}},
        {"no_proxy replaces the simple-name rule", simple_direct, "http://intranet/",
         no_proxy_variable,
         RequestProxy{"http://web.proxy.example:3128", *no_proxy_variable.no_proxy}},
        // A PAC file cannot be run: the proxy set by hand, or directly.
        {"PAC only", pac_only, "https://service.example/", none, direct},
        {"PAC and a proxy by hand", pac_and_manual, "https://service.example/", none,
         RequestProxy{"http://secure.proxy.example:8443", exceptions}},
        {"not http", both, "ftp://files.example/", none, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<RequestProxy> chosen =
            proxy_for_request(c.settings, c.url, c.environment);
        // Presence is compared first. Two absent answers are then equal, and once chosen has a
        // value, expected is known to have one too, so neither dereference reaches an empty
        // optional.
        const bool same = chosen.has_value() == c.expected.has_value() &&
                          (!chosen || (chosen->proxy == c.expected->proxy &&
                                       chosen->no_proxy == c.expected->no_proxy));
        EXPECT_TRUE(same) << c.what << " (" << c.url << "): got " << describe(chosen)
                          << ", expected " << describe(c.expected);
    }
}

// Compares the whole string, so order and separators count as well as the entries. An entry that
// cannot be translated disappears without disturbing its neighbours, as "bad entry" does in the
// mixed list.
TEST(SystemProxy, ExceptionsBecomeWhatLibcurlsNoProxyListCanSay) {
    struct Case {
        std::vector<std::string> exceptions;
        std::string expected;
    };
    const Case cases[] = {
        {{"*.local"}, "local"},
        {{".example.com"}, "example.com"},
        {{"localhost"}, "localhost"},
        {{"  spaced.example\t"}, "spaced.example"},
        // IPv4 ranges in the system's short forms, as full addresses with a prefix length.
        {{"169.254/16"}, "169.254.0.0/16"},
        {{"10/8"}, "10.0.0.0/8"},
        {{"10.0.0.0/8"}, "10.0.0.0/8"},
        {{"192.168.1.*"}, "192.168.1.0/24"},
        {{"192.168.*.*"}, "192.168.0.0/16"},
        {{"10.1.2.3"}, "10.1.2.3"},
        {{"fe80::/10"}, "fe80::/10"},
        {{"::1"}, "::1"},
        // What has no NOPROXY form is left out.
        {{"*example.com"}, ""},
        {{"www.*.com"}, ""},
        {{"10.*.1.2"}, ""},
        {{"10.0.0.0/33"}, ""},
        {{"two words"}, ""},
        {{"a.example,b.example"}, ""},
        {{""}, ""},
        // "Every host" exists only as the whole list.
        {{"*.local", "*"}, "*"},
        {{"*.local", "169.254/16", "bad entry", "localhost", "*.corp.example"},
         "local,169.254.0.0/16,localhost,corp.example"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // Brackets around each exception keep its boundaries and surrounding blanks visible in a
        // failure message.
        std::string given;
        for (const std::string& exception : c.exceptions) {
            given += "[" + exception + "]";
        }
        EXPECT_EQ(curl_no_proxy_list(c.exceptions), c.expected) << given;
    }
}

// libcurl treats a return value smaller than the amount delivered as a write error and ends the
// transfer, so the full size is reported. Without a callback the body would go to standard output.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

TEST(SystemProxy, LibcurlPassesTheProxyByForTheTranslatedExceptions) {
    restarter_core::http_global_init();
    restarter_test::TestServer service(restarter_test::Tls::None);
    service.server().Get("/status", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok", "text/plain");
    });
    service.start();
    const std::string url = service.origin() + "/status";
    restarter_test::RecordingProxy proxy;
    // Searching from the end finds the colon before the port even if the address has earlier ones.
    const std::string proxy_port = proxy.address().substr(proxy.address().rfind(':') + 1);

    struct Case {
        std::vector<std::string> exceptions;
        bool through_proxy;
    };
    const Case cases[] = {
        {{}, true},
        {{"127/8"}, false},
        {{"127.0.0.*"}, false},
        {{"10/8", "*.local"}, true},
        {{"127.0.0.1"}, false},
        {{"128.0.0.0/8"}, true},
    };
    for (const Case& c : cases) {
        SystemProxySettings settings;
        settings.http_enabled = true;
        settings.http_host = "127.0.0.1";
        settings.http_port = std::stoi(proxy_port);
        settings.exceptions = c.exceptions;
        // The default environment keeps proxy variables of the machine running the test out of the
        // choice.
        const std::optional<RequestProxy> chosen =
            proxy_for_request(settings, url, ProxyEnvironment{});
        ASSERT_TRUE(chosen.has_value());

        // One proxy serves all cases and its record grows, so each case looks for growth rather
        // than for a non-empty record.
        const std::size_t asked_before = proxy.targets().size();
        // A fresh handle per case carries over neither options nor an open connection, which could
        // otherwise be reused and hide the route.
        CURL* handle = curl_easy_init();
        ASSERT_NE(handle, nullptr);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        // Setting both options explicitly makes libcurl ignore the proxy and no_proxy variables of
        // its own environment.
        curl_easy_setopt(handle, CURLOPT_PROXY, chosen->proxy.c_str());
        curl_easy_setopt(handle, CURLOPT_NOPROXY, chosen->no_proxy.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
        const CURLcode result = curl_easy_perform(handle);
        // Must be a long, since libcurl writes one through the pointer. It remains 0 when no
        // response arrives, which fails the check below.
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(handle);

        EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result) << " for " << chosen->no_proxy;
        EXPECT_EQ(status, 200) << chosen->no_proxy;
        // Status 200 is expected on either route, so only the proxy's record tells whether the
        // request went through it.
        EXPECT_EQ(proxy.targets().size() > asked_before, c.through_proxy)
            << "no proxy for \"" << chosen->no_proxy << "\"";
    }
}

} // namespace
