#include "single_instance.hpp"

#include "gui_poster.hpp"

#include <QWidget>

namespace restarter_gui {

SingleInstance::SingleInstance(const std::filesystem::path& app_home)
    : receiver_(std::make_unique<QObject>()), poster_(GuiPoster::for_object(receiver_.get())),
      guard_(app_home, [this, poster = poster_] { poster->post([this] { on_request(); }); }) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    return guard_.claim();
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

void SingleInstance::on_request() {
    if (window_.isNull()) {
        request_waiting_ = true; // the window is still being built
        return;
    }
    bring_to_front(window_);
}

void SingleInstance::serve(QWidget* window) {
    window_ = window;
    if (request_waiting_) {
        request_waiting_ = false;
        bring_to_front(window);
    }
}

void bring_to_front(QWidget* window) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace restarter_gui
