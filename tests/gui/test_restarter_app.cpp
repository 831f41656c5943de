/*
 * Drives the real window in the test's own process, with a temporary home folder, a fake host,
 * scripted dialogs and a local status service in place of the real ones. A test writes the
 * settings file if it needs one, opens the window, then works the controls through the app's
 * members. What a control does at once is checked straight after the click. What the watchdog's
 * thread reports reaches the log through a queue that the event loop drains, so such checks first
 * process events until a condition holds. Where the length of a pause matters, a clock stepped by
 * the test replaces the real one.
 */
#include "log_messages.hpp"
#include "process_events_until.hpp"
#include "restarter_app.hpp"

#include "fake_host.hpp"
#include "https_server.hpp"
#include "main_window.hpp"
#include "scripted_dialogs.hpp"
#include "shown_text.hpp"
#include "temp_dir.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_test::FakeHost;
using restarter_test::read_file;
using restarter_test::ScriptedDialogs;
using restarter_test::TempDir;
using restarter_test::TestServer;
using restarter_test::write_file;

using restarter_test::process_events_until;

namespace {

// The watchdog's waits, run by the test: a wait ends early when the stop event is set, as a
// real one does, and otherwise only when the test lets it pass, as if its whole time had gone
// by. Every wait that ended is recorded with the seconds it was asked for and how it ended.
class SteppedClock : public WatchdogClock {
public:
    struct Wait {
        double seconds;
        bool woken; // ended by the stop event rather than by its time passing
        // Lets a whole record of waits be compared in one EXPECT_EQ. Comparing the doubles exactly
        // is fine here, as the seconds are whole numbers passed through without arithmetic.
        bool operator==(const Wait&) const = default;
    };

    // Time stands still on this clock: the difference between two readings is 0, however long the
    // test really takes.
    double now() const override { return 0; }
    // Runs on the watchdog's thread while the test calls the other methods from its own. It polls
    // two things in turn, a pass granted by the test and the stop event, and records exactly one
    // entry when it ends.
    void wait(StopEvent& stop, double seconds) const override {
        std::unique_lock lock(mutex_);
        // Counted before the loop, so that a test can tell that a run has reached its pause while
        // the pause is still open.
        ++begun_;
        // A pass that is already there is taken without looking at the stop event; a wait ended by
        // the stop event leaves the passes untouched for a later wait.
        while (passes_ == 0) {
            // The lock is released while sleeping; otherwise begun(), ended() and
            // let_one_wait_pass() would block the test's thread for most of the wait.
            lock.unlock();
            // Sleeps in slices of 5 ms: the stop event ends a slice early, while a new pass is
            // noticed when the current slice is over.
            const bool woken = stop.wait(0.005);
            lock.lock();
            if (woken) {
                ended_.push_back({seconds, true});
                return;
            }
        }
        // One pass ends one wait. The lock is held from the loop's last test to here, so two waits
        // cannot both use the same pass.
        --passes_;
        ended_.push_back({seconds, false});
    }

    // The waits begun so far, ended or not.
    int begun() const {
        const std::lock_guard lock(mutex_);
        return begun_;
    }
    // Returns a copy, which the test can examine without the lock while the worker goes on adding
    // entries.
    std::vector<Wait> ended() const {
        const std::lock_guard lock(mutex_);
        return ended_;
    }
    // Passes add up and are kept: one granted before a wait begins ends the next wait at once.
    void let_one_wait_pass() {
        const std::lock_guard lock(mutex_);
        ++passes_;
    }

private:
    // The members are mutable because the clock is handed over as a pointer to const, and wait()
    // has to keep its record all the same.
    mutable std::mutex mutex_;
    mutable int begun_ = 0;
    mutable int passes_ = 0;
    mutable std::vector<Wait> ended_;
};

// The window on a throw-away home, with a status service that reports every user active.
class AppTest : public ::testing::Test {
protected:
    // These members outlive the window: the destructor's body deletes the window first, and only
    // then are they destroyed, in reverse order. The app holds pointers to host and dialogs, so
    // that order has to stay.
    TempDir home;
    FakeHost host{"Linux"};
    ScriptedDialogs dialogs;
    TestServer service{restarter_test::TLS_WHERE_AVAILABLE};
    // Becomes null by itself when the window is deleted, which lets a test see that closing really
    // removed it.
    QPointer<MainWindow> root;
    // A plain pointer, which does not become null by itself. A test that closes the window must
    // clear it, or the destructor would reach through it into a deleted object.
    RestarterApp* app = nullptr;

