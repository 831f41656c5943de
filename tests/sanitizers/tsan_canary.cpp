// Proves that the ThreadSanitizer lane can see a race between the window and a worker. A Qt slot
// starts a worker the way the window starts its own, and that worker and a later slot on the GUI
// thread both write a plain variable with nothing ordering them. ThreadSanitizer must report a
// data race on that variable, under the lane's own options and suppressions, which the canary
// prints first: ctest passes it only on that report, so the lane turns red the day the
// suppressions or the options hide such races.
#include "application.hpp"
#include "detached_thread.hpp"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

int shared_plain_value = 0; // deliberately unsynchronised

} // namespace

int main(int argc, char** argv) {
    const char* options = std::getenv("TSAN_OPTIONS");
    std::fprintf(stderr, "TSAN_OPTIONS=%s\n", options != nullptr ? options : "(unset)");
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    restarter_gui::Application app(argc, argv);

    QTimer::singleShot(
        0, &app, [] { restarter_gui::start_detached_thread([] { shared_plain_value = 1; }); });
    // Only time separates the two writes: sleeping is not synchronisation, so the report does
    // not depend on which write comes first.
    QTimer::singleShot(300, &app, [] {
        shared_plain_value = 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    QTimer::singleShot(600, &app, [&app] { app.quit(); });
    app.exec();

    std::printf("the canary ran to its end without a race report (value %d)\n", shared_plain_value);
    return 0;
}
