// The update flow: the check at start-up, the background download, the question and the
// installation, on Linux and in the Windows build, whose installation checks the installer's
// signature for real.
#include "update_flow_fixture.hpp"

#include "detached_thread.hpp"
#include "gate.hpp"
#include "https_server.hpp"
#include "settings.hpp"

#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace restarter_gui;
using restarter_test::keep_processing_events;
using restarter_test::process_events_until;
using restarter_test::read_file;
using restarter_test::ShownDialog;
using restarter_test::UPDATE_TEXT_END;
using restarter_test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Why the served installer, which is no signed program, is not started: the Windows build checks
// its signature for real; any other build cannot check one.
#ifdef _WIN32
constexpr const char* UNSIGNED_INSTALLER_REFUSED =
    "The downloaded installer was not started: it carries no signature.";
#else
constexpr const char* UNSIGNED_INSTALLER_REFUSED =
    "The downloaded installer was not started: its signature can only be checked by the Windows "
    "build of the program.";
#endif

class UpdateFlowTest : public restarter_test::UpdateFlowFixture {
protected:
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
#ifndef _WIN32
    // On Windows the folder takes the access list of the user's temporary folder, which
    // tests/core/test_private_folder.cpp checks there.
    EXPECT_EQ(fs::status(folders[0]).permissions(), fs::perms::owner_all);
#endif
    EXPECT_EQ(read_file(folders[0] / "BrenvikRestarterSetup.exe"), "MZ the new installer");

    // The answer was No: nothing more happens in this start, and the download stays.
    keep_processing_events(std::chrono::milliseconds(1500));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(log_messages().size(), 2);
    EXPECT_TRUE(host.attempted().empty());
    EXPECT_EQ(download_requests(), 1);
    EXPECT_TRUE(fs::exists(folders[0] / "BrenvikRestarterSetup.exe"));
}

TEST_F(UpdateFlowTest, YesStopsTheRunningWatchdogFirstAndAFailedInstallationLeavesItStopped) {
    host.system = "Windows";
    publish_windows_update(); // no notes
    dialogs.answers = {true};
    QStringList log_when_the_box_opened;
    dialogs.while_open = [&](const ShownDialog& shown) {
        if (shown.kind == "error") {
            log_when_the_box_opened = log_messages();
        }
    };
    open_window();
    app->start_btn->click();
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
              std::string("Couldn't install the update \u2014 the current version keeps running "
                          "as-is.\n\n") +
                  UNSIGNED_INSTALLER_REFUSED);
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

TEST_F(UpdateFlowTest, AResultAfterTheWindowIsGoneHasNoEffect) {
    host.system = "Windows";
    restarter_test::Gate gate; // holds the version answer until the test lets it go
    std::atomic<bool> asked{false};
    std::atomic<bool> answered{false};
    restarter_test::TestServer slow_service(restarter_test::TLS_WHERE_AVAILABLE);
    slow_service.server().Get(
        "/api/restarter-version.php", [&](const httplib::Request&, httplib::Response& response) {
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
    gate.open();
    ASSERT_TRUE(process_events_until([&] { return answered.load(); }));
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
    constexpr std::size_t half = 64 * 1024;
    restarter_test::TestServer slow_service(restarter_test::TLS_WHERE_AVAILABLE);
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
    const std::string settings_before = read_file(home / ".brenvik-restarter" / "config.json");
    ASSERT_TRUE(process_events_until([&] { return holding.load(); }))
        << "waiting for the download to get its first half";

    root->close();
    ASSERT_TRUE(process_events_until([&] { return root.isNull(); }));
    gate.open();
    ASSERT_TRUE(process_events_until([&] { return finished.load(); }))
        << "waiting for the server to send the rest";
    ASSERT_TRUE(process_events_until([&] {
        return restarter_gui::detached_threads_running() == 0;
    })) << "waiting for the download worker to end";
    keep_processing_events(std::chrono::milliseconds(500));

    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_TRUE(host.attempted().empty()) << "nothing was installed";
    EXPECT_EQ(read_file(home / ".brenvik-restarter" / "config.json"), settings_before);
}

} // namespace
