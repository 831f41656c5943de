// Builds the two ready-to-load copies of the companion extension exactly as the program's
// Set up button does, under $HOME/.brenvik-restarter/extension, and prints one line per copy:
//   chrome <absolute path>
//   firefox <absolute path>
// Exits 1 with a message when the build has no extension folder or a copy fails.

#include "extension.hpp"

#include <cstdio>
#include <exception>

int main() {
    try {
        const auto paths = restarter_core::install_extension_files();
        if (!paths) {
            std::fputs("install_extension: no browser-extension folder in the resources\n", stderr);
            return 1;
        }
        for (const auto& [key, path] : *paths) {
            std::printf("%s %s\n", key.c_str(), path.string().c_str());
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "install_extension: %s\n", error.what());
        return 1;
    }
}
