// The update flow: the check at start-up, the background download and the installation.
#include "restarter_app.hpp"

namespace restarter_gui {

void RestarterApp::_check_for_updates_async() {}

} // namespace restarter_gui
