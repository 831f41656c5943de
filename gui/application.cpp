#include "application.hpp"

#include "service.hpp"

#include <exception>
#include <iostream>

namespace restarter_gui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // On Wayland the window's app id: the compositor shows the menu entry's icon and name for
    // it (xdg-shell has no window icon).
    setDesktopFileName(QString::fromUtf8(restarter_core::APP_ID));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
    } catch (...) {
        std::cerr << "An unexpected failure ended the last action.\n";
    }
    // Reports the event as not handled.
    return false;
}

} // namespace restarter_gui
