#include "platform/private_folder.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

std::optional<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
    // mkdtemp creates the folder with the owner's permissions only (0700).
    const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        return std::nullopt;
    }
    return fs::path(name.data());
}

} // namespace restarter_core
