// The BROWSER EXTENSION section: its status line, the guided setup and the first-run offer.
#include "restarter_app.hpp"

namespace restarter_gui {

void RestarterApp::_refresh_extension_status() {}

void RestarterApp::_setup_extension() {}

void RestarterApp::_maybe_show_first_run_extension_prompt() {}

} // namespace restarter_gui
