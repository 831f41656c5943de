// The autostart check box in the real window: start-up sync, toggling, and failures.
#include "log_messages.hpp"
#include "process_events_until.hpp"
#include "restarter_app.hpp"

#include "autostart.hpp"
#include "fake_host.hpp"
#include "main_window.hpp"
#include "scripted_dialogs.hpp"
#include "temp_dir.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using restarter_core::_linux_autostart_path;
using restarter_core::_macos_launch_agent_path;
using restarter_gui::MainWindow;
using restarter_gui::RestarterApp;
using restarter_test::FakeHost;
using restarter_test::read_file;
using restarter_test::ScriptedDialogs;
using restarter_test::TempDir;
using restarter_test::write_file;

using restarter_test::process_events_until;

namespace {

// Compact on purpose: a save rewrites it in the program's own layout, so changed bytes show
// that the file was written. The service address is a closed local port and the extension
// offer was made, so that no start-up work shows a box of its own.
const std::string CONFIG_TEXT = R"({"username":"ann","base_url":"http://127.0.0.1:9",)"
                                R"("extension_prompted":true,"theme":"dark","autostart":false})";

// The window on a throw-away home of a fake host.
class AutostartToggleTest : public ::testing::Test {
protected:
    TempDir home;
    FakeHost host{"Linux"};
    ScriptedDialogs dialogs;
    // Turns null by itself when the window is destroyed, so deleting `root.data()` is harmless
    // both before the first window and after one is gone.
    QPointer<MainWindow> root;
    // Set by open_window() and replaced on each call; the fixture never deletes it directly, so no
    // test may use it before a window is open.
    RestarterApp* app = nullptr;

    // Only the fake host gets paths here. No window is opened yet, because each test first has to
    // put its settings, registration or obstacles in place.
    AutostartToggleTest() {
        host.home = home.path();
        host.executable = "/opt/brenvik/bin/BrenvikRestarter";
    }

    // The window goes in the destructor body, which runs before the members are destroyed. The app
    // was given pointers to `host` and `dialogs`, so both must still exist while the window is
    // torn down.
    ~AutostartToggleTest() override { delete root.data(); }

    // Worked out from `host.home` on each call, so a test that moves the host to another home gets
    // the matching path without further changes.
    fs::path config_path() const { return host.home / ".brenvik-restarter" / "config.json"; }

    // Stands for a program start. Calling it again drops the old window and the recorded dialogs
    // but keeps the host and its files, so the new window sees what the last one left behind.
    void open_window() {
        delete root.data();
        dialogs.shown.clear();
        root = new MainWindow;
        app = new RestarterApp(root, {.host = &host, .dialogs = &dialogs});
    }

    QStringList log_messages() const { return restarter_test::log_messages(*app->log_text); }

    // Nothing logged: neither shown nor still waiting in the queue.
    bool nothing_logged() const {
        // take_all() empties the queue, so this check uses up what it looks at. The queue is only
        // read when the log widget is empty.
        return app->log_text->toPlainText().isEmpty() && app->log_queue->take_all().empty();
    }

    // Gives the dialog texts in the order shown and checks kind and title on the way. A dialog of
    // another kind fails the test but is still counted in the result.
    std::vector<std::string> error_texts() const {
        std::vector<std::string> texts;
        for (const auto& dialog : dialogs.shown) {
            EXPECT_EQ(dialog.kind, "error");
            EXPECT_EQ(dialog.title, "Brenvik Restarter");
            texts.push_back(dialog.text);
        }
        return texts;
    }
};

} // namespace

