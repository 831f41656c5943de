/*
 * Opens the program's main window against a local web service and checks what the update check at
 * start leaves behind: log lines, dialogs, folders, requests and attempted commands. A test
 * publishes a manifest, scripts the answers to the dialogs, opens the window and then runs the
 * event loop until an expected state appears or a span of time has passed. The fixture holds the
 * folders, the fake host, the service and the window that the tests share. Whatever a window is to
 * see at its start, such as the manifest, the host's system or the publisher, has to be set before
 * it is opened. The service's request log grows through a whole test, so a test that opens several
 * windows counts from a baseline.
 */
#include "log_messages.hpp"
#include "process_events_until.hpp"
#include "restarter_app.hpp"

#include "detached_thread.hpp"
#include "dev_service_process.hpp"
#include "fake_host.hpp"
#include "gate.hpp"
#include "https_server.hpp"
#include "main_window.hpp"
#include "scripted_dialogs.hpp"
#include "settings.hpp"
#include "single_instance.hpp"
#include "temp_dir.hpp"
#include "zip_builder.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace restarter_gui;
using restarter_test::DevServiceProcess;
using restarter_test::FakeHost;
using restarter_test::read_file;
using restarter_test::ScriptedDialogs;
using restarter_test::ShownDialog;
using restarter_test::TempDir;
using restarter_test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using restarter_test::process_events_until;

namespace {

// Starts with its own two line breaks. The expected text is the sentence ending in "install.", two
// line breaks, the notes and then this, so without notes four line breaks meet.
constexpr const char* UPDATE_TEXT_END =
    "\n\nInstall it now? The app will close for a few seconds and reopen on the new version. You "
    "can also do this later \u2014 it'll ask again next time you start the app.";

// Lets the event loop run for a while, to show that something does not happen.
void keep_processing_events(std::chrono::milliseconds how_long) {
    // The condition is nothing but the deadline, so events are handled for the whole span whatever
    // else happens. The steady clock keeps a change of the system time from shortening or
    // stretching it.
    const auto until = std::chrono::steady_clock::now() + how_long;
    process_events_until([&] { return std::chrono::steady_clock::now() >= until; });
}

// The window on a throw-away home and temporary folder, with the dev service as its web
// service: the manifest file the test writes, the downloads folder, a request log, and the
// member "alice" whose session is active.
class UpdateFlowTest : public ::testing::Test {
protected:
    // Three separate folders, so that a listing of the temporary folder shows neither settings nor
    // served files. They are declared before the service and therefore destroyed after it, which
    // keeps them in place while it still runs.
    TempDir home;
    TempDir system_temp;
    TempDir served;
    FakeHost host{"Linux"};
    ScriptedDialogs dialogs;
    std::unique_ptr<DevServiceProcess> service;
    // Turns null by itself when the window is destroyed, which is how the tests notice that the
    // program has closed.
    QPointer<MainWindow> root;
    // Nothing resets this pointer when the window goes, so it may be used only while `root` is not
    // null. Tests that need something from it afterwards copy that beforehand.
    RestarterApp* app = nullptr;
    // The number of version requests in the log just before the latest window was opened.
    long checks_before_ = 0;
    // A build that names the publisher of its Windows installers.
    std::string publisher = "CN=Brenvik Test Publisher, O=Brenvik Test, C=NO";
    // The one-copy guard the window is given, if any.
    SingleInstance* single_instance = nullptr;
    // What `open` reports in a macOS update.
    int open_status = 0;

    // Points the host's home and temporary folder at the throw-away ones before any window exists,
    // so that the settings and the downloads of a test land there. The downloads folder is created
    // before the service is started with its path.
    UpdateFlowTest() {
        // The service and the test servers are reached over https with certificates of a test
        // authority, so this has to come before the first request.
        restarter_test::trust_test_ca();
        host.home = home.path();
        host.temp = system_temp.path();
        host.executable = home / "build" / "gui" / "BrenvikRestarter"; // a development run
        fs::create_directories(served / "downloads");
        service = std::make_unique<DevServiceProcess>(std::vector<std::string>{
            "--manifest-file", (served / "manifest.json").string(), "--downloads",
            (served / "downloads").string(), "--request-log", (served / "requests.log").string(),
            "--user", "alice=active"});
    }

