// Brenvik Restarter: one window that keeps a member's surf session going.

#include "application.hpp"
#include "dialogs.hpp"
#include "http.hpp"
#include "main_window.hpp"
#include "platform/process_end.hpp"
#include "restarter_app.hpp"
#include "settings.hpp"
#include "single_instance.hpp"

#include <QApplication>

#include <memory>

namespace {

// The window, until it is closed; the event loop's status.
int run_window(restarter_gui::Dialogs& dialogs, restarter_gui::SingleInstance& instance) {
    auto* root = new restarter_gui::MainWindow;
    QObject::connect(root, &QObject::destroyed, qApp, &QCoreApplication::quit);
    auto* controller =
        new restarter_gui::RestarterApp(root, {.dialogs = &dialogs, .single_instance = &instance});
    root->set_close_handler([controller] { controller->on_close(); });
    root->show();
    instance.serve(root);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread exists.
    restarter_core::http_global_init();

    // The program takes no command-line arguments; Qt sees only the program name.
    int qt_argc = argc > 0 ? 1 : 0;
    restarter_gui::Application app(qt_argc, argv);

    // One copy per user: a later start brings the running window to the front and ends,
    // touching nothing.
    auto instance = std::make_unique<restarter_gui::SingleInstance>(restarter_gui::CONFIG_DIR());
    restarter_gui::MessageBoxDialogs dialogs;
    int status = 0;
    switch (instance->claim()) {
    case restarter_gui::SingleInstance::Claim::First:
        status = run_window(dialogs, *instance);
        break;
    case restarter_gui::SingleInstance::Claim::AlreadyRunning:
        break;
    case restarter_gui::SingleInstance::Claim::Unreachable:
    case restarter_gui::SingleInstance::Claim::Blocked:
        // Never a silent end: the user started the program and sees no window.
        dialogs.show_error(nullptr, "Brenvik Restarter", instance->problem());
        status = 1;
        break;
    }
    instance.reset(); // the next start may begin at once
    // A watchdog or update worker may still be inside a request: no library is torn down under it.
    restarter_core::end_process_now(status);
}
