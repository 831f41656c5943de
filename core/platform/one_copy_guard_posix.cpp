// The POSIX half of the one-copy guard: flock() on the lock file, and a Unix socket beside it
// in the user's own instance folder (mode 0700). The folder is opened once and everything in it
// is reached through that descriptor, so a link planted in its place is never followed. The
// socket's address names the folder through /proc/self/fd on Linux, which keeps it short
// whatever the length of the home path (sockaddr_un holds 108 bytes); elsewhere the full path
// is used and a home too long for it runs without a listener, with a warning. A later copy
// trusts a socket only when both the file and the process listening on it belong to its user.
#include "platform/one_copy_guard.hpp"

#include "platform/local_socket_posix.hpp"
#include "platform/one_copy_protocol.hpp"
#include "platform/utf8_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

namespace restarter_core {

namespace fs = std::filesystem;
using local_socket::peer_user;
using local_socket::receive_exactly;
using local_socket::receive_waiting;
using local_socket::remaining_ms;
using local_socket::send_all;
using local_socket::with_flags;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr const char* SOCKET_FILE = "socket";
// How long the running copy waits for a connected copy to send its request.
constexpr int REQUEST_WAIT_MS = 1000;

std::string error_text(int code) {
    return std::system_category().message(code);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string this_host() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "?";
    }
    return name;
}

} // namespace

struct OneCopyGuard::State {
    fs::path app_home;
    RequestHandler on_request;
    milliseconds reach_limit;
    int folder_fd = -1;
    int lock_fd = -1;
    int listen_fd = -1;
    int wake_read = -1;
    int wake_write = -1;
    std::thread listener;
    bool claimed = false;

    fs::path folder() const { return app_home / one_copy::INSTANCE_FOLDER; }

    // The socket's address; nothing when it does not fit.
    std::optional<sockaddr_un> socket_address() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
#ifdef __linux__
        const std::string path =
            "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(SOCKET_FILE);
#else
        const std::string path = (folder() / SOCKET_FILE).string();
#endif
        if (path.size() >= sizeof address.sun_path) {
            return std::nullopt;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return address;
    }

