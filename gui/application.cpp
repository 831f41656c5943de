#include "application.hpp"

#include "accessibility.hpp"

#include <exception>
#include <iostream>

namespace restarter_gui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    install_accessible_interfaces();
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
    } catch (...) {
        std::cerr << "An unexpected failure ended the last action.\n";
    }
    return false;
}

} // namespace restarter_gui
