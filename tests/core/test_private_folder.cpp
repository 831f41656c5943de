// Private folders made for real in a temporary folder. Who may enter them on Windows is read
// back from the folder's access list in tests/windows.
#include "platform/private_folder.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using restarter_core::create_private_folder;
using restarter_core::remove_private_folders;
using restarter_test::TempDir;
using restarter_test::write_file;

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

// What earlier starts left goes; the folder of this start, other names, files, links and
// whatever links point at stay.
TEST(RemovePrivateFolders, RemovesTheUsersEarlierFoldersAndNothingElse) {
    TempDir dir;
    TempDir outside;
    write_file(outside / "precious.txt", "keep me");
    const std::optional<fs::path> current = create_private_folder(dir.path(), "update-");
    const std::optional<fs::path> declined = create_private_folder(dir.path(), "update-");
    const std::optional<fs::path> installed = create_private_folder(dir.path(), "update-");
    ASSERT_TRUE(current && declined && installed);
    write_file(*current / "BrenvikRestarterSetup.exe", "MZ today's");
    write_file(*declined / "BrenvikRestarterSetup.exe", "MZ yesterday's");
    write_file(*installed / "extracted/App.app/Contents/MacOS/App", "left by an installation");
    write_file(dir / "update-a-file", "not a folder");
    write_file(dir / "other-prefix/file", "another program's");
    std::vector<fs::path> kept = {*current, dir / "update-a-file", dir / "other-prefix",
                                  outside / "precious.txt"};
#ifndef _WIN32
    // A read-only folder, as an archive may bring one, does not keep its folder there.
    fs::permissions(*installed / "extracted/App.app/Contents", static_cast<fs::perms>(0555));
    // A link of that name is no folder of this user's; one inside a folder is removed, and
    // what either points at stays.
    fs::create_directory_symlink(outside.path(), dir / "update-link");
    fs::create_directory_symlink(outside.path(), *declined / "link-out");
    kept.push_back(dir / "update-link");
    // Another user's folder: only the superuser can make one here.
    if (geteuid() == 0) {
        fs::create_directory(dir / "update-someone-else");
        ASSERT_EQ(chown((dir / "update-someone-else").c_str(), 65534, 65534), 0);
        kept.push_back(dir / "update-someone-else");
    }
#endif

    remove_private_folders(dir.path(), "update-", *current);

    EXPECT_FALSE(fs::exists(fs::symlink_status(*declined)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(*installed)));
    for (const fs::path& path : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_EQ(restarter_test::read_file(*current / "BrenvikRestarterSetup.exe"), "MZ today's");
    EXPECT_EQ(restarter_test::read_file(outside / "precious.txt"), "keep me");
}

#ifdef _WIN32
// An installer still running from an earlier folder cannot be deleted, and its folder stays
// until a later start, when nothing holds it any more.
TEST(RemovePrivateFolders, LeavesAFolderWhoseFileIsInUse) {
    TempDir dir;
    const std::optional<fs::path> current = create_private_folder(dir.path(), "update-");
    const std::optional<fs::path> running = create_private_folder(dir.path(), "update-");
    ASSERT_TRUE(current && running);
    const fs::path installer = *running / "BrenvikRestarterSetup.exe";
    write_file(installer, "MZ");
    // Open as a running program's image is: others may read it, nobody may delete it.
    const HANDLE held = CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    remove_private_folders(dir.path(), "update-", *current);
    const bool stayed = fs::exists(installer);
    CloseHandle(held);
    remove_private_folders(dir.path(), "update-", *current);

    EXPECT_TRUE(stayed);
    EXPECT_FALSE(fs::exists(*running));
    EXPECT_TRUE(fs::exists(*current));
}
#endif

} // namespace
