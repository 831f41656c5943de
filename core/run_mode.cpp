/*
 * Picks the resource folder by probing for one marker file at the place an installed copy would
 * keep it, and falls back to a path compiled into the program.
 */
#include "run_mode.hpp"

namespace restarter_core {

namespace fs = std::filesystem;

fs::path packaged_resource_dir(const fs::path& executable, const Host& host) {
    const std::string system = host.system_name();
    const fs::path exe_dir = executable.parent_path();
    if (system == "Darwin") {
        return exe_dir.parent_path() / "Resources"; // X.app/Contents/MacOS/.. -> Contents/Resources
    }
    if (system == "Windows") {
        return exe_dir / "resources";
    }
    // An executable at /opt/app/bin/tool gives /opt/app/share/brenvik-restarter.
    return exe_dir.parent_path() / "share" / "brenvik-restarter";
}

RunMode current_run_mode(const Host& host) {
    RunMode mode;
    mode.executable = host.executable_path();
    const fs::path bundled = packaged_resource_dir(mode.executable, host);
    if (host.is_file(bundled / "icon.png")) {
        mode.packaged = true;
        mode.resource_dir = bundled;
    } else {
        // This path is fixed at build time and is not tested for existence here.
        mode.resource_dir = fs::path(RESTARTER_SOURCE_RESOURCES);
    }
    return mode;
}

} // namespace restarter_core
