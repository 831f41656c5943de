// Extracts an archive with the program's own extraction, as an update is unpacked; timed from
// outside by bench/unzip.sh against Info-ZIP unzip.
//
//   bench_unzip ARCHIVE DEST_DIR

#include "platform/host.hpp"
#include "update/unzip.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_unzip ARCHIVE DEST_DIR\n");
        return 2;
    }
    try {
        restarter_core::_unzip_preserving_permissions(argv[1], argv[2]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_unzip: %s\n", failure.what());
        return 1;
    }
    return 0;
}
