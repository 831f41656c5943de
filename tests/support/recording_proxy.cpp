/*
 * Runs a raw server whose script reads the target out of each request line, records it, and
 * forwards the request over a second connection if the target is on 127.0.0.1. The peer's answer
 * goes back to the client unchanged once it has arrived in full. Handlers run on their own
 * threads, so the recorded list is shared under a mutex.
 */
#include "recording_proxy.hpp"

#include <string_view>

namespace restarter_test {

namespace {

constexpr std::string_view LOOPBACK = "http://127.0.0.1:";

bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(line[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Where the value of the header `name` ("host:") starts in `request`, past its spaces.
std::size_t find_header(const std::string& request, std::string_view name) {
    // The search starts at the first line break, which skips the request line. An empty value
    // yields the position of its own line break, so the caller reads an empty text.
    std::size_t at = request.find("\r\n");
    while (at != std::string::npos && at + 2 < request.size()) {
        at += 2;
        if (starts_with_ignoring_case(std::string_view(request).substr(at), name)) {
            const std::size_t value = request.find_first_not_of(' ', at + name.size());
            return value;
        }
        at = request.find("\r\n", at);
    }
    return std::string::npos;
}

} // namespace

// The server accepts connections as soon as it is constructed, so the mutex and the list its
// script uses must be declared, and so constructed, before it.
RecordingProxy::RecordingProxy() : server_([this](RawConnection& c) { pass_on(c); }) {}

std::string RecordingProxy::address() const {
    return server_.origin().substr(std::string_view("http://").size());
}

std::vector<std::string> RecordingProxy::targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
}

void RecordingProxy::pass_on(RawConnection& connection) {
    const std::string& request = connection.request();
    // "GET http://127.0.0.1:PORT/path HTTP/1.1", then the header lines.
    const std::size_t line_end = request.find("\r\n");
    const std::size_t space = request.find(' ');
    // With no space at all, npos + 1 wraps to 0 and this search also finds nothing, so the check
    // below still catches it.
    const std::size_t target_end = request.find(' ', space + 1);
    if (line_end == std::string::npos || space == std::string::npos ||
        target_end == std::string::npos || target_end > line_end) {
        connection.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    std::string target = request.substr(space + 1, target_end - space - 1);
    // A client ought to name the whole address; some name only the path, and the Host header.
    if (target.starts_with("/")) {
        const std::size_t host = find_header(request, "host:");
        if (host != std::string::npos) {
            target = "http://" + request.substr(host, request.find("\r\n", host) - host) + target;
        }
    }
    {
        // Recorded before the check and the exchange, so refused targets are listed too and a
        // client holding its answer finds its target here. The lock ends before the slow network
        // part.
        const std::lock_guard lock(mutex_);
        targets_.push_back(target);
    }
    const std::size_t path = target.find('/', LOOPBACK.size());
    if (!target.starts_with(LOOPBACK) || path == std::string::npos) {
        connection.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const int port = std::stoi(target.substr(LOOPBACK.size(), path - LOOPBACK.size()));

    // The same request in origin form, for one exchange on a connection of its own.
    std::string passed = request.substr(0, space + 1) + target.substr(path) +
                         request.substr(target_end, line_end + 2 - target_end);
    // Copies the header lines up to the blank line, leaving out those about the client's own
    // connection.
    std::size_t at = line_end + 2;
    while (at < request.size()) {
        const std::size_t end = request.find("\r\n", at);
        if (end == std::string::npos || end == at) {
            break;
        }
        const std::string_view line(request.data() + at, end - at);
        if (!starts_with_ignoring_case(line, "connection:") &&
            !starts_with_ignoring_case(line, "proxy-connection:")) {
            passed.append(line).append("\r\n");
        }
        at = end + 2;
    }
    // Asks the peer to close after answering, since the exchange reads until the connection ends.
    passed += "Connection: close\r\n\r\n";
    const std::string answer = exchange_with_loopback(port, passed);
    connection.send(answer.empty() ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                   : answer);
}

} // namespace restarter_test
