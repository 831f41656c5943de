// The update flow of the macOS build: the bundle replaced from the downloaded archive, the
// one-copy guard handed to the new copy, and the failure boxes. The archive is a ZIP, which only
// the macOS build reads; the tests run on Linux with a fake host that answers as macOS does.
#include "update_flow_fixture.hpp"

#include "settings.hpp"
#include "single_instance.hpp"
#include "zip_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_test::process_events_until;
using restarter_test::read_file;
using restarter_test::write_file;
using ::testing::ElementsAre;

namespace {

class UpdateFlowTest : public restarter_test::UpdateFlowFixture {
protected:
    // What `open` reports in a macOS update.
    int open_status = 0;

    // A macOS update of the bundle at `bundle`, signed by the expected team: the host runs as
    // that bundle, codesign names the team, `open` reports `open_status`, and the served
    // archive holds a new executable and the Info.plist of a newer version. `on_command` sees
    // every command first and may make it fail.
    void publish_mac_update(const fs::path& bundle,
                            std::function<void(const std::vector<std::string>&)> on_command = {}) {
        host.system = "Darwin";
        host.executable = bundle / "Contents/MacOS/BrenvikRestarter";
        host.command_handler = [this, on_command](const std::vector<std::string>& argv) {
            if (on_command) {
                on_command(argv);
            }
            if (argv[0] == "/usr/bin/codesign" && argv[1] == "--display") {
                return restarter_core::CommandOutput{0, "TeamIdentifier=TEAM123456\n"};
            }
            if (argv[0] == "/usr/bin/open") {
                return restarter_core::CommandOutput{open_status, ""};
            }
            return restarter_core::CommandOutput{0, ""};
        };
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
};

TEST_F(UpdateFlowTest, ASuccessfulMacInstallationClosesTheWindow) {
    // Running from an installed bundle that bears another name.
    const fs::path bundle = home / "Applications" / "BrenvikRestarter 2.app";
    write_file(bundle / "Contents/MacOS/BrenvikRestarter", "old");
    write_file(bundle / "Contents/Resources/icon.png", "png");
    publish_mac_update(bundle);
    dialogs.answers = {true};
    open_window();
    const auto stop_event = app->stop_event;

    ASSERT_TRUE(process_events_until([&] { return root.isNull(); }));

    EXPECT_TRUE(stop_event->is_set());
    ASSERT_EQ(dialogs.shown.size(), 1u) << "no box after the question";
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/BrenvikRestarter"), "new");
    const auto started = host.started();
    ASSERT_FALSE(started.empty());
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
        const char* box_start;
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
            EXPECT_FALSE(guard_is_free()) << "the copy that runs on is the one copy again";
            delete root.data();
        }
        single_instance = nullptr;
    }
}

} // namespace
