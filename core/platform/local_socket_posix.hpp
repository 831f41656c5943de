// Small pieces of Unix-socket I/O with deadlines, for the one-copy guard's POSIX half: who is on
// the other end, the descriptor flags, and sending and receiving short messages in whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace restarter_core::local_socket {

// The user the process on the other end of a connected socket runs as.
std::optional<uid_t> peer_user(int fd);

// Sets close-on-exec on `fd`, and when asked non-blocking; returns `fd`.
int with_flags(int fd, bool non_blocking);

// Milliseconds from now to `deadline`, at least 0: a time-out for poll().
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// Sends all of `bytes`, stopping silently at the first failure (the peer learns of it by what it
// does not receive). Never raises SIGPIPE.
void send_all(int fd, std::string_view bytes);

// Reads exactly `expected` from a non-blocking socket by `deadline`, or until a `wake`
// descriptor (when given) becomes readable. False for anything else: other bytes, too few, an
// end of stream or the deadline.
bool receive_exactly(int fd, std::string_view expected,
                     std::chrono::steady_clock::time_point deadline, int wake = -1);

// What a non-blocking socket holds already, without waiting, up to `limit` bytes.
std::string receive_waiting(int fd, std::size_t limit);

} // namespace restarter_core::local_socket
