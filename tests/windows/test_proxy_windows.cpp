// The proxy of the current user's Internet settings, for real: the settings of the prefix name a
// recording proxy on loopback, and the status request goes through it; with the proxy turned
// off again it goes directly to the service. The settings are the binary record the system's
// own settings pages write (Connections\DefaultConnectionSettings).
#include "recording_proxy.hpp"
#include "service.hpp"

#include "raw_server.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* CONNECTIONS_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* SETTINGS_VALUE = L"DefaultConnectionSettings";
// The record's flags.
constexpr std::uint32_t DIRECT = 0x1;
constexpr std::uint32_t NAMED_PROXY = 0x2;

void append_number(std::string& record, std::uint32_t number) {
    for (int shift = 0; shift < 32; shift += 8) {
        record += static_cast<char>((number >> shift) & 0xFF);
    }
}

// The record for `flags` with `proxy` as the named proxy, no exceptions and no PAC file.
std::string connection_settings(std::uint32_t flags, const std::string& proxy) {
    std::string record;
    append_number(record, 0x46); // the record's version
    append_number(record, 0);    // how often it was changed
    append_number(record, flags);
    append_number(record, static_cast<std::uint32_t>(proxy.size()));
    record += proxy;
    append_number(record, 0); // exceptions
    append_number(record, 0); // PAC file address
    record.append(32, '\0');  // what later versions add
    return record;
}

void write_connection_settings(const std::string& record) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, CONNECTIONS_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LONG written =
        RegSetValueExW(key, SETTINGS_VALUE, 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(record.data()), DWORD(record.size()));
    RegCloseKey(key);
    ASSERT_EQ(written, ERROR_SUCCESS);
}

// Puts the prefix's settings back as they were: no record at all.
struct ConnectionSettingsReset {
    ~ConnectionSettingsReset() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, CONNECTIONS_KEY, SETTINGS_VALUE);
    }
};

TEST(WindowsProxy, TheStatusRequestGoesThroughTheProxyOfTheInternetSettingsAndDirectWithout) {
    std::atomic<int> direct_requests = 0;
    restarter_test::RawServer service([&](restarter_test::RawConnection& connection) {
        ++direct_requests;
        const std::string body = R"({"ok": true, "stalled": false})";
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    });
    restarter_test::RecordingProxy proxy;
    const ConnectionSettingsReset reset;
    const std::string status_url = restarter_core::status_url(service.origin(), "alice");

    write_connection_settings(connection_settings(NAMED_PROXY, proxy.address()));
    const auto through_proxy = restarter_core::check_status(service.origin(), "alice", 5, 10);
    EXPECT_EQ(through_proxy["ok"], true);
    EXPECT_THAT(proxy.targets(), ::testing::ElementsAre(status_url));
    // The proxy passed it on: the service answered it.
    EXPECT_EQ(direct_requests, 1);

    write_connection_settings(connection_settings(DIRECT, ""));
    const auto direct = restarter_core::check_status(service.origin(), "alice", 5, 10);
    EXPECT_EQ(direct["ok"], true);
    EXPECT_EQ(proxy.targets().size(), 1u) << "the proxy was asked again after it was turned off";
    EXPECT_EQ(direct_requests, 2);
}

} // namespace
