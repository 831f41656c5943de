/*
 * Copies the proxy settings macOS currently holds into a SystemProxySettings made of plain C++
 * values. The reader takes one dictionary snapshot and passes it to small helpers, which look up a
 * key and check the value's Core Foundation type before casting it. A missing or mistyped entry
 * therefore becomes false, an empty string, an empty list or no port, and the other fields are
 * still filled. Only a failure to get the dictionary itself yields no result.
 */
#include "system_proxy.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

namespace restarter_core {

namespace {

// Owns what a Copy or Create function returned; what a Get function returns is borrowed.
struct CfRelease {
    // unique_ptr skips its deleter for a null pointer, which matters because CFRelease crashes on
    // null.
    void operator()(CFTypeRef object) const { CFRelease(object); }
};
using CfDictionary = std::unique_ptr<std::remove_pointer_t<CFDictionaryRef>, CfRelease>;

// Takes either a CFBoolean or a number, where any nonzero int counts as on. A number that does not
// convert to int without loss counts as off.
bool flag(CFDictionaryRef settings, CFStringRef key) {
    const CFTypeRef value = CFDictionaryGetValue(settings, key);
    if (value == nullptr) {
        return false;
    }
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    }
    int number = 0;
    return CFGetTypeID(value) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number) &&
           number != 0;
}

// Gives a port only within 1 to 65535, so 8080 passes while 0 and 65536 give nothing.
std::optional<int> port(CFDictionaryRef settings, CFStringRef key) {
    const CFTypeRef value = CFDictionaryGetValue(settings, key);
    int number = 0;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number) ||
        number <= 0 || number > 65535) {
        return std::nullopt;
    }
    return number;
}

std::string utf8(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return "";
    }
    const auto text = static_cast<CFStringRef>(value);
    // This is the worst case, plus one byte for the terminating NUL: 10 UTF-16 units may need 30
    // bytes, so capacity is 31.
    const CFIndex capacity =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(std::size_t(capacity), '\0');
    if (!CFStringGetCString(text, buffer.data(), capacity, kCFStringEncodingUTF8)) {
        return "";
    }
    // Drops the unused tail: 10 ASCII characters leave 10 of those 31 bytes.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::string text(CFDictionaryRef settings, CFStringRef key) {
    return utf8(CFDictionaryGetValue(settings, key));
}

std::vector<std::string> texts(CFDictionaryRef settings, CFStringRef key) {
    std::vector<std::string> entries;
    const CFTypeRef value = CFDictionaryGetValue(settings, key);
    if (value == nullptr || CFGetTypeID(value) != CFArrayGetTypeID()) {
        return entries;
    }
    const auto list = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        // Entries that are not strings come back empty from utf8 and are skipped along with the
        // empty ones; the rest keep their order.
        if (std::string entry = utf8(CFArrayGetValueAtIndex(list, i)); !entry.empty()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace

std::optional<SystemProxySettings> read_system_proxy_settings() {
    // The settings of the network service in use, as System Settings shows them.
    const CfDictionary copied(SCDynamicStoreCopyProxies(nullptr));
    if (!copied || CFGetTypeID(copied.get()) != CFDictionaryGetTypeID()) {
        return std::nullopt;
    }
    // Borrowed from copied, which must outlive every lookup below. The results hold their own
    // copies, so they stay valid after the release.
    const CFDictionaryRef proxies = copied.get();
    SystemProxySettings settings;
    settings.https_enabled = flag(proxies, kSCPropNetProxiesHTTPSEnable);
    settings.https_host = text(proxies, kSCPropNetProxiesHTTPSProxy);
    settings.https_port = port(proxies, kSCPropNetProxiesHTTPSPort);
    settings.http_enabled = flag(proxies, kSCPropNetProxiesHTTPEnable);
    settings.http_host = text(proxies, kSCPropNetProxiesHTTPProxy);
    settings.http_port = port(proxies, kSCPropNetProxiesHTTPPort);
    settings.exceptions = texts(proxies, kSCPropNetProxiesExceptionsList);
    settings.exclude_simple_hostnames = flag(proxies, kSCPropNetProxiesExcludeSimpleHostnames);
    settings.pac_enabled = flag(proxies, kSCPropNetProxiesProxyAutoConfigEnable);
    settings.pac_url = text(proxies, kSCPropNetProxiesProxyAutoConfigURLString);
    return settings;
}

} // namespace restarter_core