    // Opens the instance folder, making it when it is missing. An empty string when it is
    // ready; otherwise why not.
    std::string open_folder() {
        if (folder_fd >= 0) {
            return {};
        }
        std::error_code ignored;
        fs::create_directories(app_home, ignored);
        const fs::path path = folder();
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot create the folder " + utf8_text(path) + " (" + error_text(errno) + ")";
        }
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return "cannot open the folder " + utf8_text(path) + " (" + error_text(errno) + ")";
        }
        struct stat info {};
        if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
            ::close(fd);
            return "the folder " + utf8_text(path) + " belongs to another user";
        }
        // Only this user may reach the socket inside.
        if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
            ::close(fd);
            return "cannot make the folder " + utf8_text(path) + " private (" + error_text(errno) +
                   ")";
        }
        folder_fd = fd;
        return {};
    }

    // Takes the lock without waiting. True when this process now holds it; an error text in
    // `failure` when the lock file cannot be used at all.
    bool try_lock(std::string& failure) {
        while (true) {
            const int fd = openat(folder_fd, one_copy::LOCK_FILE,
                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                failure = "cannot open " + utf8_text(lock_path(app_home)) + " (" +
                          error_text(errno) + ")";
                return false;
            }
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int code = errno;
                ::close(fd);
                if (code != EWOULDBLOCK) {
                    failure = "cannot lock " + utf8_text(lock_path(app_home)) + " (" +
                              error_text(code) + ")";
                }
                return false;
            }
            // The holder removes the file before it lets go of the lock: a lock taken on the
            // file it removed is no lock, so try again on the file now there.
            struct stat locked {};
            struct stat now_there {};
            if (fstat(fd, &locked) == 0 &&
                fstatat(folder_fd, one_copy::LOCK_FILE, &now_there, AT_SYMLINK_NOFOLLOW) == 0 &&
                locked.st_dev == now_there.st_dev && locked.st_ino == now_there.st_ino) {
                lock_fd = fd;
                const std::string record =
                    one_copy::format_record(static_cast<unsigned long>(getpid()), this_host());
                if (ftruncate(fd, 0) != 0 || pwrite(fd, record.data(), record.size(), 0) !=
                                                 static_cast<ssize_t>(record.size())) {
                    std::cerr << "Brenvik Restarter: cannot write "
                              << utf8_text(lock_path(app_home)) << "\n";
                }
                return true;
            }
            ::close(fd);
        }
    }

    std::optional<one_copy::Holder> read_holder() const {
        const int fd = openat(folder_fd, one_copy::LOCK_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        char buffer[one_copy::RECORD_MAX + 1];
        const ssize_t size = pread(fd, buffer, sizeof buffer, 0);
        ::close(fd);
        if (size <= 0) {
            return std::nullopt;
        }
        return one_copy::parse_record(std::string_view(buffer, static_cast<std::size_t>(size)));
    }

    // Listens on the socket and starts the listener thread. A failure leaves this copy running
    // without a listener: a later copy then reports it as unreachable.
    void listen() {
        const auto address = socket_address();
        unlinkat(folder_fd, SOCKET_FILE, 0); // left by a copy that died; the lock is ours
        int fds[2] = {-1, -1};
        const int fd = with_flags(socket(AF_UNIX, SOCK_STREAM, 0), false);
        std::string failure;
        if (!address) {
            failure = "the path is too long for a socket";
        } else if (fd < 0 ||
                   bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
                   ::listen(fd, 16) != 0 || pipe(fds) != 0) {
            failure = error_text(errno);
        }
        if (!failure.empty()) {
            std::cerr << "Brenvik Restarter: cannot listen on " << utf8_text(folder() / SOCKET_FILE)
                      << " (" << failure
                      << "); a second copy will not bring this window to the front.\n";
            int unused = fd;
            close_fd(unused);
            return;
        }
        listen_fd = fd;
        wake_read = with_flags(fds[0], false);
        wake_write = with_flags(fds[1], false);
        listener = std::thread([this] { serve(); });
    }

    void serve() const {
        while (true) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            int client = with_flags(accept(listen_fd, nullptr, nullptr), true);
            if (client < 0) {
                // Out of descriptors, say: wait a little for the stop rather than spin.
                pollfd stop{wake_read, POLLIN, 0};
                poll(&stop, 1, 100);
                continue;
            }
            // Only a copy of this user's may ask, and only with the exact request. A token line
            // came in the same write, so whatever follows is here already.
            const auto deadline = steady_clock::now() + milliseconds(REQUEST_WAIT_MS);
            if (peer_user(client) == geteuid() &&
                receive_exactly(client, one_copy::REQUEST, deadline, wake_read)) {
                const std::string token = one_copy::parse_token_line(receive_waiting(
                    client, one_copy::TOKEN_LINE_START.size() + one_copy::TOKEN_MAX + 2));
                if (on_request) {
                    on_request(token);
                }
                send_all(client, one_copy::ACKNOWLEDGEMENT);
            }
            close_fd(client);
        }
    }

    // Asks the copy that holds the lock to show itself, by `deadline`, passing the token on.
    // True once it acknowledged the request.
    bool ask(steady_clock::time_point deadline, const std::string& activation_token) const {
        struct stat info {};
        if (fstatat(folder_fd, SOCKET_FILE, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
            return false; // not listening yet, or a socket that is not this user's
        }
        const auto address = socket_address();
        int fd = with_flags(socket(AF_UNIX, SOCK_STREAM, 0), true);
        if (!address || fd < 0) {
            close_fd(fd);
            return false;
        }
        bool connected =
            connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd out{fd, POLLOUT, 0};
            int code = 0;
            socklen_t size = sizeof code;
            connected = poll(&out, 1, remaining_ms(deadline)) == 1 &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) == 0 && code == 0;
        }
        bool acknowledged = false;
        if (connected && peer_user(fd) == geteuid()) {
            send_all(fd, one_copy::format_request(activation_token));
            acknowledged = receive_exactly(fd, one_copy::ACKNOWLEDGEMENT, deadline);
        }
        close_fd(fd);
        return acknowledged;
    }

    void stop_listening() {
        if (listener.joinable()) {
            const char wake = 1;
            (void)!write(wake_write, &wake, 1);
            listener.join();
        }
        close_fd(wake_read);
        close_fd(wake_write);
        if (listen_fd >= 0) {
            close_fd(listen_fd);
            unlinkat(folder_fd, SOCKET_FILE, 0);
        }
    }
};

OneCopyGuard::OneCopyGuard(fs::path app_home, RequestHandler on_request, milliseconds reach_limit)
    : state_(std::make_unique<State>()) {
    state_->app_home = std::move(app_home);
    state_->on_request = std::move(on_request);
    state_->reach_limit = reach_limit;
}

OneCopyGuard::~OneCopyGuard() {
    release();
    close_fd(state_->folder_fd);
}

OneCopyGuard::Claim OneCopyGuard::claim(const std::string& activation_token) {
    problem_.clear();
    if (const std::string failure = state_->open_folder(); !failure.empty()) {
        problem_ = one_copy::blocked_message(failure);
        return Claim::Blocked;
    }
    return one_copy::claim_with(*state_, problem_, this_host(), activation_token);
}

void OneCopyGuard::release() {
    State& state = *state_;
    state.stop_listening();
    if (state.lock_fd >= 0) {
        // Removed while still locked; a copy that opened it meanwhile sees that it is gone.
        unlinkat(state.folder_fd, one_copy::LOCK_FILE, 0);
        close_fd(state.lock_fd);
    }
}

bool OneCopyGuard::reclaim() {
    return one_copy::reclaim_with(*state_, state_->lock_fd >= 0);
}

} // namespace restarter_core
