// One copy of the program per user: the window's side of the guard in core (see
// platform/one_copy_guard.hpp). A request from a later copy arrives on the guard's listener
// thread, with the activation token the later copy's launcher gave it, and is posted to the
// GUI thread, which brings the window to the front.
#pragma once

#include "platform/one_copy_guard.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>

class QWidget;

namespace restarter_gui {

class GuiPoster;

class SingleInstance {
public:
    using Claim = restarter_core::OneCopyGuard::Claim;

    // On the GUI thread, once the application exists.
    explicit SingleInstance(const std::filesystem::path& app_home);
    // Stops listening and gives the lock up.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Passes this start's activation token (ACTIVATION_TOKEN_VARIABLE) on to a running copy.
    Claim claim();
    // After Unreachable or Blocked: the text of the box that says so.
    QString problem() const;
    // From now on every request from a later copy shows `window`: shown, un-minimised, raised
    // and activated. A request that came before this call is served now.
    void serve(QWidget* window);
    // See OneCopyGuard::release and OneCopyGuard::reclaim: the update flow frees the guard for
    // the new version and takes it back when the installation fails.
    void release();
    bool reclaim();

private:
    void on_request(const std::string& activation_token);

    // The GUI thread's end of the requests; posts to it are dropped once it is gone.
    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<GuiPoster> poster_;
    QPointer<QWidget> window_;
    bool request_waiting_ = false;
    std::string waiting_token_;
    // Last, so that it goes first: its listener thread has ended before the rest goes.
    restarter_core::OneCopyGuard guard_;
};

// Where a launcher puts the activation token of the program it starts (xdg-activation).
inline constexpr const char* ACTIVATION_TOKEN_VARIABLE = "XDG_ACTIVATION_TOKEN";

// Brings a top-level window to the user: shown, out of the minimised state, on top, active. On
// Wayland that takes `activation_token` (see wayland_activation.hpp); without one the window
// stays where it is there.
void bring_to_front(QWidget* window, const std::string& activation_token = {});

} // namespace restarter_gui