    // The window may be gone already, closed by the program or deleted by the test. Otherwise a
    // watchdog run may still be under way, so it is signalled through `app` first, while the
    // window still exists. This body runs before the members are destroyed, so the host, the
    // dialogs and the service outlast the window that uses them.
    ~UpdateFlowTest() override {
        if (!root.isNull()) {
            app->stop_event->set();
            ++*app->watchdog_generation;
        }
        // Needs no check of its own, since deleting a null pointer does nothing.
        delete root.data();
    }

    std::string origin() const { return service->origin(); }
    // Replaces the whole manifest file. A test can call it again between two windows to give the
    // next start a different answer.
    void publish(const ordered_json& manifest) {
        write_file(served / "manifest.json", manifest.dump());
    }

    // Writes the settings of a known member and then builds the window and the program on it. It
    // overwrites `root` and `app`, so a test that opens several windows deletes the earlier one
    // first.
    void open_window(const std::string& base_url) {
        // Counted before the window exists; counted later, it could include the new window's own
        // request, and `version_requested` would then stay false.
        checks_before_ = version_requests();
        write_file(home / ".brenvik-restarter" / "config.json",
                   ordered_json{{"username", "alice"},
                                {"interval", 5},
                                {"base_url", base_url},
                                {"extension_prompted", true}}
                       .dump());
        root = new MainWindow;
        app = new RestarterApp(root, {.host = &host,
                                      .dialogs = &dialogs,
                                      .update_publisher = publisher,
                                      .single_instance = single_instance});
        // Sends a close of the window through the program's own shutdown, so `root->close()` in a
        // test takes that path too. The handler holds a pointer to the fixture, which is valid
        // because the fixture deletes the window before it goes itself.
        root->set_close_handler([this] { app->on_close(); });
    }
    void open_window() { open_window(origin()); }

    // The log's messages without their time stamps.
    QStringList log_messages() const { return restarter_test::log_messages(*app->log_text); }
    bool logged(const QString& message) const { return log_messages().contains(message); }

    // Reads the log anew on every call, so it can be polled while the service is writing. A line
    // is the method, a tab, the target, a tab and the rest; a last line that breaks off before its
    // second tab is left out. If the log cannot be opened, the result is empty.
    std::vector<std::string> requested_targets() const {
        std::vector<std::string> targets;
        std::ifstream in(served / "requests.log");
        std::string method;
        std::string target;
        std::string rest;
        while (std::getline(in, method, '\t') && std::getline(in, target, '\t') &&
               std::getline(in, rest)) {
            targets.push_back(target);
        }
        return targets;
    }
    long version_requests() const {
        // Compares the whole target, so a request with a query string would not be counted.
        return std::ranges::count(requested_targets(), "/api/restarter-version.php");
    }
    // Whether the window opened last has asked for the version.
    bool version_requested() const { return version_requests() > checks_before_; }
    long download_requests() const {
        return std::ranges::count_if(requested_targets(), [](const std::string& target) {
            return target.starts_with("/downloads/");
        });
    }

    // Recognises the program's folders by their name prefix, directly in the temporary folder and
    // not below it. The order of a directory listing is unspecified, so a test that expects more
    // than one folder must not rely on their order.
    std::vector<fs::path> update_folders() const {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(system_temp.path())) {
            if (entry.path().filename().string().starts_with("brenvik-restarter-update-")) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }

    // Once the check was asked, its answer reaches the window within moments; a while longer
    // shows that nothing follows.
    void let_the_check_finish() {
        // A failed assertion here leaves only this helper: the test is marked as failed but goes
        // on after the call.
        ASSERT_TRUE(process_events_until([&] { return version_requested(); }));
        keep_processing_events(std::chrono::milliseconds(1500));
    }

    // Serves an installer and a manifest that names it. The content is a short text and not a real
    // program; the tests compare it with what was saved.
    void publish_windows_update(const ordered_json& extra = ordered_json::object()) {
        write_file(served / "downloads" / "setup-1.3.0.exe", "MZ the new installer");
        ordered_json manifest = {
            {"version", "1.3.0"},
            {"downloads", {{"windows", origin() + "/downloads/setup-1.3.0.exe"}}}};
        // Members of `extra` are added to the manifest or replace those of the same name as a
        // whole. With `{"notes": "n"}` the version and the downloads stay; with a "downloads"
        // member the address above would be gone.
        manifest.update(extra);
        publish(manifest);
    }

