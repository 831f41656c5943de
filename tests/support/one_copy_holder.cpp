// A program that claims the one-copy guard for a test, so that the guard meets other processes
// for real.
//
//   one_copy_holder claim APP_HOME [REACH_MS]   claims and prints the outcome (first,
//                                               already-running, unreachable, blocked); when
//                                               first, prints "request" for each request it
//                                               takes ("request token TOKEN" when the request
//                                               passed one on), and holds the guard until its
//                                               standard input ends
//   one_copy_holder hang APP_HOME               as claim, but never answers a request: it
//                                               prints "request" and then waits for ever
//
// POSIX only:
//   one_copy_holder lock FILE                   holds flock() on FILE, as a copy on another
//                                               machine sharing the folder would, prints
//                                               "locked", until its standard input ends
//   one_copy_holder impostor SOCKET UID         listens on SOCKET as user UID (bound as the
//                                               starting user), prints "listening", and
//                                               acknowledges every request, printing "asked"
#include "platform/one_copy_guard.hpp"
#include "platform/one_copy_protocol.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using restarter_core::OneCopyGuard;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

const char* claim_name(OneCopyGuard::Claim claim) {
    switch (claim) {
    case OneCopyGuard::Claim::First:
        return "first";
    case OneCopyGuard::Claim::AlreadyRunning:
        return "already-running";
    case OneCopyGuard::Claim::Unreachable:
        return "unreachable";
    case OneCopyGuard::Claim::Blocked:
        return "blocked";
    }
    return "?";
}

void wait_for_end_of_input() {
    for (std::string line; std::getline(std::cin, line);) {
    }
}

int claim(const char* app_home, bool hang, std::chrono::milliseconds reach_limit) {
    std::mutex never;
    std::condition_variable never_signalled;
    OneCopyGuard guard(
        app_home,
        [&](const std::string& activation_token) {
            if (activation_token.empty()) {
                say("request");
            } else {
                std::printf("request token %s\n", activation_token.c_str());
                std::fflush(stdout);
            }
            if (hang) {
                std::unique_lock lock(never);
                never_signalled.wait(lock, [] { return false; });
            }
        },
        reach_limit);
    const OneCopyGuard::Claim outcome = guard.claim();
    say(claim_name(outcome));
    if (outcome != OneCopyGuard::Claim::First) {
        if (!guard.problem().empty()) {
            std::printf("problem %s\n", guard.problem().c_str());
        }
        return 0;
    }
    wait_for_end_of_input();
    return 0;
}

#ifndef _WIN32
int hold_lock(const char* file) {
    const int fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        std::perror(file);
        return 1;
    }
    say("locked");
    wait_for_end_of_input();
    return 0;
}

int impostor(const char* socket_path, uid_t user) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        setgid(user) != 0 || setuid(user) != 0 || listen(fd, 4) != 0) {
        std::perror("impostor");
        return 1;
    }
    say("listening");
    while (true) {
        const int client = accept(fd, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        char buffer[256];
        if (read(client, buffer, sizeof buffer) > 0) {
            say("asked");
            const auto& answer = restarter_core::one_copy::ACKNOWLEDGEMENT;
            (void)!write(client, answer.data(), answer.size());
        }
        close(client);
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "claim" || mode == "hang") && argc >= 3) {
        const auto reach_limit =
            argc > 3 ? std::chrono::milliseconds(std::stol(argv[3])) : OneCopyGuard::REACH_LIMIT;
        return claim(argv[2], mode == "hang", reach_limit);
    }
#ifndef _WIN32
    if (mode == "lock" && argc == 3) {
        return hold_lock(argv[2]);
    }
    if (mode == "impostor" && argc == 4) {
        return impostor(argv[2], static_cast<uid_t>(std::stoul(argv[3])));
    }
#endif
    std::fprintf(stderr, "usage: one_copy_holder claim|hang APP_HOME [REACH_MS] | lock FILE | "
                         "impostor SOCKET UID\n");
    return 2;
}
