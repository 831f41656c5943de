// Proves that the sanitizer lanes see a worker that reads an object of ours after Qt deleted it:
// the object is the child of a QObject that the GUI thread hands to deleteLater, so the memory
// is freed from inside Qt's event loop (posted deferred delete, then parent deletion), which is
// exactly where the lanes' settings for Qt's own uninstrumented code could hide it. A worker,
// started the way the window starts its own, still holds a plain pointer and reads the object
// after it is gone. The lane must report it and end the process: ctest passes the canary only
// on that report.
#include "application.hpp"
#include "detached_thread.hpp"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

class WatchedByAWorker : public QObject {
public:
    using QObject::QObject;
    int reading = 42;
};

// Set, relaxed, once the object is freed: the worker learns of it without any ordering that a
// sanitizer would take as synchronisation, and still reads strictly after the free.
std::atomic<bool> object_freed{false};

// Waits until the GUI thread has deleted the object, then reads its member: the access the
// lane must report. (Through a plain pointer to the member, so that the read is the only fault:
// a member access through the dead object would also trip the undefined-behaviour check of its
// type, even with the report switched off.)
[[gnu::noinline]] int read_after_qt_deleted_it(const int* reading) {
    while (!object_freed.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *reading;
}

} // namespace

int main(int argc, char** argv) {
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(name);
        std::fprintf(stderr, "%s=%s\n", name, options != nullptr ? options : "(unset)");
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    restarter_gui::Application app(argc, argv);

    auto* parent = new QObject;
    const auto* watched = new WatchedByAWorker(parent);
    // `destroyed` comes before the children are freed; the call it posts runs once the
    // deferred delete under way has freed them too.
    QObject::connect(parent, &QObject::destroyed, &app, [] {
        QTimer::singleShot(0, [] { object_freed.store(true, std::memory_order_relaxed); });
    });
    std::atomic<int> read{0};
    QTimer::singleShot(0, &app, [reading = &watched->reading, &read] {
        restarter_gui::start_detached_thread(
            [reading, &read] { read = read_after_qt_deleted_it(reading); });
    });
    QTimer::singleShot(100, &app, [parent] { parent->deleteLater(); });
    QTimer::singleShot(600, &app, [&app] { app.quit(); });
    app.exec();
    restarter_gui::wait_for_detached_threads(std::chrono::seconds(5));

    std::printf("the canary ran to its end without a report (read %d)\n", read.load());
    return 0;
}