    // Prepares the surroundings but opens no window, so that each test can first write the
    // settings the window is to find.
    AppTest() {
        host.home = home.path();
        host.executable = home / "build" / "gui" / "BrenvikRestarter";
        // The one browser to be detected: the list then offers "System Default" and "Firefox".
        host.path_executables["firefox"] = "/usr/bin/firefox";
        restarter_test::trust_test_ca();
        // Gives the same answer whatever the query asks, so a check logs "Active (last activity 3s
        // ago)." for any user name.
        service.server().Get("/api/surf-status.php", [](const httplib::Request&,
                                                        httplib::Response& response) {
            response.set_content(R"({"ok": true, "stalled": false, "seconds_since_activity": 3})",
                                 "application/json");
        });
        service.start();
    }

    // A test may end with a run still going, also after a failed ASSERT, so the run is told to
    // stop before the window is deleted.
    ~AppTest() override {
        if (app != nullptr) {
            app->stop_event->set();
            ++*app->watchdog_generation;
        }
        // Null when a test has already closed the window, and deleting null does nothing.
        delete root.data();
    }

    fs::path config_path() const { return home / ".brenvik-restarter" / "config.json"; }

    // The first-run extension offer has been made, so no question comes up 400 ms in.
    void write_config(const std::string& members) {
        // The members are raw JSON without braces: "interval": 45 gives {"base_url": "...",
        // "extension_prompted": true, "interval": 45}. The comma is left out for an empty text,
        // since JSON allows none before the closing brace.
        write_file(config_path(), "{\"base_url\": \"" + service.origin() +
                                      "\", \"extension_prompted\": true" +
                                      (members.empty() ? "" : ", " + members) + "}");
    }

    // Call it after write_config: the settings are taken up when the window opens. Without an
    // argument the run's pauses take real time.
    void open_window(std::shared_ptr<const WatchdogClock> clock = steady_watchdog_clock()) {
        root = new MainWindow;
        app = new RestarterApp(root, {.host = &host, .dialogs = &dialogs, .clock = clock});
        // The handler reads app when the window is closed, not now.
        root->set_close_handler([this] { app->on_close(); });
    }

    QStringList log_lines() const { return restarter_test::log_lines(*app->log_text); }

    // The log's lines without their "HH:MM:SS  " stamps, which every line must carry.
    QStringList log_messages() const {
        for (const QString& line : log_lines()) {
            // EXPECT rather than ASSERT, because ASSERT can only be used in a function that
            // returns void.
            EXPECT_TRUE(restarter_test::log_stamp().match(line).hasMatch()) << line.toStdString();
        }
        return restarter_test::log_messages(*app->log_text);
    }
};

} // namespace

TEST_F(AppTest, OpensWithTheSavedSettingsAndWritesNothing) {
    write_config(R"("username": "ann", "interval": 45, "cooldown": 0, "autostart": true)");
    const std::string before = read_file(config_path());

    open_window();

    EXPECT_EQ(root->windowTitle(), "Brenvik Restarter");
    EXPECT_EQ(root->size(), QSize(620, 640));
    EXPECT_EQ(root->minimumSize(), QSize(560, 560));
    EXPECT_EQ(app->username_entry->text(), "ann");
    EXPECT_EQ(app->interval_entry->text(), "45");
    // A saved 0 is a real value and must not be taken for a missing one, which would show the
    // default of 90.
    EXPECT_EQ(app->cooldown_entry->text(), "0");
    EXPECT_FALSE(app->autostart_check->isChecked()) << "the box shows the real registration";
    EXPECT_EQ(app->browser_combo->currentText(), "System Default");
    EXPECT_TRUE(app->start_btn->isEnabled());
    EXPECT_FALSE(app->stop_btn->isEnabled());
    EXPECT_EQ(style_name(app->status_dot_label), "StatusDotStopped.TLabel");
    EXPECT_EQ(app->status_label->text(), "Stopped.");
    EXPECT_EQ(app->extension_status_label->text(),
              "Surfs in a real tab instead of an embedded frame, so it also works on sites that "
              "block framing. One-time setup, about 30 seconds.");
    EXPECT_TRUE(app->log_text->isReadOnly());

    // The headings are found by their style, not by their text, so one that is added, missing or
    // out of order makes the comparison fail.
    const QStringList headings = [&] {
        QStringList texts;
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (style_name(label) == "Section.TLabel") {
                texts << label->text();
            }
        }
        return texts;
    }();
    EXPECT_EQ(headings,
              QStringList({"// ACCOUNT", "// WATCHDOG", "// BROWSER EXTENSION", "// LOG"}));
    // Compared as text, so a rewrite with the same values but other spacing or key order would
    // fail too.
    EXPECT_EQ(read_file(config_path()), before);
}

