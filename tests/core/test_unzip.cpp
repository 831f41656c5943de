#include "unzip.hpp"

#include "host.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "zip_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using restarter_core::_unzip_preserving_permissions;
using restarter_core::Error;
using restarter_test::Compression;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;
using restarter_test::write_zip;
using restarter_test::ZipEntry;
using ::testing::HasSubstr;

namespace {

fs::perms permissions_of(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

fs::perms perms(unsigned bits) {
    return static_cast<fs::perms>(bits);
}

// The process's file creation mask, read without changing it for good.
unsigned current_umask() {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// The error unzipping `archive` into `dest` gives, or "(no error)".
std::string unzip_error(const fs::path& archive, const fs::path& dest) {
    return restarter_test::error_of([&] { _unzip_preserving_permissions(archive, dest); });
}

class UnzipTest : public ::testing::Test {
protected:
    TempDir temp;
    fs::path archive = temp / "update.zip";
    fs::path dest = temp / "out" / "extracted";
};

TEST_F(UnzipTest, AppliesTheStoredPermissionBitsAfterExtractingEverything) {
    const std::string big(600 * 1024 + 7, 'x'); // more than one read
    write_zip(archive, {
                           {"App.app/", "", 040755},
                           {"App.app/Contents/MacOS/tool", "#!/bin/sh\n", 0100755},
                           {"App.app/Contents/MacOS/helper", "suid", 0104755},
                           {"App.app/Contents/Info.plist", "<plist/>", 0100644},
                           {"App.app/Contents/Resources/big.bin", big, 0100600},
                           // A folder that ends up read-only, listed before its own file:
                           // modes come last, so the file is still written.
                           {"App.app/Locked/", "", 040555},
                           {"App.app/Locked/inside.txt", "inside", 0100444},
                       });

    _unzip_preserving_permissions(archive, dest);

    const fs::path app = dest / "App.app";
    EXPECT_EQ(read_file(app / "Contents/MacOS/tool"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(app / "Contents/Resources/big.bin"), big);
    EXPECT_EQ(read_file(app / "Locked/inside.txt"), "inside");
    const struct {
        const char* place;
        unsigned mode;
    } expected[] = {
        {"", 0755},
        {"Contents/MacOS/tool", 0755},
        {"Contents/MacOS/helper", 04755},
        {"Contents/Info.plist", 0644},
        {"Contents/Resources/big.bin", 0600},
        {"Locked", 0555},
        {"Locked/inside.txt", 0444},
    };
    for (const auto& entry : expected) {
        EXPECT_EQ(permissions_of(app / entry.place), perms(entry.mode)) << entry.place;
    }
    fs::permissions(app / "Locked", fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(UnzipTest, EntriesWithoutAUnixModeKeepTheProcessDefaults) {
    write_zip(archive, {{"bin/", "", std::nullopt}, {"bin/tool", "data", std::nullopt}});

    _unzip_preserving_permissions(archive, dest);

    const unsigned mask = current_umask();
    EXPECT_EQ(permissions_of(dest / "bin/tool"), perms(0666 & ~mask));
    EXPECT_EQ(permissions_of(dest / "bin"), perms(0777 & ~mask));
    EXPECT_EQ(permissions_of(dest / "bin/tool") & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UnzipTest, NamesThatPointElsewhereLandInsideTheFolderWithTheirModes) {
    write_zip(archive,
              {
                  {"../x", "dot-dot", 0100750},
                  {"/abs/y", "absolute", 0100700},
                  {"a/./b/../c", "dots dropped", 0100640},
                  {"//twice//slashed", "empty parts", std::nullopt},
                  {"../../", "", 040700},
              },
              Compression::Stored);

    _unzip_preserving_permissions(archive, dest);

    EXPECT_EQ(read_file(dest / "x"), "dot-dot");
    EXPECT_EQ(permissions_of(dest / "x"), perms(0750));
    EXPECT_EQ(read_file(dest / "abs/y"), "absolute");
    EXPECT_EQ(permissions_of(dest / "abs/y"), perms(0700));
    EXPECT_EQ(read_file(dest / "a/b/c"), "dots dropped"); // ".." is dropped, not followed
    EXPECT_EQ(permissions_of(dest / "a/b/c"), perms(0640));
    EXPECT_EQ(read_file(dest / "twice/slashed"), "empty parts");
    EXPECT_FALSE(fs::exists(temp / "out" / "x"));
    EXPECT_FALSE(fs::exists(temp / "x"));
    EXPECT_FALSE(fs::exists("/abs/y"));
    // The entry "../../" has no parts left: its place is the extraction folder itself.
    EXPECT_EQ(permissions_of(dest), perms(0700));
}

TEST_F(UnzipTest, ASymbolicLinkEntryBecomesAFileHoldingItsTarget) {
    write_zip(archive, {{"App.app/Contents/Current", "../Versions/A", 0120777}});

    _unzip_preserving_permissions(archive, dest);

    const fs::path place = dest / "App.app/Contents/Current";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    EXPECT_EQ(read_file(place), "../Versions/A");
    EXPECT_EQ(permissions_of(place), perms(0777));
}

TEST_F(UnzipTest, AFileOfTheSameNameIsReplaced) {
    write_file(dest / "notes.txt", "an older and much longer text");
    write_zip(archive, {{"notes.txt", "new", std::nullopt}});

    _unzip_preserving_permissions(archive, dest);

    EXPECT_EQ(read_file(dest / "notes.txt"), "new");
}

TEST_F(UnzipTest, UnreadableArchivesAndSpoiledEntriesFail) {
    write_zip(archive, {{"secret.txt", "plain text inside", 0100644}}, Compression::Stored);
    restarter_test::mark_entries_encrypted(archive);
    EXPECT_THAT(unzip_error(archive, dest), HasSubstr("encrypted entry, secret.txt"));
    EXPECT_FALSE(fs::exists(dest / "secret.txt"));

    write_zip(archive, {{"tool", "content the CRC covers", 0100755}}, Compression::Stored);
    restarter_test::corrupt_stored_content(archive, "content the CRC covers");
    EXPECT_THAT(unzip_error(archive, dest), HasSubstr("CRC"));

    write_file(archive, "this is not a ZIP archive");
    EXPECT_THAT(unzip_error(archive, dest), HasSubstr("can't be read"));

    EXPECT_THAT(unzip_error(temp / "missing.zip", dest), HasSubstr("can't be read"));
}

TEST_F(UnzipTest, AnEmptyArchiveGivesAnEmptyFolder) {
    restarter_test::write_empty_zip(archive);

    _unzip_preserving_permissions(archive, dest);

    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_TRUE(fs::is_empty(dest));
}

} // namespace
