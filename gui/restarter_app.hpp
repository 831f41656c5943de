// RestarterApp: the controller that owns the window, the held settings and the watchdog runs.
#pragma once

#include "dialogs.hpp"
#include "log_queue.hpp"
#include "platform/host.hpp"
#include "settings.hpp"
#include "stop_event.hpp"
#include "update/authenticity.hpp"
#include "watchdog.hpp"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace restarter_gui {

class SingleInstance;

class RestarterApp : public QObject {
public:
    // The log view keeps this many of the newest lines and drops older ones, so that a window
    // left running for months holds a bounded log.
    static constexpr int LOG_MAX_LINES = 5000;
    // A drain of the log queue this large is a flood: it pushes as many old lines out of a full
    // view, and once it has passed, the memory they held goes back to the system.
    static constexpr std::size_t LOG_BURST_LINES = LOG_MAX_LINES / 10;

    // What the controller asks of the world; tests substitute a fake host, scripted dialogs
    // and a clock of their own.
    struct Environment {
        const restarter_core::Host* host = &restarter_core::real_host();
        Dialogs* dialogs = nullptr;
        std::shared_ptr<const WatchdogClock> clock = steady_watchdog_clock();
        // The signer whose Windows installers this build accepts; empty when it accepts none.
        std::string update_publisher = std::string(restarter_core::update_publisher());
        // This copy's one-copy guard, which an update gives up just before the new version
        // starts; none when the program runs without one (as in most tests).
        SingleInstance* single_instance = nullptr;
    };

    // Builds the window's content on `root` and starts the log pump and the start-up timers.
    // The controller becomes a child of `root` and goes with it.
    RestarterApp(QMainWindow* root, Environment environment);

    void start_watchdog();
    void stop_watchdog();
    void on_close();

    Settings _current_settings() const;
    void _append_log(const QString& message);
    void _poll_log_queue();

    // Filled in by their own features; called at their places in the start-up order.
    void _sync_autostart_checkbox();
    void _on_autostart_toggle();
    void _refresh_extension_status();
    void _setup_extension();
    // The browser label the extension setup runs for (always one the extension supports), or
    // absent when there is none or the user closed the picker.
    std::optional<QString> _extension_target_browser();
    std::optional<QString> _ask_browser_choice(const QStringList& candidates);
    void _maybe_show_first_run_extension_prompt();
    void _check_for_updates_async();
    // The update flow's later steps, on the GUI thread: the check's result, the finished
    // download, and the installation the user agreed to.
    void _on_update_check_result(const std::optional<nlohmann::ordered_json>& manifest);
    void _on_update_downloaded(const nlohmann::ordered_json& manifest,
                               const std::filesystem::path& downloaded_path);
    void _apply_update(const std::filesystem::path& downloaded_path);

    std::optional<std::filesystem::path> _icon_path() const;

    QMainWindow* root;
    Settings config;
    QString sans_font;
    QString mono_font;

    std::shared_ptr<LogQueue> log_queue;
    std::shared_ptr<WorkerThread> watchdog_thread;
    std::shared_ptr<StopEvent> stop_event;
    std::shared_ptr<std::atomic<std::uint64_t>> watchdog_generation;
    // This start's temporary update folder: set at most once, before the download starts.
    std::optional<std::filesystem::path> _update_tmp_dir;
    // The service origin this start's update check asked; the download is held to its scheme.
    std::string _update_origin;

    // Widgets; each holds its own bound value.
    QLineEdit* username_entry = nullptr;
    QComboBox* browser_combo = nullptr;
    QLineEdit* interval_entry = nullptr;
    QLineEdit* cooldown_entry = nullptr;
    QCheckBox* autostart_check = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QLabel* status_dot_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* extension_status_label = nullptr;
    QPushButton* extension_btn = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QLabel* header_icon_label = nullptr;

private:
    // Both take the icon decoded once at start (a null image when there is none).
    void _set_window_icon(const QImage& icon);
    void _build_ui(const QImage& icon);
    QLabel* _section_label(QVBoxLayout* parent, const QString& text);
    void _set_running_look(bool running, const QString& status_text);

    Environment env_;
    // The last drain of the log queue was a flood (LOG_BURST_LINES or more).
    bool log_flood_passing_ = false;
};

} // namespace restarter_gui