TEST_F(AppTest, ShowsEveryFixedTextAndKeepsTheFormWholeAtTheSmallestSize) {
    write_config("");
    open_window();

    const auto header_title = [&]() -> QString {
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (style_name(label) == "Header.TLabel") {
                return label->text();
            }
        }
        // A window without a title label gives an empty text, which fails the comparison below
        // instead of stopping the test.
        return {};
    };
    EXPECT_EQ(header_title(), "BRENVIK RESTARTER");
    EXPECT_EQ(app->start_btn->text(), "START");
    EXPECT_EQ(app->stop_btn->text(), "STOP");
    EXPECT_EQ(app->extension_btn->text(), "Set up");
    EXPECT_EQ(app->autostart_check->text(), "Start automatically when I log in");
    EXPECT_EQ(app->status_dot_label->text(), QString::fromUtf8("\u25CF"));

    // At the smallest size the log gives way and every control above it keeps its height.
    root->show();
    // Events are processed before measuring, so that the layout has been applied at the first
    // size; the height is the yardstick for the one at the smallest size.
    const int roomy_log_height = [&] {
        QCoreApplication::processEvents();
        return app->log_text->height();
    }();
    root->resize(root->minimumSize());
    QCoreApplication::processEvents();
    EXPECT_LT(app->log_text->height(), roomy_log_height);
    const QWidget* const controls[] = {
        app->username_entry,  app->browser_combo, app->interval_entry, app->cooldown_entry,
        app->autostart_check, app->start_btn,     app->stop_btn,       app->extension_btn};
    for (const QWidget* control : controls) {
        // Exact equality: a control may be neither squeezed nor stretched.
        EXPECT_EQ(control->height(), control->sizeHint().height())
            << control->metaObject()->className() << " " << control->accessibleName().toStdString();
    }
}

TEST_F(AppTest, BrowserListShowsDetectedBrowsersAndKeepsAMissingSavedOne) {
    // The host has no Safari, so the saved choice is missing from the detected browsers. It must
    // be added at the end and stay selected, or the next save would replace it.
    write_config(R"("browser": "Safari")");
    open_window();

    QStringList items;
    for (int i = 0; i < app->browser_combo->count(); ++i) {
        items << app->browser_combo->itemText(i);
    }
    EXPECT_EQ(items, QStringList({"System Default", "Firefox", "Safari"}));
    EXPECT_EQ(app->browser_combo->currentText(), "Safari");
}

TEST_F(AppTest, BlankUserNameIsRefusedAndNothingIsSaved) {
    // No settings file is written first, so its absence at the end shows that neither opening the
    // window nor the refused start created one.
    open_window();
    // U+3000 is the ideographic space: a check for ASCII blanks alone would accept this name.
    app->username_entry->setText(" \t\u3000 ");

    app->start_btn->click();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Brenvik Restarter");
    EXPECT_EQ(dialogs.shown[0].text, "Please enter your Brenvik username first.");
    EXPECT_FALSE(fs::exists(config_path()));
    EXPECT_TRUE(app->start_btn->isEnabled());
    EXPECT_EQ(app->watchdog_thread, nullptr);
    EXPECT_TRUE(log_lines().isEmpty());
}

