#include "single_instance.hpp"

#include "gui_poster.hpp"
#include "platform/host.hpp"
#include "wayland_activation.hpp"

#include <QWidget>
#include <QWindow>

namespace restarter_gui {

SingleInstance::SingleInstance(const std::filesystem::path& app_home)
    : receiver_(std::make_unique<QObject>()), poster_(GuiPoster::for_object(receiver_.get())),
      guard_(app_home, [this, poster = poster_](const std::string& activation_token) {
          poster->post([this, activation_token] { on_request(activation_token); });
      }) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    // The token this start's launcher gave it, for the running copy's window.
    return guard_.claim(restarter_core::real_host().env(ACTIVATION_TOKEN_VARIABLE).value_or(""));
}

QString SingleInstance::problem() const {
    return QString::fromStdString(guard_.problem());
}

void SingleInstance::release() {
    guard_.release();
}

bool SingleInstance::reclaim() {
    return guard_.reclaim();
}

void SingleInstance::on_request(const std::string& activation_token) {
    if (window_.isNull()) {
        // The window is still being built; the newest token is the one still valid.
        request_waiting_ = true;
        waiting_token_ = activation_token;
        return;
    }
    bring_to_front(window_, activation_token);
}

void SingleInstance::serve(QWidget* window) {
    window_ = window;
    if (request_waiting_) {
        request_waiting_ = false;
        bring_to_front(window, waiting_token_);
        waiting_token_.clear();
    }
}

void bring_to_front(QWidget* window, const std::string& activation_token) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
    // On Wayland the calls above change nothing on screen: xdg-shell has no raise, and an
    // activation needs a token, which only the later copy's launcher can give.
    activate_with_token(window->windowHandle(), activation_token);
}

} // namespace restarter_gui
