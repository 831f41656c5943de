// The window's resident memory with an empty log and after many lines went through the log
// pump, measured by the process itself from /proc/self/status. The real RestarterApp on Qt's
// offscreen platform; lines go onto its log queue in bursts of one pump's worth, as workers put
// them. Run through bench/log_memory.sh.
//
//   log_memory_bench [LINES] [--unbounded] [--hostile]
//
// --unbounded lifts the log's line limit, to show what the limit saves. --hostile makes every
// line the one a check logs when the service rejects it with a 256 KiB error text, one a cycle,
// and reads resident memory every 1,000 of them as well.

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
#include <functional>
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

// The watchdog's line for a status answer that rejects the check with this error text.
std::string rejected_check_line(const std::string& error) {
    return "Server rejected the status check (" + error + ") \u2014 check the username.";
}

// Puts `lines` lines made by `line_for` onto the log queue, `burst` at a time, each burst drained
// by the log pump before the next; calls `checkpoint` after every `checkpoint_every` lines.
void pump_lines(restarter_gui::RestarterApp& controller, long lines, long burst,
                const std::function<std::string(long)>& line_for, long checkpoint_every,
                const std::function<void(long)>& checkpoint) {
    for (long done = 0; done < lines;) {
        const long burst_end = std::min(lines, done + burst);
        std::string last;
        for (; done < burst_end; ++done) {
            last = line_for(done);
            controller.log_queue->put(last);
        }
        // The view shows what the queue kept: the start of the line is enough to know it.
        const QString expected = QString::fromStdString(last.substr(0, 60));
        while (!controller.log_text->document()->lastBlock().text().contains(expected)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (checkpoint_every > 0 && done % checkpoint_every == 0) {
            checkpoint(done);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    long lines = 500000;
    bool unbounded = false;
    bool hostile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unbounded") {
            unbounded = true;
        } else if (arg == "--hostile") {
            hostile = true;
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

    QElapsedTimer timer;
    timer.start();
    if (hostile) {
        // A check every cycle, each answered with a 256 KiB error text (a different one each
        // time, so that nothing can share it); 100 cycles' lines a pump, fewer than a flood.
        constexpr long CHECKPOINT_EVERY = 1000;
        const std::string error(256 * 1024, 'x');
        pump_lines(
            *controller, lines, 100,
            [&](long cycle) { return rejected_check_line(std::to_string(cycle) + error); },
            CHECKPOINT_EVERY,
            [&](long done) { std::printf("after %6ld cycles: %ld KiB\n", done, resident_kib()); });
    } else {
        // One pump's worth at a time: the pump drains every 200 ms.
        pump_lines(
            *controller, lines, 5000,
            [](long done) {
                return "Active (last activity " + std::to_string(done % 90) + "s ago). #" +
                       std::to_string(done);
            },
            0, [](long) {});
    }
    const qint64 pump_ms = timer.elapsed();
    const long after = settled_resident_kib();

    std::printf("log limit:        %s\n",
                unbounded ? "none"
                          : std::to_string(restarter_gui::RestarterApp::LOG_MAX_LINES).c_str());
    std::printf("lines pumped:     %ld in %lld ms%s\n", lines, static_cast<long long>(pump_ms),
                hostile ? " (each a 256 KiB error text)" : "");
    std::printf("lines kept:       %d\n", controller->log_text->document()->blockCount());
    std::printf("resident idle:    %ld KiB\n", idle);
    std::printf("resident after:   %ld KiB\n", after);
    std::printf("above idle:       %ld KiB (%.2f MB)\n", after - idle,
                static_cast<double>(after - idle) * 1024.0 / 1e6);
    delete root;
    return 0;
}
