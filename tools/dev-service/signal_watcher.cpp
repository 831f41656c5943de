#include "signal_watcher.hpp"

#include <pthread.h>

#include <chrono>
#include <csignal>

namespace dev_service {

namespace {
// Sent by finish() to wake the watcher; the stop signals are SIGTERM and SIGINT.
constexpr int WAKE_SIGNAL = SIGUSR1;
} // namespace

SignalWatcher::SignalWatcher() {
    // A shell starts background jobs with SIGINT ignored, and an ignored signal is discarded
    // before sigwait() could take it.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, WAKE_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

SignalWatcher::~SignalWatcher() {
    finish();
}

void SignalWatcher::start(httplib::Server& server) {
    thread_ = std::thread([this, &server] { watch(server); });
}

void SignalWatcher::finish() {
    if (!thread_.joinable()) {
        return;
    }
    finished_ = true;
    // The thread is joinable, so its handle is still valid even if it has already returned.
    pthread_kill(thread_.native_handle(), WAKE_SIGNAL);
    thread_.join();
}

void SignalWatcher::watch(httplib::Server& server) {
    for (;;) {
        int signal_number = 0;
        if (sigwait(&signals_, &signal_number) != 0) {
            continue;
        }
        if (signal_number != WAKE_SIGNAL) {
            break;
        }
        if (finished_) {
            return;
        }
        // A SIGUSR1 from outside: not ours to act on.
    }
    // stop() only acts on a server whose listen loop has begun; a signal that arrives just
    // after binding waits for it.
    while (!server.is_running() && !finished_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.stop();
}

} // namespace dev_service
