// The window of the update-flow tests (test_update_flow.cpp, test_update_flow_macos.cpp) on a
// throw-away home and temporary folder, with the dev service as its web service
// (update_service.hpp): the manifest file the test writes, the downloads folder, a request log,
// and the member "alice" whose session is active.
#pragma once

#include "log_messages.hpp"
#include "process_events_until.hpp"
#include "restarter_app.hpp"
#include "update_service.hpp"

#include "fake_host.hpp"
#include "https_server.hpp"
#include "main_window.hpp"
#include "scripted_dialogs.hpp"
#include "single_instance.hpp"
#include "temp_dir.hpp"

#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace restarter_test {

inline constexpr const char* UPDATE_TEXT_END =
    "\n\nInstall it now? The app will close for a few seconds and reopen on the new version. You "
    "can also do this later \u2014 it'll ask again next time you start the app.";

// Lets the event loop run for a while, to show that something does not happen.
inline void keep_processing_events(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    process_events_until([&] { return std::chrono::steady_clock::now() >= until; });
}

class UpdateFlowFixture : public ::testing::Test {
protected:
    using ordered_json = nlohmann::ordered_json;

    TempDir home;
    TempDir system_temp;
    FakeHost host{"Linux"};
    ScriptedDialogs dialogs;
    UpdateService service;
    const std::filesystem::path served = service.folder();
    QPointer<restarter_gui::MainWindow> root;
    restarter_gui::RestarterApp* app = nullptr;
    long checks_before_ = 0;
    // A build that names the publisher of its Windows installers.
    std::string publisher = "CN=Brenvik Test Publisher, O=Brenvik Test, C=NO";
    // The one-copy guard the window is given, if any.
    restarter_gui::SingleInstance* single_instance = nullptr;

    UpdateFlowFixture() {
        trust_test_ca();
        host.home = home.path();
        host.temp = system_temp.path();
        host.executable = home / "build" / "gui" / "BrenvikRestarter"; // a development run
    }

    ~UpdateFlowFixture() override {
        if (!root.isNull()) {
            app->stop_event->set();
            ++*app->watchdog_generation;
        }
        delete root.data();
    }

    std::string origin() const { return service.origin(); }
    void publish(const ordered_json& manifest) {
        write_file(served / "manifest.json", manifest.dump());
    }

    void open_window(const std::string& base_url) {
        checks_before_ = version_requests();
        write_file(home / ".brenvik-restarter" / "config.json",
                   ordered_json{{"username", "alice"},
                                {"interval", 5},
                                {"base_url", base_url},
                                {"extension_prompted", true}}
                       .dump());
        root = new restarter_gui::MainWindow;
        app = new restarter_gui::RestarterApp(root, {.host = &host,
                                                     .dialogs = &dialogs,
                                                     .update_publisher = publisher,
                                                     .single_instance = single_instance});
        root->set_close_handler([this] { app->on_close(); });
    }
    void open_window() { open_window(origin()); }

    // The log's messages without their time stamps.
    QStringList log_messages() const { return restarter_test::log_messages(*app->log_text); }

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
        return std::ranges::count(requested_targets(), "/api/restarter-version.php");
    }
    // Whether the window opened last has asked for the version.
    bool version_requested() const { return version_requests() > checks_before_; }
    long download_requests() const {
        return std::ranges::count_if(requested_targets(), [](const std::string& target) {
            return target.starts_with("/downloads/");
        });
    }

    std::vector<std::filesystem::path> update_folders() const {
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(system_temp.path())) {
            if (entry.path().filename().string().starts_with("brenvik-restarter-update-")) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }

    // Once the check was asked, its answer reaches the window within moments; a while longer
    // shows that nothing follows.
    void let_the_check_finish() {
        ASSERT_TRUE(process_events_until([&] { return version_requested(); }));
        keep_processing_events(std::chrono::milliseconds(1500));
    }

    bool question_shown() const {
        return std::ranges::any_of(
            dialogs.shown, [](const ShownDialog& shown) { return shown.kind == "question"; });
    }
};

} // namespace restarter_test
