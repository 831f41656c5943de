// Builds without Wayland (macOS): no window is ever on Wayland.
#include "wayland_activation.hpp"

namespace restarter_gui {

bool activate_with_token(QWindow* /*window*/, const std::string& /*token*/) {
    return false;
}

} // namespace restarter_gui