TEST_F(AppTest, StartRunsTheWatchdogAndStopEndsIt) {
    write_config(R"("theme": "dark")");
    open_window();
    // The outer blanks are dropped and the inner one is kept: the saved name is "bob smith".
    app->username_entry->setText("  bob smith ");
    app->interval_entry->setText("2");
    app->browser_combo->setCurrentText("Firefox");

    app->start_btn->click();

    EXPECT_FALSE(app->start_btn->isEnabled());
    EXPECT_TRUE(app->stop_btn->isEnabled());
    EXPECT_EQ(style_name(app->status_dot_label), "StatusDotRunning.TLabel");
    // The link is shown in readable form, with the blank as it is rather than as %20.
    EXPECT_EQ(app->status_label->text(),
              QString::fromStdString("Watching " + service.origin() + "/surf/bob smith ..."));
    EXPECT_EQ(app->interval_entry->text(), "2") << "the entry keeps what the user typed";
    // The read-back record is saved: seven keys, the extra one gone, the interval raised to 5.
    const auto saved = nlohmann::ordered_json::parse(read_file(config_path()));
    // Comparing the dumps checks the order of the keys as well. The cooldown of 90 is the default:
    // neither the file nor the test sets one.
    EXPECT_EQ(saved.dump(), nlohmann::ordered_json({{"username", "bob smith"},
                                                    {"browser", "Firefox"},
                                                    {"interval", 5},
                                                    {"cooldown", 90},
                                                    {"base_url", service.origin()},
                                                    {"autostart", false},
                                                    {"extension_prompted", true}})
                                .dump());
    EXPECT_EQ(app->config, saved);
    // The first check runs on the watchdog's thread, so its line arrives later than the click.
    ASSERT_TRUE(process_events_until([&] { return log_lines().size() >= 2; }));
    EXPECT_EQ(log_messages(),
              QStringList({"Started \u2014 checking every 5s, restarting via Firefox.",
                           "Active (last activity 3s ago)."}));

    app->stop_btn->click();

    EXPECT_TRUE(app->start_btn->isEnabled());
    EXPECT_FALSE(app->stop_btn->isEnabled());
    EXPECT_EQ(style_name(app->status_dot_label), "StatusDotStopped.TLabel");
    EXPECT_EQ(app->status_label->text(), "Stopped.");
    // No events are processed between the click and this line, so STOP's own line has to be in the
    // log when click() returns.
    EXPECT_EQ(log_messages().last(), "Stopped.");
    // The run was waiting out its interval; STOP ends it at once.
    ASSERT_TRUE(process_events_until([&] { return !app->watchdog_thread->is_alive(); }));
}

TEST_F(AppTest, StopEndsARunWaitingOutALongIntervalAtOnce) {
    write_config(R"("username": "ann", "interval": 3600)");
    open_window();
    app->start_btn->click();
    // The first check is done; its hour-long wait follows.
    ASSERT_TRUE(process_events_until([&] { return log_lines().size() >= 2; }));
    // Taken before STOP, so that the check below concerns this very run, whatever the app does
    // with its own pointer.
    const auto worker = app->watchdog_thread;

    app->stop_btn->click();

    // Well within the hour: a run that STOP did not wake would still be waiting, and a Yes to
    // an update meanwhile would stop it a second time.
    EXPECT_TRUE(process_events_until([&] { return !worker->is_alive(); }))
        << "the run still waits out its interval after STOP";
}

TEST_F(AppTest, StopThenStartGivesTheNewRunItsFullPauses) {
    write_config(R"("username": "ann", "browser": "Firefox", "interval": 3600)");
    // Both runs share this clock, so its counts go on from the first run to the second.
    const auto clock = std::make_shared<SteppedClock>();
    open_window(clock);
    app->start_btn->click();
    // Both conditions are needed: the wait begins on the worker's thread and the log line arrives
    // through the event loop, in either order.
    ASSERT_TRUE(
        process_events_until([&] { return clock->begun() == 1 && log_lines().size() >= 2; }));
    app->stop_btn->click();
    // The first run has to be over before the second starts, so that its wait is already recorded
    // and cannot use up the pass meant for the new run.
    ASSERT_TRUE(process_events_until([&] { return !app->watchdog_thread->is_alive(); }));
    // A different interval, which tells the two runs' waits apart in the record.
    app->interval_entry->setText("30");

    app->start_btn->click();

    // The new run checks, then waits its interval until that has passed, and checks again.
    ASSERT_TRUE(process_events_until([&] { return clock->begun() >= 2; }));
    clock->let_one_wait_pass();
    // Three waits begun: the first run's, the second run's and the one after its second check. Six
    // lines: three from the first run with its "Stopped.", then one start and two checks.
    ASSERT_TRUE(
        process_events_until([&] { return clock->begun() >= 3 && log_lines().size() >= 6; }));
    const auto waits = clock->ended();
    // The third wait is still open and therefore not among the ended ones. A stop event left over
    // from the first run would wake the new run's waits and show up here.
    ASSERT_EQ(waits.size(), 2u) << "the new run's waits ended without their time passing: "
                                << std::count_if(waits.begin(), waits.end(),
                                                 [](const auto& wait) { return wait.woken; })
                                << " ended by the stop event";
    EXPECT_EQ(waits, (std::vector<SteppedClock::Wait>{{3600, true}, {30, false}}))
        << "only STOP may cut a wait short";
    EXPECT_EQ(log_messages(),
              QStringList({"Started \u2014 checking every 3600s, restarting via Firefox.",
                           "Active (last activity 3s ago).", "Stopped.",
                           "Started \u2014 checking every 30s, restarting via Firefox.",
                           "Active (last activity 3s ago).", "Active (last activity 3s ago)."}));
}

