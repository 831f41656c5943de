// Whether the program runs from its installed bundle (packaged) or from a build tree
// (development), and where its resource files are.
#pragma once

#include "platform/host.hpp"

#include <filesystem>

namespace restarter_core {

struct RunMode {
    bool packaged = false;
    std::filesystem::path executable;
    // Holds icon.png and browser-extension/: the bundle's resource folder in a packaged run,
    // the source tree's resources/ folder in a development run.
    std::filesystem::path resource_dir;
};

// The packaged resource folder relative to the executable's folder, per platform:
// macOS bundles keep it in Contents/Resources, Windows installs a "resources" folder beside
// the executable, and elsewhere it is the usual share/ folder of the install prefix.
std::filesystem::path packaged_resource_dir(const std::filesystem::path& executable,
                                            const Host& host = real_host());

// A run is packaged when the packaged resource folder exists and holds icon.png; otherwise it
// is a development run whose resources are those of the source tree the program was built from.
RunMode current_run_mode(const Host& host = real_host());

} // namespace restarter_core
