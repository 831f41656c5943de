// One copy of the program per user and application home folder. The first copy holds a lock on
// APP_HOME/instance/lock and listens for later copies (a local socket beside the lock on POSIX,
// a named pipe on Windows); a later copy finds the lock held, asks the first copy to show itself
// and waits for its acknowledgement, then ends. Keying both on the home folder gives every
// user, and every throw-away HOME, a copy of its own.
//
// The lock is one the operating system holds for the process: flock() on POSIX, the file opened
// without sharing on Windows. It ends with the process however the process ends, so a copy that
// died never blocks the next start, and no start has to judge from a recorded process id
// whether a holder is gone (ids are reused, and two starts that both judge a lock stale would
// both take it). The file also records the holder's process id and host name, but only to name
// them in a message; what decides is the lock.
//
// A lock held from another machine (a home folder on NFS, whose client hands flock() on to the
// server) cannot be answered through the socket, which serves only its own machine. Such a
// start does not take over by itself, since the other copy may well be running on the same
// settings; after the reach limit it reports Unreachable, and problem() names the host and the
// lock file to remove once no copy runs there. A lock file that cannot be opened at all, or an
// instance folder that is not the user's own, is Blocked, and problem() names what to remove.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace restarter_core {

class OneCopyGuard {
public:
    enum class Claim {
        // This process is the one copy: it holds the lock and listens for later copies.
        First,
        // Another copy runs, took the request to show its window and acknowledged it.
        AlreadyRunning,
        // Another copy holds the lock but did not acknowledge a request within the reach limit.
        Unreachable,
        // The guard's files cannot be used (see problem()); nothing was started.
        Blocked,
    };

    // How long a later copy keeps trying to reach a first copy that holds the lock but does not
    // answer yet (it may be starting up) before it gives up.
    static constexpr std::chrono::milliseconds REACH_LIMIT{10000};

    // Runs on the guard's own listener thread each time a later copy asks this one to show
    // itself, before the acknowledgement goes back, with the activation token the later copy
    // passed on (empty when it had none, and always on Windows).
    using RequestHandler = std::function<void(const std::string& activation_token)>;

    OneCopyGuard(std::filesystem::path app_home, RequestHandler on_request,
                 std::chrono::milliseconds reach_limit = REACH_LIMIT);
    // Stops listening (joining the listener thread) and gives the lock up.
    ~OneCopyGuard();
    OneCopyGuard(const OneCopyGuard&) = delete;
    OneCopyGuard& operator=(const OneCopyGuard&) = delete;

    // `activation_token` is the one this copy's launcher gave it (XDG_ACTIVATION_TOKEN): a
    // later copy passes it on to the running one, whose window it lets come to the front on
    // Wayland. Not passed on on Windows, where the later copy allows the running one to take
    // the foreground instead.
    Claim claim(const std::string& activation_token = {});
    // After Unreachable or Blocked: what the user reads, naming the file or copy in the way.
    const std::string& problem() const { return problem_; }

    // Gives the guard up before this copy ends (stops listening, lets go of the lock and
    // removes its files), so that a new version started while this copy is still closing can
    // claim it. Nothing when this copy does not hold it.
    void release();
    // After a release: takes the guard back if nobody has claimed it since, without waiting.
    // True when this copy holds it again; false too when it never claimed it.
    bool reclaim();

    static std::filesystem::path lock_path(const std::filesystem::path& app_home);

    struct State; // per platform

private:
    std::unique_ptr<State> state_;
    std::string problem_;
};

} // namespace restarter_core
