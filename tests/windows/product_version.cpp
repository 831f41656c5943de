// Prints the ProductVersion of a Windows program's version resource, as the self-update reads
// it (restarter_core::windows_product_version), for the end-to-end scripts:
//   product_version.exe FILE
// Ends with 1, printing nothing, when the file carries none.
#include "update/update.hpp"

#include <cstdio>
#include <filesystem>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: product_version.exe FILE\n");
        return 2;
    }
    const auto version = restarter_core::windows_product_version(std::filesystem::path(argv[1]));
    if (!version) {
        return 1;
    }
    std::printf("%s\n", version->c_str());
    return 0;
}
