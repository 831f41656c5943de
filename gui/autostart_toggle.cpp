// The autostart check box: showing the real registration and changing it.
#include "restarter_app.hpp"

#include "autostart.hpp"
#include "service.hpp"

#include <QCheckBox>
#include <QMainWindow>

#include <exception>

namespace restarter_gui {

// The box shows the registration that exists, not the settings file. Setting it from code does
// not emit `clicked`, so nothing is registered, saved or logged here.
void RestarterApp::_sync_autostart_checkbox() {
    const bool registered = restarter_core::is_autostart_enabled(*env_.host);
    if (autostart_check->isChecked() != registered) {
        autostart_check->setChecked(registered);
    }
}

// Runs after the user flipped the box, which therefore already shows the wanted state.
void RestarterApp::_on_autostart_toggle() {
    const bool enabled = autostart_check->isChecked();
    try {
        restarter_core::set_autostart(enabled, *env_.host);
        config[CONFIG_KEY_AUTOSTART] = enabled;
        save_config(config, *env_.host);
        log_queue->put(enabled ? "Autostart enabled." : "Autostart disabled.");
    } catch (const std::exception& failure) {
        // What was done before the failure stays done; the box goes back to its old state.
        autostart_check->setChecked(!enabled);
        env_.dialogs->show_error(root, QString::fromUtf8(restarter_core::APP_DISPLAY_NAME),
                                 "Could not update autostart setting:\n" +
                                     QString::fromUtf8(failure.what()));
    }
}

} // namespace restarter_gui