TEST_F(AppTest, ExtraKeysSurviveASaveOfTheHeldRecordUntilStart) {
    write_config(R"("username": "ann", "theme": "dark", "zoom": [1, 2])");
    open_window();

    save_config(app->config, host); // what a change of one setting in place does
    auto saved = nlohmann::ordered_json::parse(read_file(config_path()));
    EXPECT_EQ(saved["theme"], "dark");
    EXPECT_EQ(saved["zoom"], nlohmann::ordered_json({1, 2}));

    // START saves a record read back from the form, which has only the seven known keys, so the
    // extra ones end here.
    app->start_btn->click();
    saved = nlohmann::ordered_json::parse(read_file(config_path()));
    EXPECT_EQ(saved.size(), 7u);
    EXPECT_FALSE(saved.contains("theme"));
}

TEST_F(AppTest, FailedSaveAtStartIsShownAndNoRunStarts) {
    open_window();
    // Written after the window has opened, so that only the save meets it. A file in the folder's
    // place stops even an administrator, whom a read-only folder might not.
    write_file(home / ".brenvik-restarter", "a file where the folder belongs");
    app->username_entry->setText("bob");

    app->start_btn->click();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    // rfind with position 0 tests for a beginning; what follows is the error's own text, which is
    // not pinned down.
    EXPECT_EQ(dialogs.shown[0].text.rfind("Could not save settings:\n", 0), 0u)
        << dialogs.shown[0].text;
    EXPECT_TRUE(app->start_btn->isEnabled());
    EXPECT_EQ(app->watchdog_thread, nullptr);
    EXPECT_EQ(app->status_label->text(), "Stopped.");
}

TEST_F(AppTest, LogPumpShowsQueuedMessagesInOrder) {
    open_window();
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([this, writer] {
            for (int i = 0; i < 50; ++i) {
                // Four threads put their messages at the same time, each as "writer:number", so
                // the queue's locking is tested along with its order.
                app->log_queue->put(std::to_string(writer) + ":" + std::to_string(i));
            }
        });
    }
    // All 200 messages, 4 times 50, are queued before this thread processes events again.
    for (auto& writer : writers) {
        writer.join();
    }

    ASSERT_TRUE(process_events_until([&] { return log_lines().size() == 200; }));
    // Each writer's messages appear in the order it put them.
    std::map<QString, int> next;
    for (const QString& message : log_messages()) {
        const auto parts = message.split(':');
        ASSERT_EQ(parts.size(), 2);
        // The map starts each writer at 0 and counts up. "2:0", "0:0", "2:1" passes, as writers
        // may mix; "2:1" before "2:0" fails.
        EXPECT_EQ(parts[1].toInt(), next[parts[0]]++) << message.toStdString();
    }
}

// The status line shows the surf link, made of the user name and the service origin; markup in
// them is shown as the characters it is made of, and nothing in it can be clicked.
TEST_F(AppTest, TheStatusLineShowsTheUserNameAsPlainText) {
    const QString name = R"(1.3.0<br><a href="https://x.example">x</a>)";
    write_config(R"("username": "ann")");
    open_window();
    root->show();
    app->username_entry->setText(name);

    app->start_btn->click();

    EXPECT_EQ(restarter_test::shown_text(app->status_label),
              "Watching " + QString::fromStdString(service.origin()) + "/surf/" + name + " ...");
    EXPECT_EQ(restarter_test::links_activated_by_clicks(app->status_label), 0);
}

