// Brenvik Restarter: one window that keeps a member's surf session going.

#include "application.hpp"
#include "dialogs.hpp"
#include "http.hpp"
#include "main_window.hpp"
#include "restarter_app.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Before any thread exists.
    restarter_core::http_global_init();

    // The program takes no command-line arguments; Qt sees only the program name.
    int qt_argc = argc > 0 ? 1 : 0;
    restarter_gui::Application app(qt_argc, argv);

    restarter_gui::MessageBoxDialogs dialogs;
    auto* root = new restarter_gui::MainWindow;
    QObject::connect(root, &QObject::destroyed, &app, &QCoreApplication::quit);
    auto* controller = new restarter_gui::RestarterApp(root, {.dialogs = &dialogs});
    root->set_close_handler([controller] { controller->on_close(); });
    root->show();

    const int status = QApplication::exec();
    std::fflush(nullptr);
    // A watchdog or update worker may still be inside a request. Ending without running static
    // destructors and atexit handlers keeps them from seeing libraries torn down under them.
    std::quick_exit(status);
}
