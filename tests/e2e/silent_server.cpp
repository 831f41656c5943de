// A plain HTTP listener on loopback that takes every connection and never answers, so a client
// request to it stays in flight until the client gives up. It reports on standard output, one
// flushed line each, what it saw:
//   listening on http://127.0.0.1:PORT
//   connected N
//   request N <the request line, as received>
//   closed N
// where N numbers the connections from 1. It runs until it is killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What is kept of a request before its first line ends; a longer first line is reported cut.
constexpr std::size_t REQUEST_LINE_MAX = 4096;

struct Connection {
    int fd;
    int number;
    std::string head;
    bool reported_request = false;
};

void say(const std::string& line) {
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "silent_server: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int listen_on_loopback() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        die("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        die("bind");
    }
    if (listen(fd, 16) != 0) {
        die("listen");
    }
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        die("getsockname");
    }
    say("listening on http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    return fd;
}

// Reads what the peer sent; reports the request line once it is complete. False once the peer
// has closed the connection (or it failed).
bool take_input(Connection& connection) {
    char buffer[4096];
    const ssize_t count = read(connection.fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (count <= 0) {
        return false;
    }
    if (connection.reported_request) {
        return true;
    }
    connection.head.append(buffer, static_cast<std::size_t>(count));
    const std::size_t end = connection.head.find("\r\n");
    if (end != std::string::npos || connection.head.size() >= REQUEST_LINE_MAX) {
        say("request " + std::to_string(connection.number) + " " +
            connection.head.substr(0, std::min(end, REQUEST_LINE_MAX)));
        connection.reported_request = true;
        connection.head.clear();
    }
    return true;
}

} // namespace

int main() {
    const int listener = listen_on_loopback();
    std::vector<Connection> connections;
    int next_number = 1;

    for (;;) {
        std::vector<pollfd> watched{{listener, POLLIN, 0}};
        for (const Connection& connection : connections) {
            watched.push_back({connection.fd, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            die("poll");
        }

        // Connections first: `watched` matches `connections` only until one is added.
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (watched[i + 1].revents == 0) {
                continue;
            }
            if (!take_input(connections[i])) {
                say("closed " + std::to_string(connections[i].number));
                close(connections[i].fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if ((watched[0].revents & POLLIN) != 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections.push_back({fd, next_number++, {}});
                say("connected " + std::to_string(connections.back().number));
            } else if (errno != EINTR && errno != ECONNABORTED) {
                die("accept");
            }
        }
    }
}
