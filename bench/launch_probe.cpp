// Starts a program under X11 and reports how long it took from exec to the map of its first
// top-level window, then its resident memory a while later, and ends it.
//
//   bench_launch_probe [--rss-after SECONDS] [--smaps FILE] -- PROGRAM [ARGS...]
//
// The display comes from $DISPLAY; with no window manager there, the map of a top-level window
// reaches the root window's substructure listeners as the client asks for it. A map counts when
// the window's _NET_WM_PID names the started process. Prints one line:
//   mapped_ms=M rss_kib=R
// --smaps copies /proc/PID/smaps to FILE when the memory is read (for a per-library breakdown).
// The program then gets SIGTERM, and SIGKILL when it has not ended 10 s later. Exit status 1
// when it ended or no window appeared within 60 s (the message says which), 2 on a usage error.

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Reply = std::unique_ptr<void, decltype(&std::free)>;

constexpr auto MAP_LIMIT = std::chrono::seconds(60);
constexpr auto EXIT_LIMIT = std::chrono::seconds(10);

xcb_atom_t atom_named(xcb_connection_t* connection, const char* name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window's _NET_WM_PID, or 0 when it has none.
std::uint32_t window_pid(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t net_wm_pid) {
    const auto cookie =
        xcb_get_property(connection, 0, window, net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) {
        return 0;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// Set once the program has been waited for, so that it is not signalled afterwards.
bool reaped = false;

bool has_ended(pid_t pid) {
    int status = 0;
    reaped = reaped || waitpid(pid, &status, WNOHANG) == pid;
    return reaped;
}

// Waits for the map of a top-level window of `pid`; the time it arrived, or nothing.
bool wait_for_map(xcb_connection_t* connection, pid_t pid, Clock::time_point& mapped_at) {
    const xcb_atom_t net_wm_pid = atom_named(connection, "_NET_WM_PID");
    const auto deadline = Clock::now() + MAP_LIMIT;
    pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
            const auto arrived = Clock::now();
            const Reply event(raw, &std::free);
            if ((raw->response_type & 0x7f) != XCB_MAP_NOTIFY) {
                continue;
            }
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
            if (window_pid(connection, map->window, net_wm_pid) ==
                static_cast<std::uint32_t>(pid)) {
                mapped_at = arrived;
                return true;
            }
        }
        if (xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "bench_launch_probe: lost the connection to the X server\n");
            return false;
        }
        if (has_ended(pid)) {
            std::fprintf(stderr,
                         "bench_launch_probe: the program ended before it mapped a window\n");
            return false;
        }
        poll(&watched, 1, 100);
    }
    std::fprintf(stderr, "bench_launch_probe: no window of the program was mapped within %lld s\n",
                 static_cast<long long>(MAP_LIMIT.count()));
    return false;
}

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void end_program(pid_t pid) {
    if (reaped) {
        return;
    }
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + EXIT_LIMIT;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            std::fprintf(stderr,
                         "bench_launch_probe: the program still ran %lld s after SIGTERM; "
                         "killed\n",
                         static_cast<long long>(EXIT_LIMIT.count()));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

int main(int argc, char** argv) {
    double rss_after = 3;
    const char* smaps_copy = nullptr;
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        if (std::strcmp(argv[first], "--rss-after") == 0 && first + 1 < argc) {
            rss_after = std::atof(argv[++first]);
        } else if (std::strcmp(argv[first], "--smaps") == 0 && first + 1 < argc) {
            smaps_copy = argv[++first];
        } else {
            break;
        }
    }
    if (first + 1 >= argc || std::strcmp(argv[first], "--") != 0) {
        std::fprintf(stderr, "usage: bench_launch_probe [--rss-after SECONDS] [--smaps FILE] -- "
                             "PROGRAM [ARGS...]\n");
        return 2;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "bench_launch_probe: cannot open the display $DISPLAY\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so the selection is in force before the program starts.
    if (const Reply error(
            xcb_request_check(connection, xcb_change_window_attributes_checked(
                                              connection, root, XCB_CW_EVENT_MASK, &mask)),
            &std::free);
        error) {
        std::fprintf(stderr, "bench_launch_probe: cannot watch the root window\n");
        return 1;
    }

    const auto started_at = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("bench_launch_probe: fork");
        return 1;
    }
    if (pid == 0) {
        close(xcb_get_file_descriptor(connection));
        execvp(argv[first + 1], argv + first + 1);
        std::fprintf(stderr, "bench_launch_probe: cannot start %s: %s\n", argv[first + 1],
                     std::strerror(errno));
        _exit(127);
    }

    Clock::time_point mapped_at;
    if (!wait_for_map(connection, pid, mapped_at)) {
        end_program(pid);
        return 1;
    }
    const auto wake_at = started_at + std::chrono::duration<double>(rss_after);
    while (Clock::now() < wake_at) {
        if (has_ended(pid)) {
            std::fprintf(stderr, "bench_launch_probe: the program ended before its memory was "
                                 "read\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long rss = rss_kib(pid);
    if (smaps_copy != nullptr) {
        std::ifstream from("/proc/" + std::to_string(pid) + "/smaps");
        std::ofstream to(smaps_copy);
        to << from.rdbuf();
    }
    end_program(pid);
    xcb_disconnect(connection);

    const std::chrono::duration<double, std::milli> mapped_ms = mapped_at - started_at;
    std::printf("mapped_ms=%.1f rss_kib=%ld\n", mapped_ms.count(), rss);
    return 0;
}
