// brenvik-dev-service: a stand-in for the Brenvik web service on loopback, for the end-to-end
// tests and the demo. See README.md beside this file.
#include "dev_service.hpp"
#include "options.hpp"
#include "signal_watcher.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const PROGRAM = "brenvik-dev-service";

std::unique_ptr<httplib::Server> make_tls_or_plain_server(const dev_service::Options& options) {
    if (!options.uses_tls()) {
        return std::make_unique<httplib::Server>();
    }
    auto server =
        std::make_unique<httplib::SSLServer>(options.cert_file->c_str(), options.key_file->c_str());
    if (!server->is_valid()) {
        throw std::runtime_error("cannot use the certificate " + options.cert_file->string() +
                                 " with the key " + options.key_file->string());
    }
    return server;
}

std::unique_ptr<httplib::Server> make_server(const dev_service::Options& options) {
    auto server = make_tls_or_plain_server(options);
    // Request threads from the library's header-only pool, built here rather than inside its
    // uninstrumented binary, so that a ThreadSanitizer build sees them start and join.
    server->new_task_queue = [] { return new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT); };
    return server;
}

// The port now listened on; throws when the address cannot be bound.
int bind_server(httplib::Server& server, const dev_service::Options& options) {
    // httplib's default, SO_REUSEPORT, would let a second service share a busy port and
    // take some of its requests. SO_REUSEADDR alone still allows a quick restart.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (options.port == 0) {
        const int port = server.bind_to_any_port(options.host);
        if (port > 0) {
            return port;
        }
    } else if (server.bind_to_port(options.host, options.port)) {
        return options.port;
    }
    throw std::runtime_error("cannot listen on " + options.host + " port " +
                             std::to_string(options.port));
}

} // namespace

int main(int argc, char** argv) {
    // First, while this is the only thread: every thread started later inherits the mask.
    dev_service::SignalWatcher signal_watcher;
    // A client that hangs up mid-download must not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    dev_service::Options options;
    try {
        options = dev_service::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const dev_service::UsageError& e) {
        std::cerr << PROGRAM << ": " << e.what() << "\n\n" << dev_service::usage_text();
        return 2;
    }
    if (options.show_help) {
        std::cout << dev_service::usage_text();
        return 0;
    }

    try {
        dev_service::DevService service(options);
        const std::unique_ptr<httplib::Server> server = make_server(options);
        service.install_routes(*server);
        const int port = bind_server(*server, options);

        // Tests read the port from this line, so it goes out whole and at once.
        std::cout << "listening on " << dev_service::origin_for(options, port) << std::endl;

        signal_watcher.start(*server);
        const bool listened = server->listen_after_bind();
        signal_watcher.finish();
        if (!listened) {
            std::cerr << PROGRAM << ": the server stopped with an error\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << PROGRAM << ": " << e.what() << '\n';
        return 1;
    }
}
