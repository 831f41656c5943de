// The window's resident memory with an empty log and after many lines went through the log
// pump, measured by the process itself from /proc/self/status. The real RestarterApp on Qt's
// offscreen platform; lines go onto its log queue in bursts of one pump's worth, as workers put
// them. Run through bench/log_memory.sh.
//
//   log_memory_bench [LINES] [--unbounded]
//
// --unbounded lifts the log's line limit, to show what the limit saves.

#include "application.hpp"
#include "dialogs.hpp"
#include "main_window.hpp"
#include "restarter_app.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Answers every box with no; the bench's settings ask nothing.
class NoDialogs : public restarter_gui::Dialogs {
public:
    void show_error(QWidget*, const QString&, const QString&) override {}
    void show_info(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<QString> pick_browser(QWidget*, const QStringList&) override { return {}; }
};

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void run_events_for(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Resident memory once the window has been idle for a moment, as the running program holds it:
// nothing is handed back to the system that the program would not hand back itself.
long settled_resident_kib() {
    run_events_for(std::chrono::milliseconds(500));
    return resident_kib();
}

} // namespace

int main(int argc, char** argv) {
    long lines = 500000;
    bool unbounded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unbounded") {
            unbounded = true;
        } else {
            lines = std::stol(arg);
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int qt_argc = 1;
    restarter_gui::Application app(qt_argc, argv);
    NoDialogs dialogs;
    auto* root = new restarter_gui::MainWindow;
    auto* controller = new restarter_gui::RestarterApp(root, {.dialogs = &dialogs});
    if (unbounded) {
        controller->log_text->setMaximumBlockCount(0);
    }
    root->show();

    run_events_for(std::chrono::milliseconds(2000)); // start-up timers and the update check
    const long idle = settled_resident_kib();

    // One pump's worth at a time: the pump drains every 200 ms.
    constexpr long BURST = 5000;
    QElapsedTimer timer;
    timer.start();
    for (long done = 0; done < lines;) {
        const long burst_end = std::min(lines, done + BURST);
        std::string last;
        for (; done < burst_end; ++done) {
            last = "Active (last activity " + std::to_string(done % 90) + "s ago). #" +
                   std::to_string(done);
            controller->log_queue->put(last);
        }
        const QString expected = QString::fromStdString(last);
        while (!controller->log_text->document()->lastBlock().text().endsWith(expected)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const qint64 pump_ms = timer.elapsed();
    const long after = settled_resident_kib();

    std::printf("log limit:        %s\n",
                unbounded ? "none"
                          : std::to_string(restarter_gui::RestarterApp::LOG_MAX_LINES).c_str());
    std::printf("lines pumped:     %ld in %lld ms\n", lines, static_cast<long long>(pump_ms));
    std::printf("lines kept:       %d\n", controller->log_text->document()->blockCount());
    std::printf("resident idle:    %ld KiB\n", idle);
    std::printf("resident after:   %ld KiB\n", after);
    std::printf("above idle:       %ld KiB (%.2f MB)\n", after - idle,
                static_cast<double>(after - idle) * 1024.0 / 1e6);
    delete root;
    return 0;
}
