// Stops the server on SIGTERM or SIGINT without doing anything in a signal handler: the
// signals are blocked in every thread and taken by sigwait() on a watcher thread, from which
// calling httplib::Server::stop() is safe.
#pragma once

#include <httplib.h>

#include <signal.h>

#include <atomic>
#include <thread>

namespace dev_service {

class SignalWatcher {
public:
    // Blocks the stop signals in the calling thread. Construct it before any other thread
    // starts, so that every later thread inherits the mask.
    SignalWatcher();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Starts watching; a stop signal then stops `server` once it is accepting connections.
    void start(httplib::Server& server);

    // Ends the watcher thread (after the server's listen loop has returned).
    void finish();

private:
    void watch(httplib::Server& server);

    sigset_t signals_{};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace dev_service
