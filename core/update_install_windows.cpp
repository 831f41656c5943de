// Installing an update on Windows: the signed installer, started silently.
#include "authenticity.hpp"
#include "update.hpp"

#ifndef RESTARTER_UPDATE_PUBLISHER
#define RESTARTER_UPDATE_PUBLISHER ""
#endif

namespace restarter_core {

std::string_view update_publisher() {
    return RESTARTER_UPDATE_PUBLISHER;
}

void _install_windows_update(const std::filesystem::path& installer, const Host& host) {
    verify_windows_installer(installer, update_publisher());
    // The installer replaces the program while this process ends, then starts the new version.
    host.start_program(installer, {"/S"});
}

} // namespace restarter_core
