// Builds for other systems have no Authenticode check, so they refuse every Windows installer.
#include "update/authenticity.hpp"

namespace restarter_core {

void verify_windows_installer(const std::filesystem::path&, std::string_view) {
    throw Error("The downloaded installer was not started: its signature can only be checked "
                "by the Windows build of the program.");
}

} // namespace restarter_core