    // A macOS update of the bundle at `bundle`, signed by the expected team: the host runs as
    // that bundle, codesign names the team, `open` reports `open_status`, and the served
    // archive holds a new executable and the Info.plist of a newer version. `on_command` sees
    // every command first and may make it fail.
    void publish_mac_update(const fs::path& bundle,
                            std::function<void(const std::vector<std::string>&)> on_command = {}) {
        host.system = "Darwin";
        host.executable = bundle / "Contents/MacOS/BrenvikRestarter";
        // Stays with the host after this function has returned, so it keeps its own copy of
        // `on_command`. The status of `open` is read when the command runs, which lets a test
        // change `open_status` after publishing.
        host.command_handler = [this, on_command](const std::vector<std::string>& argv) {
            // Runs before the command gets its answer, so a rename that the test makes fail here
            // is already set to fail when the program takes its next step.
            if (on_command) {
                on_command(argv);
            }
            if (argv[0] == "/usr/bin/codesign" && argv[1] == "--display") {
                return restarter_core::CommandOutput{0, "TeamIdentifier=TEAM123456\n"};
            }
            if (argv[0] == "/usr/bin/open") {
                return restarter_core::CommandOutput{open_status, ""};
            }
            // Other commands, such as the signature check itself, succeed without output.
            return restarter_core::CommandOutput{0, ""};
        };
        // The octal numbers are Unix file modes: a regular file that may be executed (0100755) and
        // one that may not (0100644). The archive has a fixed bundle name, whatever the installed
        // bundle is called.
        restarter_test::write_zip(
            served / "downloads" / "mac.zip",
            {{"BrenvikRestarter.app/Contents/MacOS/BrenvikRestarter", "new", 0100755},
             {"BrenvikRestarter.app/Contents/Info.plist",
              "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
              "<string>99.0.0</string></dict></plist>",
              0100644}});
        publish(
            {{"version", "1.3.0"}, {"downloads", {{"macos", origin() + "/downloads/mac.zip"}}}});
    }

