// A plain-TCP server on loopback whose every answer is written byte by byte by the test, for
// misbehaviour an HTTP library would not produce: trickles, lies about lengths, garbage status
// lines, endless bodies. Each connection is handled on its own thread by a script that gets the
// request head already read.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace restarter_test {

// One accepted connection, as a script sees it.
class RawConnection {
public:
    RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    // Sends all of `bytes`; false once the peer is gone or the server is stopping.
    bool send(std::string_view bytes);
    // Sends `bytes` one at a time with `pause` before each; false as for send.
    bool trickle(std::string_view bytes, std::chrono::milliseconds pause);
    // Waits without sending until the peer closes or the server stops.
    void hold();
    // The request head, up to its blank line (at most 64 KiB of it).
    const std::string& request() const { return request_; }
    void read_request();

private:
    int fd_;
    const std::atomic<bool>& stopping_;
    std::string request_;
};

// Connects to 127.0.0.1:`port`, sends `request` and returns what the peer sends until it
// closes, or "" when it cannot connect. For a proxy in a test, which passes requests on.
std::string exchange_with_loopback(int port, std::string_view request);

class RawServer {
public:
    using Script = std::function<void(RawConnection&)>;
    explicit RawServer(Script script);
    ~RawServer(); // stops accepting, ends every script's waits and joins them
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string origin() const;

private:
    void accept_loop();

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> open_fds_;         // guarded by mutex_
    std::vector<std::thread> handlers_; // guarded by mutex_
    std::thread acceptor_;
};

} // namespace restarter_test
