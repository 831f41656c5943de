#include "platform/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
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

void remove_private_folders(const fs::path& parent, std::string_view prefix, const fs::path& keep) {
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path& folder = entry->path();
        struct stat info {};
        // lstat: a link is judged as the link, never as what it points at.
        if (!folder.filename().string().starts_with(prefix) || folder == keep ||
            lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid()) {
            continue;
        }
        // Removing an entry takes write access to its folder; an archive may have brought
        // read-only ones. The walk does not follow links.
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (fs::recursive_directory_iterator inner(folder, ignored), inner_end;
             !ignored && inner != inner_end; inner.increment(ignored)) {
            if (inner->is_directory(ignored) && !inner->is_symlink(ignored)) {
                fs::permissions(inner->path(), fs::perms::owner_all, fs::perm_options::add,
                                ignored);
            }
            ignored.clear();
        }
        fs::remove_all(folder, ignored);
    }
}

} // namespace restarter_core
