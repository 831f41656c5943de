// The update flow: the check at start-up, the background download and the installation.
#include "restarter_app.hpp"

#include "detached_thread.hpp"
#include "gui_poster.hpp"
#include "json_text.hpp"
#include "platform/private_folder.hpp"
#include "service.hpp"
#include "single_instance.hpp"
#include "update/update.hpp"

#include <QMainWindow>

#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace restarter_gui {

namespace fs = std::filesystem;
using restarter_core::json_member;
using restarter_core::json_message_text;

namespace {

constexpr const char* UPDATE_FOLDER_PREFIX = "brenvik-restarter-update-";

// A manifest member as the messages show it: empty when missing, a string as it is, a number
// in its decimal form, anything else as its JSON text.
std::string manifest_text(const nlohmann::ordered_json& manifest, const char* key) {
    const auto& value = json_member(manifest, key);
    return value.is_null() ? std::string() : json_message_text(value);
}

} // namespace

void RestarterApp::_check_for_updates_async() {
    const auto& configured = json_member(config, CONFIG_KEY_BASE_URL);
    const std::string base_url =
        configured.is_null() ? restarter_core::DEFAULT_BASE_URL : json_message_text(configured);
    _update_origin = base_url;
    auto poster = GuiPoster::for_object(this);
    try {
        start_detached_thread([base_url, poster, app = this] {
            std::optional<nlohmann::ordered_json> manifest =
                restarter_core::check_for_update(base_url);
            poster->post(
                [app, manifest = std::move(manifest)] { app->_on_update_check_result(manifest); });
        });
    } catch (const std::system_error&) {
        // No thread for a check nobody asked for: the same as finding nothing.
    }
}

void RestarterApp::_on_update_check_result(const std::optional<nlohmann::ordered_json>& manifest) {
    if (!manifest) {
        return;
    }
    const std::string version = manifest_text(*manifest, "version");
    if (!restarter_core::can_self_update(*env_.host, env_.update_publisher)) {
        log_queue->put("Version " + version +
                       " is available: " + manifest_text(*manifest, "info_url"));
        return;
    }
    log_queue->put("Version " + version + " is available \u2014 downloading in the background...");

    const std::optional<fs::path> folder =
        restarter_core::create_private_folder(env_.host->temp_dir(), UPDATE_FOLDER_PREFIX);
    if (!folder) {
        return;
    }
    _update_tmp_dir = *folder;
    // Every start that finds an update downloads it afresh: the folders of earlier starts (a
    // declined update, a failed download, what an installation left) are of no more use.
    restarter_core::remove_private_folders(env_.host->temp_dir(), UPDATE_FOLDER_PREFIX, *folder);

    auto poster = GuiPoster::for_object(this);
    try {
        start_detached_thread([manifest = *manifest, tmp_dir = *folder, origin = _update_origin,
                               host = env_.host, log = log_queue, poster, app = this] {
            try {
                fs::path downloaded =
                    restarter_core::download_update(manifest, tmp_dir, origin, *host);
                poster->post([app, manifest, downloaded = std::move(downloaded)] {
                    app->_on_update_downloaded(manifest, downloaded);
                });
            } catch (const std::exception& failure) {
                log->put(std::string("Update download failed (will retry next launch): ") +
                         failure.what());
            }
        });
    } catch (const std::system_error& failure) {
        log_queue->put(std::string("Update download failed (will retry next launch): ") +
                       failure.what());
    }
}

void RestarterApp::_on_update_downloaded(const nlohmann::ordered_json& manifest,
                                         const fs::path& downloaded_path) {
    const std::string version = manifest_text(manifest, "version");
    log_queue->put("Version " + version + " downloaded and ready to install.");
    const std::string question =
        "Brenvik Restarter " + version + " has been downloaded and is ready to install.\n\n" +
        manifest_text(manifest, "notes") +
        "\n\nInstall it now? The app will close for a few seconds and reopen on the new "
        "version. You can also do this later \u2014 it'll ask again next time you start the app.";
    if (!env_.dialogs->ask_yes_no(root, "Update available", QString::fromStdString(question))) {
        return;
    }
    _apply_update(downloaded_path);
}

void RestarterApp::_apply_update(const fs::path& downloaded_path) {
    if (watchdog_thread && watchdog_thread->is_alive()) {
        stop_watchdog();
    }
    // The guard goes just before the new version starts; when the installation fails, this copy
    // runs on and is the one copy again, unless a new one got going after all.
    SingleInstance* const guard = env_.single_instance;
    const auto release_guard = [guard] {
        if (guard != nullptr) {
            guard->release();
        }
    };
    const auto take_guard_back = [guard] {
        if (guard != nullptr) {
            guard->reclaim();
        }
    };
    try {
        restarter_core::apply_update(downloaded_path,
                                     _update_tmp_dir.value_or(downloaded_path.parent_path()),
                                     *env_.host, release_guard);
    } catch (const restarter_core::PreviousVersionNotRestored& failure) {
        take_guard_back();
        // This window runs on, but the installed program is gone: say so.
        env_.dialogs->show_error(
            root, "Update failed",
            QString::fromStdString(
                std::string("Couldn't install the update, and the installed version could not "
                            "be put back. This window keeps running until you close it, but the "
                            "app may not start again until it is reinstalled.\n\n") +
                failure.what()));
        return;
    } catch (const std::exception& failure) {
        take_guard_back();
        env_.dialogs->show_error(
            root, "Update failed",
            QString::fromStdString(std::string("Couldn't install the update \u2014 the current "
                                               "version keeps running as-is.\n\n") +
                                   failure.what()));
        return;
    }
    // The new version is on its way: leave as closing the window does.
    on_close();
}

} // namespace restarter_gui
