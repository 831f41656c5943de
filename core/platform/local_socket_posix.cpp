#include "platform/local_socket_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace restarter_core::local_socket {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::optional<uid_t> peer_user(int fd) {
#ifdef SO_PEERCRED
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (getpeereid(fd, &user, &group) != 0) {
        return std::nullopt;
    }
    return user;
#endif
}

// Close-on-exec, and when asked non-blocking: set one by one, as not every system takes the
// flags at creation (SOCK_CLOEXEC, accept4, pipe2).
int with_flags(int fd, bool non_blocking) {
    if (fd >= 0) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (non_blocking) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    return fd;
}

int remaining_ms(steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void send_all(int fd, std::string_view bytes) {
#ifdef MSG_NOSIGNAL
    constexpr int FLAGS = MSG_NOSIGNAL;
#else
    constexpr int FLAGS = 0;
#endif
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), FLAGS);
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool receive_exactly(int fd, std::string_view expected, steady_clock::time_point deadline,
                     int wake) {
    std::string received;
    while (received.size() < expected.size()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = poll(fds, wake >= 0 ? 2 : 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (wake >= 0 && fds[1].revents != 0)) {
            return false;
        }
        char buffer[64];
        const std::size_t want = std::min(sizeof buffer, expected.size() - received.size());
        const ssize_t got = ::recv(fd, buffer, want, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(got));
        if (!expected.starts_with(received)) {
            return false;
        }
    }
    return true;
}

std::string receive_waiting(int fd, std::size_t limit) {
    std::string received;
    char buffer[256];
    while (received.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - received.size());
        const ssize_t got = ::recv(fd, buffer, want, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // nothing more waiting (EAGAIN), the end of the stream, or a failure
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

} // namespace restarter_core::local_socket
