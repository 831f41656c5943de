// Bringing a window to the front on Wayland. A compositor brings a window forward from the
// background only for an activation token (xdg-activation-v1): a launcher gives one to the
// program it starts (XDG_ACTIVATION_TOKEN), and a later copy passes its token on to the running
// copy through the one-copy guard. Qt 6.4 takes such a token only from its own environment,
// which the workers' libcurl reads at the same time (the proxy variables), so the request is
// made here instead, on Qt's own connection to the compositor.
#pragma once

#include <string>

class QWindow;

namespace restarter_gui {

// Asks the compositor to activate `window` with `token`. False, sending nothing, when the
// window is not on Wayland, the compositor offers no xdg_activation_v1 (weston 10 does not),
// or this build has no Wayland support.
bool activate_with_token(QWindow* window, const std::string& token);

} // namespace restarter_gui
