// Property: any bytes, unpacked as the update archive into a folder inside a fresh temporary
// folder, either unpack or fail with our Error; nothing is written outside the folder, what is
// written keeps to the entry and size limits, and nothing carries a set-user-ID, set-group-ID
// or sticky bit.

#include "fuzz_check.hpp"
#include "platform/host.hpp"
#include "update/unzip.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr restarter_core::UnzipLimits LIMITS{64, 256 * 1024, 100, 16 * 1024};

const fs::path& work_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-unzip-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        FUZZ_CHECK(made != nullptr);
        return fs::path(made);
    }();
    return folder;
}

// Makes every folder below `root` enterable and writable again, so that it can be removed
// whatever modes the archive gave it.
void open_up(const fs::path& root) {
    std::error_code error;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& work = work_folder();
    const fs::path archive = work / "update.zip";
    const fs::path dest = work / "extracted";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }

    try {
        restarter_core::_unzip_preserving_permissions(archive, dest, LIMITS);
    } catch (const restarter_core::Error& error) {
        FUZZ_CHECK(*error.what() != '\0');
    }

    // Only the archive and the extraction folder are in the work folder...
    for (const auto& item : fs::directory_iterator(work)) {
        FUZZ_CHECK(item.path() == archive || item.path() == dest);
    }
    // ...and the folder holds no more than the limits allow, nothing but files and folders.
    if (fs::exists(dest)) {
        // open_up adds the owner's bits only, and leaves these as the extraction set them.
        constexpr fs::perms SPECIAL =
            fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit;
        open_up(dest);
        FUZZ_CHECK((fs::symlink_status(dest).permissions() & SPECIAL) == fs::perms::none);
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        for (const auto& item : fs::recursive_directory_iterator(dest)) {
            const fs::file_status status = fs::symlink_status(item.path());
            FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
            FUZZ_CHECK((status.permissions() & SPECIAL) == fs::perms::none);
            if (fs::is_regular_file(status)) {
                ++files;
                bytes += fs::file_size(item.path());
            }
        }
        FUZZ_CHECK(files <= LIMITS.max_entries);
        FUZZ_CHECK(bytes <= LIMITS.max_total_bytes);
        fs::remove_all(dest);
    }
    return 0;
}