TEST_F(AppTest, TheLogKeepsOnlyTheNewestLines) {
    open_window();
    constexpr int dropped = 250;
    constexpr int total = RestarterApp::LOG_MAX_LINES + dropped;
    // Two pumps' worth, so that trimming also works across separate drains.
    for (int i = 0; i < total / 2; ++i) {
        app->log_queue->put("line " + std::to_string(i));
    }
    // The last line of the first half. Once it ends the log, that half has been drained, and the
    // second half needs a drain of its own.
    const QString half = QString("line %1").arg(total / 2 - 1);
    ASSERT_TRUE(process_events_until([&] { return log_messages().endsWith(half); }));
    for (int i = total / 2; i < total; ++i) {
        app->log_queue->put("line " + std::to_string(i));
    }
    const QString newest = QString("line %1").arg(total - 1);
    ASSERT_TRUE(process_events_until([&] { return log_messages().endsWith(newest); }));

    const QStringList messages = log_messages();
    ASSERT_EQ(messages.size(), RestarterApp::LOG_MAX_LINES);
    EXPECT_EQ(messages.front(), QString("line %1").arg(dropped));
    EXPECT_EQ(app->log_text->verticalScrollBar()->value(),
              app->log_text->verticalScrollBar()->maximum())
        << "the newest line stays in view";
}

TEST_F(AppTest, ClosingDuringARunEndsAtOnceAndSavesNothing) {
    write_config(R"("username": "ann")");
    open_window();
    app->start_btn->click();
    // Read after START, which saves too, so that any later difference comes from closing.
    const std::string saved = read_file(config_path());
    app->username_entry->setText("changed but never started");
    // Both are kept here because the app that holds them is gone once the window has closed.
    const auto stop_event = app->stop_event;
    const auto worker = app->watchdog_thread;

    root->close(); // the window manager's close request

    ASSERT_TRUE(process_events_until([&] { return root.isNull(); }));
    // The app went with the window; a pointer left set would make the fixture's destructor use a
    // deleted object.
    app = nullptr;
    EXPECT_TRUE(stop_event->is_set());
    EXPECT_EQ(read_file(config_path()), saved);
    // The worker may outlive the window for a moment, so its end is waited for separately.
    ASSERT_TRUE(process_events_until([&] { return !worker->is_alive(); }));
}

TEST_F(AppTest, KeyboardFocusMovesBetweenStartAndStop) {
    write_config(R"("username": "ann")");
    open_window();
    root->show();
    root->activateWindow();
    QApplication::setActiveWindow(root);
    // A widget has the keyboard focus only in the active window, so the checks mean nothing before
    // this holds.
    ASSERT_TRUE(process_events_until([&] { return root->isActiveWindow(); }));
    app->start_btn->setFocus();

    app->start_btn->click();
    // START is disabled by its own click and cannot keep the focus; it has to go to STOP, the
    // button that is usable next.
    EXPECT_TRUE(app->stop_btn->hasFocus());
    app->stop_btn->click();
    EXPECT_TRUE(app->start_btn->hasFocus());
}

// Space and Enter (either key) press the focused START, STOP and Set up, as a click does.
TEST_F(AppTest, SpaceAndEnterPressTheFocusedButton) {
    write_config(R"("username": "ann")");
    open_window();
    root->show();
    QApplication::setActiveWindow(root);
    ASSERT_TRUE(process_events_until([&] { return root->isActiveWindow(); }));
    ASSERT_TRUE(app->extension_btn->isEnabled()) << "the build's extension files";
    const auto press = [](QWidget* widget, Qt::Key key) {
        widget->setFocus(Qt::TabFocusReason);
        // A failed ASSERT leaves only this lambda, not the test, so the checks after the call
        // still run.
        ASSERT_TRUE(process_events_until([widget] { return widget->hasFocus(); }));
        const QString text = key == Qt::Key_Space ? " " : "\r";
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(widget, &down);
        // The release is needed as well: Qt presses a button when Space goes down and clicks it
        // when Space comes up.
        QApplication::sendEvent(widget, &up);
    };
    // Return is the key on the main block and Enter the one on the number pad. Each round ends
    // stopped, so the next key starts from the same state.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        press(app->start_btn, key);
        EXPECT_EQ(app->status_label->text().left(9), "Watching ");
        press(app->stop_btn, key);
        EXPECT_EQ(app->status_label->text(), "Stopped.");
        // The dialogs add up over the rounds, so each round compares with the count just before
        // its own key press.
        const std::size_t shown = dialogs.shown.size();
        press(app->extension_btn, key);
        EXPECT_EQ(dialogs.shown.size(), shown + 1) << "the setup did not run";
    }
}
