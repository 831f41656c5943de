#include "https_server.hpp"

#include "http.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace restarter_test {

namespace fs = std::filesystem;

fs::path fixture_path(const std::string& name) {
    return fs::path(RESTARTER_FIXTURES_DIR) / name;
}

fs::path test_ca_file() {
    return fixture_path("test-ca.pem");
}

namespace {

std::unique_ptr<httplib::Server> make_server(Tls tls) {
    if (tls == Tls::None) {
        return std::make_unique<httplib::Server>();
    }
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    const auto [cert, key] = tls == Tls::Trusted ? std::pair("server.pem", "server.key")
                                                 : std::pair("untrusted.pem", "untrusted.key");
    auto server = std::make_unique<httplib::SSLServer>(fixture_path(cert).string().c_str(),
                                                       fixture_path(key).string().c_str());
    if (!server->is_valid()) {
        throw std::runtime_error(std::string("Test server could not load ") + cert);
    }
    return server;
#else
    throw std::runtime_error("This build's test server has no TLS (cpp-httplib without OpenSSL)");
#endif
}

} // namespace

TestServer::TestServer(Tls tls, std::string address)
    : tls_(tls), address_(std::move(address)), server_(make_server(tls)) {
    // The library's default request threads are started and joined inside its uninstrumented
    // build, where ThreadSanitizer cannot see that a finished request happens before stop()
    // returns. Its header-only pool, instantiated here, makes those edges visible.
    server_->new_task_queue = [] { return new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT); };
#ifdef _WIN32
    // WinHTTP keeps idle connections open for the whole process (the program has one session),
    // and stop() waits for every open connection until its keep-alive time runs out: five
    // seconds at the end of each test. One request a connection, and the server closes it.
    server_->set_keep_alive_max_count(1);
#endif
}

TestServer::~TestServer() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void TestServer::start() {
    port_ = server_->bind_to_any_port(address_);
    if (port_ <= 0) {
        throw std::runtime_error("Test server could not bind a port on " + address_);
    }
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // The socket already accepts connections into its backlog; waiting for the accept loop
    // makes sure that stop() in the destructor finds it running and can end it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("Test server did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string TestServer::origin() const {
    return std::string(tls_ == Tls::None ? "http" : "https") + "://" + address_ + ":" +
           std::to_string(port_);
}

void trust_test_ca() {
    restarter_core::http_trust_additional_ca_for_tests(test_ca_file());
}

} // namespace restarter_test
