// A real HTTPS (or plain HTTP) server on loopback for tests, on cpp-httplib, with the
// certificates under tests/fixtures. Routes are added before start(); it listens on a free port
// and stops when destroyed. The Windows build serves plain HTTP only: there is no OpenSSL for
// MinGW here, so its tests of TLS itself reach servers on the Linux side (tests/windows).
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace restarter_test {

// The test certificate authority and the server certificate it signed for 127.0.0.1 and
// localhost; a self-signed certificate that nothing trusts.
std::filesystem::path fixture_path(const std::string& name);
std::filesystem::path test_ca_file();

enum class Tls { Trusted, Untrusted, None };

// For a test whose point is not TLS itself: the trusted certificate where the server can serve
// TLS, plain HTTP in the Windows build, where it cannot.
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
inline constexpr Tls TLS_WHERE_AVAILABLE = Tls::Trusted;
#else
inline constexpr Tls TLS_WHERE_AVAILABLE = Tls::None;
#endif

class TestServer {
public:
    // `address` is the loopback address to listen on; another one than 127.0.0.1 is a host
    // that the server certificate does not name.
    explicit TestServer(Tls tls = Tls::Trusted, std::string address = "127.0.0.1");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Binds the address on a free port and serves on a background thread.
    void start();
    int port() const { return port_; }
    // "https://ADDRESS:PORT" (or http://), no trailing slash.
    std::string origin() const;

private:
    Tls tls_;
    std::string address_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// Makes the program's HTTP client trust the test authority for this process.
void trust_test_ca();

} // namespace restarter_test
