#include "single_instance.hpp"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>

#include <iostream>
#include <system_error>
#include <thread>

namespace restarter_gui {

namespace fs = std::filesystem;

namespace {

constexpr const char* INSTANCE_FOLDER = "instance";
constexpr const char* LOCK_FILE = "lock";
constexpr const char* SOCKET_FILE = "socket";
constexpr const char* NAME_PREFIX = "brenvik-restarter-";
// A Unix socket's path must fit in sockaddr_un (108 bytes on Linux, 104 on macOS).
constexpr std::size_t SOCKET_PATH_MAX = 100;
constexpr std::chrono::milliseconds CONNECT_WAIT{1000};
constexpr std::chrono::milliseconds RETRY_PAUSE{100};

QString path_text(const fs::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QString::fromStdString(path.string());
#endif
}

// The folder's absolute path, hashed: a name that is the same for every copy started with this
// home folder, and differs for every other.
QString hashed_name(const fs::path& app_home) {
    const QByteArray key = path_text(fs::absolute(app_home).lexically_normal()).toUtf8();
    return QString::fromLatin1(NAME_PREFIX) +
           QString::fromLatin1(
               QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

// Asks the copy listening on `name` to show itself: the connection is the request.
bool ask_running_copy(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(static_cast<int>(CONNECT_WAIT.count()))) {
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

} // namespace

SingleInstance::SingleInstance(const fs::path& app_home) : app_home_(app_home) {}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    if (server_) {
        server_->close(); // removes the socket file
        server_.reset();
    }
    if (lock_) {
        lock_->unlock();
    }
}

bool SingleInstance::reclaim() {
    if (!lock_ || lock_->isLocked()) {
        return lock_ != nullptr;
    }
    if (!lock_->tryLock(0)) {
        return false;
    }
    listen();
    return true;
}

fs::path SingleInstance::lock_path(const fs::path& app_home) {
    return app_home / INSTANCE_FOLDER / LOCK_FILE;
}

QString SingleInstance::server_name(const fs::path& app_home) {
#ifdef _WIN32
    // A pipe name, not a path.
    return hashed_name(app_home);
#else
    // Inside the user's own folder where it fits; otherwise Qt puts it in the temporary folder.
    const fs::path in_home = app_home / INSTANCE_FOLDER / SOCKET_FILE;
    if (in_home.string().size() <= SOCKET_PATH_MAX) {
        return path_text(in_home);
    }
    return hashed_name(app_home);
#endif
}

SingleInstance::Claim SingleInstance::claim() {
    const fs::path lock_file = lock_path(app_home_);
    std::error_code error;
    fs::create_directories(lock_file.parent_path(), error);
    if (!error) {
        fs::permissions(lock_file.parent_path(), fs::perms::owner_all, error);
    }
    lock_ = std::make_unique<QLockFile>(path_text(lock_file));
    // The first copy runs for months: its lock goes stale only when the process it names is
    // gone, never with age.
    lock_->setStaleLockTime(0);

    const auto deadline = std::chrono::steady_clock::now() + REACH_LIMIT;
    while (true) {
        if (lock_->tryLock(0)) {
            listen();
            return Claim::First;
        }
        if (lock_->error() != QLockFile::LockFailedError) {
            // No lock can be taken here at all: run without the guard rather than not at all.
            std::cerr << "Brenvik Restarter: cannot create " << lock_file.string()
                      << "; a second copy will not be noticed.\n";
            lock_.reset();
            return Claim::First;
        }
        // Held by a copy that runs. It listens once it has the lock; until then, try again.
        if (ask_running_copy(server_name(app_home_))) {
            return Claim::AlreadyRunning;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Claim::Unreachable;
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

void SingleInstance::listen() {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = server_name(app_home_);
    // A socket file left by a copy that died. This process holds the lock, so nobody else
    // listens on it.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        std::cerr << "Brenvik Restarter: cannot listen on " << name.toStdString() << " ("
                  << server_->errorString().toStdString()
                  << "); a second copy will not bring this window to the front.\n";
        return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this] { on_request(); });
}

void SingleInstance::on_request() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->abort();
        socket->deleteLater();
    }
    if (window_.isNull()) {
        request_waiting_ = true; // the window is still being built
        return;
    }
    bring_to_front(window_);
}

void SingleInstance::serve(QWidget* window) {
    window_ = window;
    if (request_waiting_) {
        request_waiting_ = false;
        bring_to_front(window);
    }
}

void bring_to_front(QWidget* window) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace restarter_gui
