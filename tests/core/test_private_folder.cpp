// Private folders made for real in a temporary folder. Who may enter them on Windows is read
// back from the folder's access list in tests/windows.
#include "platform/private_folder.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using restarter_core::create_private_folder;
using restarter_test::TempDir;

TEST(CreatePrivateFolder, MakesANewFolderNamedAfterThePrefixEveryTime) {
    TempDir dir;
    const std::optional<fs::path> first = create_private_folder(dir.path(), "update-");
    const std::optional<fs::path> second = create_private_folder(dir.path(), "update-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const fs::path& folder : {*first, *second}) {
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(folder.parent_path(), dir.path());
        EXPECT_TRUE(folder.filename().string().starts_with("update-")) << folder;
        EXPECT_GT(folder.filename().string().size(), std::string("update-").size());
    }
}

TEST(CreatePrivateFolder, GivesNothingWhereNoFolderCanBeMade) {
    TempDir dir;
    const fs::path file = dir / "a-file";
    restarter_test::write_file(file, "");
    for (const fs::path& parent : {dir / "missing", file}) {
        EXPECT_EQ(create_private_folder(parent, "update-"), std::nullopt) << parent;
    }
}

#ifndef _WIN32
TEST(CreatePrivateFolder, OnPosixOnlyTheOwnerHasAnyAccessWhateverTheUmask) {
    TempDir dir;
    const mode_t old_umask = ::umask(0); // one that would let everybody in
    const std::optional<fs::path> folder = create_private_folder(dir.path(), "update-");
    ::umask(old_umask);
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::status(*folder).permissions(), fs::perms::owner_all);
}
#endif

} // namespace
