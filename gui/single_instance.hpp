// One copy of the program per user. The first copy holds a lock file in the application home
// folder and listens on a local socket (a named pipe on Windows) named after that folder; a
// later copy finds the lock held, connects, and so asks the first copy to bring its window to
// the front, then ends. Keying both on the home folder gives every user, and every throw-away
// HOME, a copy of its own. A copy that died leaves a lock that names a process no longer
// there, which the next start takes over.
#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

namespace restarter_gui {

class SingleInstance {
public:
    enum class Claim {
        // This process is the one copy: it holds the lock and listens for later copies.
        First,
        // Another copy runs and has been asked to show its window.
        AlreadyRunning,
        // Another copy holds the lock but did not take the request within the time allowed.
        Unreachable,
    };

    // How long a later copy keeps trying to reach a first copy that holds the lock but does not
    // listen yet (it is starting up) before it gives up.
    static constexpr std::chrono::milliseconds REACH_LIMIT{10000};

    explicit SingleInstance(const std::filesystem::path& app_home);
    // Stops listening and gives the lock up.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Claim claim();
    // From now on every request from a later copy shows `window`: shown, un-minimised, raised
    // and activated. A request that came before this call is served now.
    void serve(QWidget* window);
    // Gives the guard up before this copy ends (stops listening, lets go of the lock), so that
    // a new version started while this copy is still closing can claim it. Nothing when this
    // copy does not hold it.
    void release();
    // After a release: takes the guard back if nobody has claimed it since, without waiting.
    // True when this copy holds it again.
    bool reclaim();

    // The lock file and the socket (or pipe) name for an application home folder.
    static std::filesystem::path lock_path(const std::filesystem::path& app_home);
    static QString server_name(const std::filesystem::path& app_home);

private:
    void listen();
    void on_request();

    std::filesystem::path app_home_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    QPointer<QWidget> window_;
    bool request_waiting_ = false;
};

// Brings a top-level window to the user: shown, out of the minimised state, on top, active.
void bring_to_front(QWidget* window);

} // namespace restarter_gui
