/*
 * Listens on a free loopback port and gives each accepted connection a thread that reads the
 * request head, runs the test's script and then shuts the socket down. The accept loop and the
 * waits a script makes through its connection watch one shared stop flag, which lets the
 * destructor end and join them. Accepted descriptors are collected and closed only after the
 * threads using them have ended. A client-side helper reuses the same sending code to make one
 * request and collect its answer.
 */
#include "raw_server.hpp"

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace restarter_test {

namespace {

#ifdef _WIN32
// Winsock under the names the POSIX code uses; sockets are numbers that fit an int there too.
using ssize_t = long long;
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_RDWR = SD_BOTH;
int poll(pollfd* fds, unsigned long count, int timeout) {
    return WSAPoll(fds, count, timeout);
}
ssize_t read(int fd, char* buffer, std::size_t size) {
    return recv(static_cast<SOCKET>(fd), buffer, static_cast<int>(size), 0);
}
int close(int fd) {
    return closesocket(static_cast<SOCKET>(fd));
}
int open_socket() {
    // The static's initialiser runs WSAStartup once per process, on first use, even when several
    // threads arrive together; if it failed, every call returns -1.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? static_cast<int>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) : -1;
}
int accept_connection(int listener) {
    const SOCKET fd = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return fd == INVALID_SOCKET ? -1 : static_cast<int>(fd);
}
#else
int open_socket() {
    // Close-on-exec keeps the socket out of programs the test process starts, where an inherited
    // copy would hold the connection open.
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
int accept_connection(int listener) {
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

constexpr std::size_t REQUEST_HEAD_MAX = 64 * 1024;
// How often a blocked script looks at the stop flag.
constexpr int POLL_MS = 50;

// Waits until `fd` is ready for `events`; false when the server stops first.
bool wait_ready(int fd, short events, const std::atomic<bool>& stopping) {
    // Each poll() lasts at most 50 ms, so a stop is noticed within about that time. An error or
    // hang-up also counts as ready, and the caller's next read or send reports it.
    while (!stopping) {
        pollfd watched{};
        watched.fd = fd;
        watched.events = events;
        const int ready = poll(&watched, 1, POLL_MS);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

} // namespace

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_ready(fd_, POLLOUT, stopping_)) {
            return false;
        }
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by default
        // end the whole test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        // A send may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool RawConnection::trickle(std::string_view bytes, std::chrono::milliseconds pause) {
    for (const char byte : bytes) {
        // The pause is slept in 10 ms slices so that a stop cuts it short. Five bytes with a 100
        // ms pause take at least 500 ms.
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping_) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!send(std::string_view(&byte, 1))) {
            return false;
        }
    }
    return true;
}

void RawConnection::hold() {
    char buffer[4096];
    while (wait_ready(fd_, POLLIN, stopping_)) {
        // What arrives is read and thrown away: unread bytes would keep the socket ready and hide
        // the end of the stream, which shows as a read of 0.
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return; // the peer closed
        }
    }
}

void RawConnection::read_request() {
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < REQUEST_HEAD_MAX &&
           wait_ready(fd_, POLLIN, stopping_)) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        // Bytes that came in the same read as the blank line stay in request_ after the head.
        request_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string exchange_with_loopback(int port, std::string_view request) {
    const int fd = open_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return "";
    }
    // The connection keeps a reference to its stop flag, so the flag is declared first and
    // outlives it.
    const std::atomic<bool> never_stopping{false};
    RawConnection connection(fd, never_stopping);
    std::string answer;
    if (connection.send(request)) {
        char buffer[4096];
        ssize_t got = 0;
        // Reads until the peer closes, so the request must make the peer close after its answer.
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return answer;
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
    listener_ = open_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left 0, so bind() picks a free one and getsockname() writes it back into the
    // address.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) {
            close(listener_);
        }
        throw std::runtime_error("Raw test server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
    // The order matters: once the acceptor is joined no handler can be added, so the swap below
    // takes them all, and the descriptors are closed after the last handler has finished.
    stopping_ = true;
    acceptor_.join();
    close(listener_);
    std::vector<std::thread> handlers;
    {
        const std::lock_guard lock(mutex_);
        handlers.swap(handlers_);
    }
    for (std::thread& handler : handlers) {
        handler.join();
    }
    for (const int fd : open_fds_) {
        close(fd);
    }
}

std::string RawServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RawServer::accept_loop() {
    while (wait_ready(listener_, POLLIN, stopping_)) {
        const int fd = accept_connection(listener_);
        if (fd < 0) {
            continue;
        }
        // The handler threads run side by side, so a script must guard what it shares between
        // connections.
        const std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        handlers_.emplace_back([this, fd] {
            RawConnection connection(fd, stopping_);
            connection.read_request();
            script_(connection);
            // Closing here shows the client where the answer ends; the descriptor itself is
            // released once the server is destroyed, so no number is reused meanwhile.
            shutdown(fd, SHUT_RDWR);
        });
    }
}

} // namespace restarter_test