    // Looks through every dialog recorded so far, so a test with several starts has to clear
    // `dialogs.shown` between them, or the question of an earlier start would count.
    bool question_shown() const {
        return std::ranges::any_of(
            dialogs.shown, [](const ShownDialog& shown) { return shown.kind == "question"; });
    }
};

// 1.2.0 does not count as newer, while the other tests use 1.3.0 as an update. The host is Windows
// because an update there would leave a log line and a folder, so their absence says something.
TEST_F(UpdateFlowTest, NoNewerVersionShowsNothing) {
    publish({{"version", "1.2.0"}, {"downloads", {{"linux", "x"}}}});
    host.system = "Windows";
    open_window();

    let_the_check_finish();

    EXPECT_THAT(log_messages(), IsEmpty());
    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_THAT(update_folders(), IsEmpty());
    EXPECT_EQ(version_requests(), 1) << "one check per start";
}

TEST_F(UpdateFlowTest, AnUnreachableServiceShowsNothing) {
    host.system = "Windows";
    // Nothing is expected to listen on this local port, so the check fails without reaching the
    // service. There is no request to wait for in the log, which is why the test only lets time
    // pass.
    open_window("https://127.0.0.1:9");

    keep_processing_events(std::chrono::milliseconds(3000));

    EXPECT_THAT(log_messages(), IsEmpty());
    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_THAT(update_folders(), IsEmpty());
}

// Three starts that may report a new version but not fetch it: Linux, a macOS program that does
// not run from a bundle, and Windows without a publisher. The cases also cover a version given as
// a number, printed as "2", and a missing page, which leaves the line ending in a colon and a
// space.
TEST_F(UpdateFlowTest, WithoutSelfUpdateOnlyTheVersionAndItsPageAreLogged) {
    const ordered_json windows_update = {
        {"version", "1.3.0"},
        {"info_url", "https://brenvik.example/restarter/1.3.0"},
        {"downloads", {{"windows", origin() + "/downloads/setup-1.3.0.exe"}}}};
    // The installer is really there to be fetched, so a count of zero downloads means that it was
    // not asked for.
    write_file(served / "downloads" / "setup-1.3.0.exe", "MZ the new installer");
    const struct {
        const char* system;
        const char* publisher;
        ordered_json manifest;
        const char* line;
    } cases[] = {
        {"Linux",
         "CN=Any",
         {{"version", 2},
          {"info_url", "https://brenvik.example/restarter/2"},
          {"downloads", {{"windows", "https://brenvik.example/setup.exe"}}}},
         "Version 2 is available: https://brenvik.example/restarter/2"},
        {"Darwin", "CN=Any", {{"version", "1.3.0"}}, "Version 1.3.0 is available: "},
        // A Windows build that names no publisher refuses every installer: it downloads none.
        {"Windows", "", windows_update,
         "Version 1.3.0 is available: https://brenvik.example/restarter/1.3.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        host.system = c.system;
        publisher = c.publisher;
        publish(c.manifest);
        open_window();

        // The first wait ends as soon as a line appears; the second gives a further line, a dialog
        // or a download the time to show up, so that the exact comparison below means something.
        ASSERT_TRUE(process_events_until([&] { return !log_messages().isEmpty(); }));
        let_the_check_finish();

        EXPECT_THAT(log_messages(), ElementsAre(QString::fromUtf8(c.line)));
        EXPECT_THAT(dialogs.shown, IsEmpty());
        EXPECT_THAT(update_folders(), IsEmpty());
        EXPECT_EQ(download_requests(), 0);
        dialogs.shown.clear();
        // Ends this start before the next one is opened. No run was started, so there is none to
        // stop first.
        delete root.data();
    }
}

// The version comes from the service: the log shows markup in it as the characters it is made
// of, and nothing in the log can be clicked.
TEST_F(UpdateFlowTest, TheLogShowsAVersionWithMarkupAsPlainText) {
    const std::string version = R"(1.3.0<br><a href="https://x.example">x</a>)";
    publish({{"version", version}, {"info_url", "https://brenvik.example/<b>new</b>"}});
    open_window();
    // The window has to be shown for the log's viewport to be laid out at its real size, which the
    // scan below walks over.
    root->show();

    ASSERT_TRUE(process_events_until([&] { return !log_messages().isEmpty(); }));

    EXPECT_THAT(log_messages(),
                ElementsAre(QString::fromStdString(
                    "Version " + version + " is available: https://brenvik.example/<b>new</b>")));
    QWidget* viewport = app->log_text->viewport();
    // Asks at every second pixel in both directions whether a link lies there. `anchorAt` gives an
    // empty string where there is none, so one clickable spot of two pixels or more in width and
    // height fails the test.
    for (int y = 0; y < viewport->height(); y += 2) {
        for (int x = 0; x < viewport->width(); x += 2) {
            ASSERT_EQ(app->log_text->anchorAt(QPoint(x, y)), QString()) << x << "," << y;
        }
    }
}

TEST_F(UpdateFlowTest, WindowsDownloadsIntoAPrivateFolderAsksAndNoEndsIt) {
    host.system = "Windows"; // a development run: Windows updates itself in both run modes
    publish_windows_update({{"notes", "Faster restarts."}, {"info_url", "https://x"}});
    open_window();

    ASSERT_TRUE(process_events_until([&] { return question_shown(); }));
    // The question can be up before the log has shown its lines, so the two are waited for
    // separately.
    ASSERT_TRUE(process_events_until([&] { return log_messages().size() >= 2; }));

    EXPECT_THAT(
        log_messages(),
        ElementsAre(QString::fromUtf8("Version 1.3.0 is available \u2014 downloading in the "
                                      "background..."),
                    "Version 1.3.0 downloaded and ready to install."));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Update available");
    EXPECT_EQ(dialogs.shown[0].text, std::string("Brenvik Restarter 1.3.0 has been downloaded and "
                                                 "is ready to install.\n\nFaster restarts.") +
                                         UPDATE_TEXT_END);
    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(app->_update_tmp_dir, folders[0]);
    // Compares the permissions exactly: read, write and search for the owner, and nothing for the
    // group or others.
    EXPECT_EQ(fs::status(folders[0]).permissions(), fs::perms::owner_all);
    EXPECT_EQ(read_file(folders[0] / "BrenvikRestarterSetup.exe"), "MZ the new installer");

    // The answer was No: nothing more happens in this start, and the download stays.
    keep_processing_events(std::chrono::milliseconds(1500));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(log_messages().size(), 2);
    EXPECT_TRUE(host.attempted().empty());
    EXPECT_EQ(download_requests(), 1);
    EXPECT_TRUE(fs::exists(folders[0] / "BrenvikRestarterSetup.exe"));
}

// Says yes while a run is active and follows the order of events: the run stops, the installation
// fails, the error box opens, and the program stays usable with its run stopped.
TEST_F(UpdateFlowTest, YesStopsTheRunningWatchdogFirstAndAFailedInstallationLeavesItStopped) {
    host.system = "Windows";
    publish_windows_update(); // no notes
    dialogs.answers = {true};
    QStringList log_when_the_box_opened;
    // Keeps a copy of the log from the moment the error box opens. The log read after the test's
    // wait could also hold a "Stopped." that came later, which would prove nothing about the
    // order.
    dialogs.while_open = [&](const ShownDialog& shown) {
        if (shown.kind == "error") {
            log_when_the_box_opened = log_messages();
        }
    };
    open_window();
    // Clicked before the event loop has run, so the run is already there when the question comes.
    app->start_btn->click();
    // The test keeps its own handle to the run, so that it can still ask below whether the thread
    // has ended, whatever the program does with its member.
    const auto run = app->watchdog_thread;
    ASSERT_NE(run, nullptr);

    ASSERT_TRUE(process_events_until([&] { return dialogs.shown.size() >= 2; }));

    ASSERT_EQ(dialogs.shown[0].kind, "question");
    EXPECT_EQ(dialogs.shown[0].text, std::string("Brenvik Restarter 1.3.0 has been downloaded and "
                                                 "is ready to install.\n\n") +
                                         UPDATE_TEXT_END)
        << "no notes: four line breaks in a row";
    ASSERT_EQ(dialogs.shown[1].kind, "error");
    EXPECT_EQ(dialogs.shown[1].title, "Update failed");
    EXPECT_EQ(dialogs.shown[1].text,
              "Couldn't install the update \u2014 the current version keeps running as-is.\n\n"
              "The downloaded installer was not started: its signature can only be checked by "
              "the Windows build of the program.");
    EXPECT_THAT(log_when_the_box_opened, Contains("Stopped.")) << "stopped before installing";
    EXPECT_TRUE(host.attempted().empty()) << "the unchecked installer was not started";

    // The program runs on, and the run stays stopped.
    EXPECT_FALSE(root.isNull());
    EXPECT_TRUE(app->start_btn->isEnabled());
    EXPECT_FALSE(app->stop_btn->isEnabled());
    EXPECT_EQ(app->status_label->text(), "Stopped.");
    EXPECT_TRUE(process_events_until([&] { return !run->is_alive(); }));
    keep_processing_events(std::chrono::milliseconds(500));
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

// The counterpart without a click on start: the flow gets to the same error box with no run to
// stop, so no "Stopped." appears and no watchdog thread is created.
TEST_F(UpdateFlowTest, YesWithoutARunInstallsAtOnce) {
    host.system = "Windows";
    publish_windows_update();
    dialogs.answers = {true};
    open_window();

    ASSERT_TRUE(process_events_until([&] { return dialogs.shown.size() >= 2; }));
    keep_processing_events(std::chrono::milliseconds(300)); // let the pump show every line

    EXPECT_EQ(dialogs.shown[1].title, "Update failed");
    EXPECT_THAT(log_messages(), Not(Contains("Stopped.")));
    EXPECT_EQ(app->watchdog_thread, nullptr);
}

// The version is announced before the downloads are looked at, so the log has two lines: the
// announcement and the reason why nothing could be fetched. A failed download opens no dialog.
TEST_F(UpdateFlowTest, AManifestWithoutDownloadsEndsInOneLogLine) {
    host.system = "Windows";
    publish({{"version", "1.3.0"}, {"notes", "n"}});
    open_window();

    ASSERT_TRUE(process_events_until([&] { return log_messages().size() >= 2; }));
    keep_processing_events(std::chrono::milliseconds(1000));

    EXPECT_THAT(
        log_messages(),
        ElementsAre(QString::fromUtf8("Version 1.3.0 is available \u2014 downloading in the "
                                      "background..."),
                    "Update download failed (will retry next launch): The update "
                    "manifest has no \"downloads\" member."));
    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_EQ(download_requests(), 0);
}

TEST_F(UpdateFlowTest, ASuccessfulMacInstallationClosesTheWindow) {
    // Running from an installed bundle that bears another name.
    const fs::path bundle = home / "Applications" / "BrenvikRestarter 2.app";
    write_file(bundle / "Contents/MacOS/BrenvikRestarter", "old");
    write_file(bundle / "Contents/Resources/icon.png", "png");
    // The archive's bundle is called "BrenvikRestarter.app" and the installed one
    // "BrenvikRestarter 2.app". The update has to land under the installed name, which the checks
    // of the executable and of the argument to `open` show.
    publish_mac_update(bundle);
    dialogs.answers = {true};
    open_window();
    // Taken now because `app` must not be used once the window is gone.
    const auto stop_event = app->stop_event;

    ASSERT_TRUE(process_events_until([&] { return root.isNull(); }));

    EXPECT_TRUE(stop_event->is_set());
    ASSERT_EQ(dialogs.shown.size(), 1u) << "no box after the question";
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/BrenvikRestarter"), "new");
    const auto started = host.started();
    ASSERT_FALSE(started.empty());
    // Only the last started command is checked, as others, such as those for the signature, come
    // before it.
    EXPECT_EQ(started.back().program, "/usr/bin/open");
    EXPECT_EQ(started.back().args, std::vector<std::string>{bundle.string()});
}

// A failed macOS installation: the box says the current version keeps running only when the
// installed one was put back; when even that failed, it says so.
TEST_F(UpdateFlowTest, TheFailureBoxTellsWhetherTheInstalledVersionIsStillThere) {
    const fs::path bundle = home / "Applications" / "BrenvikRestarter.app";
    const fs::path aside = home / "Applications" / ".BrenvikRestarter.app.previous";
    // The new bundle cannot be moved in, and in one case the installed one cannot come back.
    bool put_back_fails = false;
    // The folder the new bundle is unpacked into is not known beforehand, so its path is taken
    // from the last argument of the `xattr` command, which runs before the bundle is moved in.
    // From then on moving that path fails. The installed bundle can still be moved aside; with
    // `put_back_fails` it cannot be moved back from there.
    publish_mac_update(bundle, [&](const std::vector<std::string>& argv) {
        if (argv[0] == "xattr") {
            host.failing_renames[argv.back()] = std::errc::io_error;
            if (put_back_fails) {
                host.failing_renames[aside] = std::errc::io_error;
            }
        }
    });
    const struct {
        const char* what;
        bool put_back_fails;
        // Only the start of the text is compared, because it goes on with paths that differ from
        // run to run.
        const char* box_start;
        // What the installed executable holds afterwards. Null means that no bundle is left in its
        // place and the old one is still under its set-aside name.
        const char* installed;
    } cases[] = {
        {"put back", false,
         "Couldn't install the update \u2014 the current version keeps running as-is.\n\n"
         "Could not move the new version to ",
         "old"},
        {"not put back", true,
         "Couldn't install the update, and the installed version could not be put back. This "
         "window keeps running until you close it, but the app may not start again until it is "
         "reinstalled.\n\nCould not move the new version to ",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases start from the same installed version. Without this and the clearing of the
        // failing renames, a bundle or a failure of the case before could decide the result of the
        // next.
        fs::remove_all(home / "Applications");
        write_file(bundle / "Contents/MacOS/BrenvikRestarter", "old");
        write_file(bundle / "Contents/Resources/icon.png", "png");
        host.failing_renames.clear();
        put_back_fails = c.put_back_fails;
        dialogs.shown.clear();
        dialogs.answers = {true};
        open_window();
        ASSERT_TRUE(process_events_until([&] { return dialogs.shown.size() >= 2; }));

        ASSERT_EQ(dialogs.shown[1].title, "Update failed");
        EXPECT_THAT(dialogs.shown[1].text, ::testing::StartsWith(c.box_start));
        if (c.installed != nullptr) {
            EXPECT_EQ(read_file(bundle / "Contents/MacOS/BrenvikRestarter"), c.installed);
        } else {
            EXPECT_FALSE(fs::exists(bundle));
            EXPECT_EQ(read_file(aside / "Contents/MacOS/BrenvikRestarter"), "old");
        }
        EXPECT_FALSE(root.isNull()) << "the program runs on";
        delete root.data();
    }
}

// The new copy that `open` starts must find the one-copy guard free, or it takes this copy for
// a running one and ends: the guard goes once the new bundle is in place, `open` is waited for,
// and only then does the previous version go. When `open` fails, the previous version is back,
// the box says so, and this copy, which runs on, holds the guard again.
TEST_F(UpdateFlowTest, AMacUpdateFreesTheGuardForTheNewCopyAndKeepsTheOldOneUntilItStarted) {
    const fs::path app_home = home / ".brenvik-restarter";
    const fs::path bundle = home / "Applications" / "BrenvikRestarter.app";
    const fs::path aside = home / "Applications" / ".BrenvikRestarter.app.previous";
    // Whether a copy started now would be the one copy: as the new version would find it.
    const auto guard_is_free = [&] {
        SingleInstance new_copy(app_home);
        return new_copy.claim() == SingleInstance::Claim::First;
    };
    std::vector<std::string> at_open;
    // Records the state at the moment `open` is run, before it gets its status, because the later
    // steps change it. One entry reads, for example, "guard free, previous kept, new installed"; a
    // second entry would mean that `open` ran twice.
    publish_mac_update(bundle, [&](const std::vector<std::string>& argv) {
        if (argv[0] == "/usr/bin/open") {
            at_open.push_back(std::string(guard_is_free() ? "guard free" : "guard held") +
                              (fs::exists(aside) ? ", previous kept" : ", previous gone") + ", " +
                              read_file(bundle / "Contents/MacOS/BrenvikRestarter") + " installed");
        }
    });

    for (const int status : {0, 1}) {
        SCOPED_TRACE("open ends with status " + std::to_string(status));
        fs::remove_all(home / "Applications");
        write_file(bundle / "Contents/MacOS/BrenvikRestarter", "old");
        write_file(bundle / "Contents/Resources/icon.png", "png");
        // Belongs to one round and has to outlive that round's window, which holds a pointer to
        // it. The window is gone by the end of either branch, closed by the program or deleted
        // below.
        SingleInstance guard(app_home);
        ASSERT_EQ(guard.claim(), SingleInstance::Claim::First);
        single_instance = &guard;
        open_status = status;
        at_open.clear();
        dialogs.shown.clear();
        dialogs.answers = {true};
        open_window();

        if (status == 0) {
            ASSERT_TRUE(process_events_until([&] { return root.isNull(); }));
            // Both rounds expect the same entry here, since they part only by the status that
            // `open` returns.
            EXPECT_THAT(at_open, ElementsAre("guard free, previous kept, new installed"));
            EXPECT_FALSE(fs::exists(aside)) << "the previous version goes once open succeeded";
            EXPECT_EQ(read_file(bundle / "Contents/MacOS/BrenvikRestarter"), "new");
            ASSERT_EQ(dialogs.shown.size(), 1u) << "no box after the question";
        } else {
            ASSERT_TRUE(process_events_until([&] { return dialogs.shown.size() >= 2; }));
            EXPECT_THAT(at_open, ElementsAre("guard free, previous kept, new installed"));
            EXPECT_EQ(dialogs.shown[1].title, "Update failed");
            EXPECT_EQ(dialogs.shown[1].text,
                      "Couldn't install the update \u2014 the current version keeps running "
                      "as-is.\n\nThe new version could not be started: open ended with status 1. "
                      "The previous version was put back in place.");
            EXPECT_EQ(read_file(bundle / "Contents/MacOS/BrenvikRestarter"), "old");
            EXPECT_FALSE(fs::exists(aside));
            EXPECT_FALSE(root.isNull()) << "the program runs on";
            // Has to be asked while both the window and `guard` still exist, since otherwise
            // nobody would be left to hold the claim.
            EXPECT_FALSE(guard_is_free()) << "the copy that runs on is the one copy again";
            delete root.data();
        }
        // `guard` ends with this round, so the fixture must not keep its address.
        single_instance = nullptr;
    }
}

// Each start that finds an update downloads it into a new folder of its own; the folders that
// earlier starts left (a declined update, say) go, and other folders in the temporary folder
// stay.
TEST_F(UpdateFlowTest, AStartThatDownloadsRemovesTheUpdateFoldersOfEarlierStarts) {
    host.system = "Windows";
    publish_windows_update();
    // One folder with the program's prefix and one without it. The first start has to remove the
    // former, the second start the folder of the first, and the latter has to survive both.
    write_file(system_temp / "brenvik-restarter-update-left-by-an-old-version/setup.exe", "MZ");
    write_file(system_temp / "another-program/file", "theirs");
    std::vector<fs::path> folders_of_starts;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        dialogs.shown.clear();
        open_window();
        ASSERT_TRUE(process_events_until([&] { return question_shown(); })); // answered No
        folders_of_starts.push_back(app->_update_tmp_dir.value());

        // Exactly one folder is left, the one this start made. In the second round this also shows
        // that the first start's folder is gone.
        EXPECT_THAT(update_folders(), ElementsAre(folders_of_starts.back()));
        delete root.data();
    }
    EXPECT_NE(folders_of_starts[0], folders_of_starts[1]);
    EXPECT_EQ(read_file(system_temp / "another-program/file"), "theirs");
}

// The manifest came over https, so its artefact must too.
TEST_F(UpdateFlowTest, AnArtefactOverPlainHttpFromAnHttpsManifestEndsInOneLogLine) {
    host.system = "Windows";
    // No server is needed at this address: the expected message gives the scheme as the reason,
    // not a failed connection.
    publish({{"version", "1.3.0"}, {"downloads", {{"windows", "http://127.0.0.1:9/setup.exe"}}}});
    open_window();

    ASSERT_TRUE(process_events_until([&] { return log_messages().size() >= 2; }));

    EXPECT_EQ(log_messages()[1].toStdString(),
              "Update download failed (will retry next launch): The update's download address "
              "http://127.0.0.1:9/setup.exe is not an https address, although the update "
              "manifest came over https.");
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// Holds back the version answer until the window is gone. The answer names version 9.0 with a
// Windows download, so a window still there would have had an update to act on. The gate and the
// flags are declared before the server and so outlive the handler that refers to them.
TEST_F(UpdateFlowTest, AResultAfterTheWindowIsGoneHasNoEffect) {
    host.system = "Windows";
    restarter_test::Gate gate; // holds the version answer until the test lets it go
    std::atomic<bool> asked{false};
    std::atomic<bool> answered{false};
    restarter_test::TestServer slow_service;
    slow_service.server().Get(
        "/api/restarter-version.php", [&](const httplib::Request&, httplib::Response& response) {
            // The handler does not run on the test's thread, so the flags are atomic. The test
            // waits on them because this server does not write the request log that
            // `version_requested` reads.
            asked = true;
            gate.wait();
            response.set_content(R"({"version": "9.0", "downloads": {"windows": "x"}})",
                                 "application/json");
            answered = true;
        });
    slow_service.start();
    open_window(slow_service.origin());
    ASSERT_TRUE(process_events_until([&] { return asked.load(); }));

    root->close();
    ASSERT_TRUE(process_events_until([&] { return root.isNull(); }));
    // Opened only after the window is known to be gone, which fixes the order that the test is
    // about.
    gate.open();
    ASSERT_TRUE(process_events_until([&] { return answered.load(); }));
    // `answered` is set before the response has left the server, so the client needs some more
    // time to receive it and to pass it on.
    keep_processing_events(std::chrono::milliseconds(1000));

    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_THAT(update_folders(), IsEmpty());
}

// Closing the window while the download is under way: the worker finishes on its own and
// posts to a window that is gone; nothing is asked, installed or saved.
TEST_F(UpdateFlowTest, ClosingWhileTheDownloadRunsEndsTheFlowWithoutEffect) {
    host.system = "Windows";
    restarter_test::Gate gate;
    std::atomic<bool> holding{false};
    std::atomic<bool> finished{false};
    // The installer is 2 * 65536 = 131072 bytes long, and the download is held at its middle.
    constexpr std::size_t half = 64 * 1024;
    restarter_test::TestServer slow_service;
    slow_service.server().Get(
        "/api/restarter-version.php", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                ordered_json{{"version", "1.3.0"},
                             {"downloads", {{"windows", slow_service.origin() + "/setup.exe"}}}}
                    .dump(),
                "application/json");
        });
    // Half the installer at once, the other half once the test lets it go.
    slow_service.server().Get(
        "/setup.exe", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                2 * half, "application/octet-stream",
                [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call has offset 0 and sends 65536 times "a". The next has offset
                    // 65536, reports that it is holding, waits for the gate and then sends the "b"
                    // half.
                    if (offset >= half) {
                        holding = true;
                        gate.wait();
                    }
                    const std::string part(half, offset == 0 ? 'a' : 'b');
                    sink.write(part.data(), part.size());
                    return true;
                },
                [&](bool) { finished = true; });
        });
    slow_service.start();
    open_window(slow_service.origin());
    // Read after the window was opened, so that the comparison at the end covers only what happens
    // from here on.
    const std::string settings_before = read_file(home / ".brenvik-restarter" / "config.json");
    ASSERT_TRUE(process_events_until([&] { return holding.load(); }))
        << "waiting for the download to get its first half";

    root->close();
    ASSERT_TRUE(process_events_until([&] { return root.isNull(); }));
    gate.open();
    ASSERT_TRUE(process_events_until([&] { return finished.load(); }))
        << "waiting for the server to send the rest";
    // The server may have sent everything while the worker is still busy with it. The worker has
    // to end before the checks, or they could pass merely because they came too early.
    ASSERT_TRUE(process_events_until([&] {
        return restarter_gui::detached_threads_running() == 0;
    })) << "waiting for the download worker to end";
    // Gives what the worker posted before it ended a chance to be delivered, so that any effect
    // would be seen below.
    keep_processing_events(std::chrono::milliseconds(500));

    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_TRUE(host.attempted().empty()) << "nothing was installed";
    EXPECT_EQ(read_file(home / ".brenvik-restarter" / "config.json"), settings_before);
}

} // namespace
