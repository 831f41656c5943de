#include "platform/private_folder.hpp"

#include "platform/utf8_path.hpp"
#include "platform/windows_text.hpp"

#include <random>
#include <string>

namespace restarter_core {

namespace fs = std::filesystem;

std::optional<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            parent / utf8_path(std::string(prefix) + std::to_string(random()));
        // No security attributes: the folder takes the access list its parent passes on.
        // CreateDirectoryW fails on any name that exists, a link or junction included.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            return candidate;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace restarter_core
