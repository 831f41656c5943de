// The autostart check box: showing the real registration and changing it.
#include "restarter_app.hpp"

namespace restarter_gui {

void RestarterApp::_sync_autostart_checkbox() {}

void RestarterApp::_on_autostart_toggle() {}

} // namespace restarter_gui
