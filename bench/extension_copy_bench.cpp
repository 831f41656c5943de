// Installs the companion extension's two ready-to-load copies with the program's own code, as
// the extension setup does; timed from outside by bench/extension_copy.sh against cp -a.
//
//   bench_extension_copy
//
// Like an installed program, it takes the extension folder from ../share/brenvik-restarter/
// beside its own folder (which must hold icon.png), and writes below $HOME.

#include "extension.hpp"

#include <cstdio>
#include <exception>

int main() {
    try {
        if (!restarter_core::install_extension_files()) {
            std::fprintf(stderr, "bench_extension_copy: no extension folder to copy\n");
            return 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_extension_copy: %s\n", failure.what());
        return 1;
    }
    return 0;
}