TEST_F(AutostartToggleTest, TogglingRegistersLogsAndSavesKeepingExtraKeys) {
    write_file(config_path(), CONFIG_TEXT);
    open_window();
    ASSERT_FALSE(app->autostart_check->isChecked());

    app->autostart_check->click();

    EXPECT_TRUE(app->autostart_check->isChecked());
    EXPECT_TRUE(fs::is_regular_file(_linux_autostart_path(host)));
    // Parsed rather than compared as text, because the save changes the layout; only the values
    // matter here.
    auto saved = nlohmann::ordered_json::parse(read_file(config_path()));
    EXPECT_EQ(saved["autostart"], true);
    // `theme` plays no part in the toggle, so finding it after the save shows that the whole
    // record was written back and not just the changed key.
    EXPECT_EQ(saved["theme"], "dark");
    EXPECT_EQ(saved["username"], "ann");
    EXPECT_EQ(app->config, saved);
    // Log lines pass through a queue before they reach the widget, so the event loop has to run
    // until the line appears.
    ASSERT_TRUE(process_events_until([&] { return log_messages().size() == 1; }));
    EXPECT_EQ(log_messages(), QStringList({"Autostart enabled."}));

    app->autostart_check->click();

    EXPECT_FALSE(app->autostart_check->isChecked());
    EXPECT_FALSE(fs::exists(_linux_autostart_path(host)));
    saved = nlohmann::ordered_json::parse(read_file(config_path()));
    EXPECT_EQ(saved["autostart"], false);
    EXPECT_EQ(saved["theme"], "dark");
    ASSERT_TRUE(process_events_until([&] { return log_messages().size() == 2; }));
    EXPECT_EQ(log_messages(), QStringList({"Autostart enabled.", "Autostart disabled."}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// Each row makes the registration itself fail, then checks that box, settings file, record in
// memory, registration and log are as they were before the click.
TEST_F(AutostartToggleTest, FailedRegistrationShowsTheErrorAndChangesNothingElse) {
    const struct {
        const char* name;
        std::string system;
        bool registered_before;
        // Compared as a prefix on Linux, where the message goes on after these words, and as the
        // complete text on macOS.
        std::string expected_text_start;
    } cases[]{
        {"Linux, enabling under a file", "Linux", false,
         "Could not update autostart setting:\nCould not create "},
        {"macOS, enabling without launchctl", "Darwin", false,
         "Could not update autostart setting:\nCould not start launchctl: refused by the fake "
         "host"},
        {"macOS, disabling without launchctl", "Darwin", true,
         "Could not update autostart setting:\nCould not start launchctl: refused by the fake "
         "host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_home;
        host.home = case_home.path();
        host.system = c.system;
        host.refuse_to_start = {"launchctl"};
        // Has to come after `host.home` and `host.system` are set for the row, since the path is
        // derived from the host.
        const fs::path registration =
            c.system == "Linux" ? _linux_autostart_path(host) : _macos_launch_agent_path(host);
        if (c.registered_before) {
            // The content is arbitrary: the file being there is enough for the box to start
            // checked, as the assertion below confirms.
            write_file(registration, "registered earlier");
        } else if (c.system == "Linux") {
            // A plain file takes the name of the parent folder, so that folder cannot be created
            // and the registration fails with the expected "Could not create".
            write_file(registration.parent_path(), "a file where the folder belongs");
        }
        write_file(config_path(), CONFIG_TEXT);
        open_window();
        ASSERT_EQ(app->autostart_check->isChecked(), c.registered_before);

        app->autostart_check->click();

        EXPECT_EQ(app->autostart_check->isChecked(), c.registered_before) << "box restored";
        const std::vector<std::string> errors = error_texts();
        ASSERT_EQ(errors.size(), 1U);
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means "starts with" and anything else gives npos.
        EXPECT_EQ(errors[0].rfind(c.expected_text_start, 0), 0U) << errors[0];
        if (c.system == "Darwin") {
            EXPECT_EQ(errors[0], c.expected_text_start);
        }
        EXPECT_EQ(read_file(config_path()), CONFIG_TEXT) << "settings file untouched";
        // Also holds on the row that starts registered: there the box is on while the saved
        // setting is off, and a failed toggle does not bring the two into line.
        EXPECT_EQ(app->config["autostart"], false);
        EXPECT_EQ(fs::is_regular_file(registration), c.registered_before);
        EXPECT_TRUE(nothing_logged());
    }
}

// Registration comes first and the save second. When the save fails, the box goes back to off
// although the registration was made, and only a new start shows the true state.
TEST_F(AutostartToggleTest, FailedSaveKeepsTheNewRegistrationUntilTheNextStartShowsIt) {
    // No settings folder can be made: the home holds a file by its name.
    write_file(home / ".brenvik-restarter", "a file where the folder belongs");
    open_window();

    app->autostart_check->click();

    EXPECT_FALSE(app->autostart_check->isChecked()) << "box restored";
    const std::vector<std::string> errors = error_texts();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].rfind("Could not update autostart setting:\nCould not create ", 0), 0U)
        << errors[0];
    EXPECT_TRUE(fs::is_regular_file(_linux_autostart_path(host))) << "registration stays";
    EXPECT_TRUE(nothing_logged());

    open_window();
    EXPECT_TRUE(app->autostart_check->isChecked());
}

// The saved setting and the real registration disagree in both rows. The box must follow the
// registration, while the setting stays as it was in the file and in memory.
TEST_F(AutostartToggleTest, StartUpShowsTheRealRegistrationWithoutSaving) {
    const struct {
        const char* name;
        bool saved_autostart;
        bool registered;
    } cases[]{
        {"saved on, not registered", true, false},
        {"saved off, registered", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_home;
        host.home = case_home.path();
        const std::string config_text =
            R"({"base_url":"http://127.0.0.1:9","extension_prompted":true,"autostart":)" +
            std::string(c.saved_autostart ? "true" : "false") + "}";
        write_file(config_path(), config_text);
        if (c.registered) {
            // Registers directly, without a window, so that the registration already exists when
            // the window starts.
            restarter_core::set_autostart(true, host);
        }

        open_window();

        EXPECT_EQ(app->autostart_check->isChecked(), c.registered);
        EXPECT_EQ(read_file(config_path()), config_text) << "settings file untouched";
        EXPECT_EQ(app->config["autostart"], c.saved_autostart);
        EXPECT_EQ(fs::is_regular_file(_linux_autostart_path(host)), c.registered);
        EXPECT_TRUE(nothing_logged());
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

TEST_F(AutostartToggleTest, RegistrationDeletedOutsideTheProgramShowsOffAtTheNextStart) {
    write_file(config_path(), CONFIG_TEXT);
    open_window();
    app->autostart_check->click();
    ASSERT_TRUE(fs::is_regular_file(_linux_autostart_path(host)));
    // Taken after the click, so this text already holds the enabled setting; the restart must
    // leave it alone even though the box then shows off.
    const std::string saved = read_file(config_path());

    fs::remove(_linux_autostart_path(host));
    open_window();

    EXPECT_FALSE(app->autostart_check->isChecked());
    EXPECT_EQ(read_file(config_path()), saved);
}

TEST_F(AutostartToggleTest, WindowsDisablingWithNothingRegisteredStillSucceeds) {
    host.system = "Windows";
    // This entry makes the box start checked. It names a different program than `host.executable`,
    // and the box is on all the same.
    host.set_registry_value(restarter_core::RegistryHive::CurrentUser,
                            restarter_core::RegistryView::Default, restarter_core::WINDOWS_RUN_KEY,
                            "BrenvikRestarter", "\"C:\\x.exe\"");
    write_file(config_path(), CONFIG_TEXT);
    open_window();
    ASSERT_TRUE(app->autostart_check->isChecked());
    // Removed behind the open window's back, so the click below asks to disable something that is
    // no longer there.
    host.registry_delete_value(restarter_core::WINDOWS_RUN_KEY, "BrenvikRestarter");

    app->autostart_check->click();

    EXPECT_FALSE(app->autostart_check->isChecked());
    ASSERT_TRUE(process_events_until([&] { return log_messages().size() == 1; }));
    EXPECT_EQ(log_messages(), QStringList({"Autostart disabled."}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// On this system the toggle reports success and is saved, but the next start finds no
// registration, so the box is off again despite the saved setting.
TEST_F(AutostartToggleTest, OtherPlatformSavesAndLogsButShowsOffAtTheNextStart) {
    host.system = "FreeBSD";
    write_file(config_path(), CONFIG_TEXT);
    open_window();

    app->autostart_check->click();

    EXPECT_TRUE(app->autostart_check->isChecked());
    EXPECT_EQ(nlohmann::ordered_json::parse(read_file(config_path()))["autostart"], true);
    ASSERT_TRUE(process_events_until([&] { return log_messages().size() == 1; }));
    EXPECT_EQ(log_messages(), QStringList({"Autostart enabled."}));

    open_window();
    EXPECT_FALSE(app->autostart_check->isChecked());
}
