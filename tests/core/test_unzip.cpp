/*
 * Builds archives in a temporary folder, unpacks them with _unzip_preserving_permissions and then
 * looks at the disk: what the files hold, which permission bits they have and where their names
 * landed. UnzipTest mostly covers archives that extract, along with unreadable ones and spoiled
 * entries. The UnzipHostileArchives table holds archives that must be refused, some of them with
 * tight limits, and checks that nothing appears outside the folder. Two last tests mark the other
 * side of those limits, where an archive must still unpack.
 */
#include "update/unzip.hpp"

#include "platform/host.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "zip_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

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

// symlink_status describes the place itself, not what a link there points to. The result includes
// the set-user-ID, set-group-ID and sticky bits, so comparing it with 0755 fails if one of them
// was kept.
fs::perms permissions_of(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

// The values of std::filesystem::perms are the POSIX mode bits, so an octal mode converts with a
// plain cast.
fs::perms perms(unsigned bits) {
    return static_cast<fs::perms>(bits);
}

// The process's file creation mask, read without changing it for good.
unsigned current_umask() {
    // POSIX offers no way to read the mask without setting it, so 022 is in force for a moment. A
    // file created on another thread in between would get that mask.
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
    // Members are initialised in the order they are declared, so temp has to come before the two
    // paths built from it. Neither dest nor its parent folder exists when a test starts.
    TempDir temp;
    fs::path archive = temp / "update.zip";
    fs::path dest = temp / "out" / "extracted";
};

// The stored bits, less what an archive may not set: set-user-ID, set-group-ID and sticky bits,
// and write access for group and others.
TEST_F(UnzipTest, AppliesTheStoredPermissionBitsAfterExtractingEverything) {
    const std::string big(600 * 1024 + 7, 'x'); // more than one read
    write_zip(archive, {
                           {"App.app/", "", 040755},
                           {"App.app/Contents/MacOS/tool", "#!/bin/sh\n", 0100755},
                           {"App.app/Contents/MacOS/helper", "suid", 0104755},
                           {"App.app/Contents/MacOS/group-helper", "sgid", 0102711},
                           {"App.app/Contents/Shared/", "", 041777},
                           {"App.app/Contents/Shared/open.txt", "anyone", 0100666},
                           {"App.app/Contents/Shared/group.txt", "group", 0100660},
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
    // Each expected mode is the stored one masked with 0755: 0104755 gives 0755, 0102711 gives
    // 0711, 0100666 gives 0644 and 0100660 gives 0640. The process's umask does not enter into it,
    // unlike for entries that store no mode.
    const struct {
        const char* place;
        unsigned mode;
    } expected[] = {
        {"", 0755},
        {"Contents/MacOS/tool", 0755},
        {"Contents/MacOS/helper", 0755},
        {"Contents/MacOS/group-helper", 0711},
        {"Contents/Shared", 0755},
        {"Contents/Shared/open.txt", 0644},
        {"Contents/Shared/group.txt", 0640},
        {"Contents/Info.plist", 0644},
        {"Contents/Resources/big.bin", 0600},
        {"Locked", 0555},
        {"Locked/inside.txt", 0444},
    };
    for (const auto& entry : expected) {
        EXPECT_EQ(permissions_of(app / entry.place), perms(entry.mode)) << entry.place;
    }
    // The folder is 0555 at this point, and an ordinary user cannot remove a file from a folder
    // without write access. Giving the owner's bits back lets the temporary tree be deleted.
    fs::permissions(app / "Locked", fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(UnzipTest, EntriesWithoutAUnixModeKeepTheProcessDefaults) {
    write_zip(archive, {{"bin/", "", std::nullopt}, {"bin/tool", "data", std::nullopt}});

    _unzip_preserving_permissions(archive, dest);

    // With a mask of 022 the file is expected to be 0644 and the folder 0755, just as if the
    // process had created them itself. As 0666 holds no execute bit, a tool stored without a mode
    // does not become executable under any mask.
    const unsigned mask = current_umask();
    EXPECT_EQ(permissions_of(dest / "bin/tool"), perms(0666 & ~mask));
    EXPECT_EQ(permissions_of(dest / "bin"), perms(0777 & ~mask));
    EXPECT_EQ(permissions_of(dest / "bin/tool") & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UnzipTest, NamesThatPointElsewhereLandInsideTheFolderWithTheirModes) {
    // Empty parts, "." and ".." are dropped from a name and the rest is joined below the folder.
    // So a/./b/../c lands at a/b/c, where following the ".." would have given a/c.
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
    // As dest is out/extracted, following "../x" would have written out/x. The next two checks
    // cover one level higher and the absolute path taken literally.
    EXPECT_FALSE(fs::exists(temp / "out" / "x"));
    EXPECT_FALSE(fs::exists(temp / "x"));
    EXPECT_FALSE(fs::exists("/abs/y"));
    // The entry "../../" has no parts left: its place is the extraction folder itself.
    EXPECT_EQ(permissions_of(dest), perms(0700));
}

TEST_F(UnzipTest, ASymbolicLinkEntryBecomesAFileHoldingItsTarget) {
    // In a ZIP archive a symbolic link is an entry whose mode has the link type, 0120000, and
    // whose content is the target. Here the type is ignored and the content is written like that
    // of any file, so no link comes into being that later entries could be written through.
    write_zip(archive, {{"App.app/Contents/Current", "../Versions/A", 0120777}});

    _unzip_preserving_permissions(archive, dest);

    const fs::path place = dest / "App.app/Contents/Current";
    // The status is taken without following links; is_regular_file on the plain path would have
    // judged a link by its target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    EXPECT_EQ(read_file(place), "../Versions/A");
    EXPECT_EQ(permissions_of(place), perms(0755)); // a link's 0777, less group and others' write
}

// Names that differ only where macOS's file systems do not look (letter case, the Unicode form)
// are refused elsewhere; names that differ where they do look all extract.
TEST_F(UnzipTest, NamesThatDifferInTheirLettersAllExtract) {
    write_zip(archive, {
                           {"e.txt", "plain e", std::nullopt},
                           {"\u00e9.txt", "e acute", std::nullopt},
                           {"\u00df/x", "sharp s", std::nullopt},
                           {"s/x", "one s", std::nullopt},
                           {"\u0391/x", "capital alpha", std::nullopt},
                           {"A/x", "capital a", std::nullopt},
                       });

    _unzip_preserving_permissions(archive, dest);

    EXPECT_EQ(read_file(dest / "e.txt"), "plain e");
    // u8path reads the bytes as UTF-8 whatever the platform's own encoding of paths is, which
    // matches how the names were put into the archive.
    EXPECT_EQ(read_file(dest / fs::u8path("\u00e9.txt")), "e acute");
    EXPECT_EQ(read_file(dest / fs::u8path("\u00df/x")), "sharp s");
    EXPECT_EQ(read_file(dest / "s/x"), "one s");
    EXPECT_EQ(read_file(dest / fs::u8path("\u0391/x")), "capital alpha");
    EXPECT_EQ(read_file(dest / "A/x"), "capital a");
}

TEST_F(UnzipTest, AFileOfTheSameNameIsReplaced) {
    // The old text has 29 bytes and the new one 3, so a file that was written over without being
    // emptied would keep a tail. This also makes dest exist beforehand, which must not stop the
    // extraction.
    write_file(dest / "notes.txt", "an older and much longer text");
    write_zip(archive, {{"notes.txt", "new", std::nullopt}});

    _unzip_preserving_permissions(archive, dest);

    EXPECT_EQ(read_file(dest / "notes.txt"), "new");
}

TEST_F(UnzipTest, UnreadableArchivesAndSpoiledEntriesFail) {
    write_zip(archive, {{"secret.txt", "plain text inside", 0100644}}, Compression::Stored);
    // The entry is marked as encrypted after the archive was written, while its content remains
    // plain text. The refusal therefore rests on the mark, and it comes before the file is
    // created.
    restarter_test::mark_entries_encrypted(archive);
    EXPECT_THAT(unzip_error(archive, dest), HasSubstr("encrypted entry, secret.txt"));
    EXPECT_FALSE(fs::exists(dest / "secret.txt"));

    write_zip(archive, {{"tool", "content the CRC covers", 0100755}}, Compression::Stored);
    // The content is stored uncompressed so that its bytes can be found and altered inside the
    // archive. The recorded checksum stays as it was and no longer fits.
    restarter_test::corrupt_stored_content(archive, "content the CRC covers");
    EXPECT_THAT(unzip_error(archive, dest), HasSubstr("CRC"));

    write_file(archive, "this is not a ZIP archive");
    EXPECT_THAT(unzip_error(archive, dest), HasSubstr("can't be read"));

    EXPECT_THAT(unzip_error(temp / "missing.zip", dest), HasSubstr("can't be read"));
}

TEST_F(UnzipTest, AnEmptyArchiveGivesAnEmptyFolder) {
    restarter_test::write_empty_zip(archive);

    _unzip_preserving_permissions(archive, dest);

    // The folder is created although no entry asks for it, so a caller can look inside it without
    // testing for it first.
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_TRUE(fs::is_empty(dest));
}

} // namespace

namespace {

// Every path below `root` that is neither `kept` nor inside `inside`.
std::vector<std::string> strays(const fs::path& root, const fs::path& kept,
                                const fs::path& inside) {
    // Allowed are the kept file, everything below the inside folder and the folders that lead down
    // to it. With inside at T/out/extracted, the folder T/out passes as a parent, while a file T/x
    // is reported.
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const fs::path& path = item.path();
        // The comparison is made on the text of the paths. T/x seen from T/out/extracted is
        // ../../x, which starts with ".." and so lies outside.
        const std::string relative = path.lexically_relative(inside).generic_string();
        const bool within = relative == "." || (!relative.empty() && !relative.starts_with(".."));
        // The same question turned round: seen from T/out, the inside folder is just "extracted",
        // with no "..", so T/out is one of its parents.
        const bool above = !inside.lexically_relative(path).generic_string().starts_with("..");
        if (path != kept && !within && !above) {
            found.push_back(path.string());
        }
    }
    return found;
}

// An archive that must be refused: how it is made, the limits it is read with, what the
// failure says, and whether it is caught before the first file is written.
struct Hostile {
    std::string description;
    std::function<void(const fs::path&)> make;
    std::string fragment;
    // When true, the extraction folder itself must not exist after the failure. When false, files
    // may have been started, and most_written bounds the size of each.
    bool before_writing = true;
    restarter_core::UnzipLimits limits = {};
    // For an archive caught while writing: the most any file may hold.
    std::uintmax_t most_written = 0;
};

TEST(UnzipHostileArchives, AreRefusedWithNothingOutsideTheFolder) {
    // 20 MiB is 20971520 bytes, the number the zip bomb case expects to read in the message.
    const std::string zeros(20 * 1024 * 1024, '\0');
    const std::string digits = [] {
        std::string text;
        // One hundred rounds of ten digits make 1000 bytes, the size that the limits and declared
        // sizes below are chosen around.
        for (int i = 0; i < 100; ++i) {
            text += "0123456789";
        }
        return text;
    }();
    const Hostile cases[] = {
        {"an entry whose folder is a file",
         [](const fs::path& zip) {
             write_zip(zip, {{"a/b", "file", {}}, {"a/b/c", "x", {}}});
         },
         "the file a/b is also the folder of other entries"},
        {"the same, with the file listed last",
         [](const fs::path& zip) {
             // With the entries the other way round, the folder a/b is already implied when the
             // file of that name turns up. The refusal must not depend on the order of the
             // entries.
             write_zip(zip, {{"a/b/c", "x", {}}, {"a/b", "file", {}}});
         },
         "the file a/b is also the folder of other entries"},
        {"a folder and a file of one name",
         [](const fs::path& zip) {
             write_zip(zip, {{"tool/", "", {}}, {"tool", "x", {}}});
         },
         "a folder and a file named \"tool\""},
        {"one name twice",
         [](const fs::path& zip) {
             // Both names have eight bytes, so changing one into the other inside the finished
             // archive moves nothing and its recorded offsets remain valid.
             write_zip(zip, {{"same.txt", "first", {}}, {"sbme.txt", "second", {}}});
             restarter_test::replace_bytes(zip, "sbme.txt", "same.txt");
         },
         "holds \"same.txt\" twice"},
        {"two names for one place",
         [](const fs::path& zip) {
             // With ".." dropped, the second name becomes dir/same.txt, which the first entry
             // already holds. Names are thus compared by the place they lead to, not by their
             // spelling.
             write_zip(zip, {{"dir/same.txt", "first", {}}, {"dir/../same.txt", "second", {}}});
         },
         "holds \"dir/../same.txt\" twice"},
        {"two names that differ in letter case only",
         [](const fs::path& zip) {
             write_zip(zip, {{"App.app/Contents/MacOS/Tool", "first", {}},
                             {"App.app/Contents/MacOS/tool", "second", {}}});
         },
         "it holds \"App.app/Contents/MacOS/Tool\" and \"App.app/Contents/MacOS/tool\", "
         "which are one name where letter case or the Unicode form of a name does not count"},
        {"two folders that differ in letter case only",
         [](const fs::path& zip) {
             // Neither folder has an entry of its own; they are implied by the files in them. The
             // message names the two folders, since that is where the paths first differ.
             write_zip(zip, {{"App.app/Contents/a", "a", {}}, {"App.app/contents/b", "b", {}}});
         },
         "it holds \"App.app/Contents\" and \"App.app/contents\""},
        {"a folder entry and a file's folder that differ in letter case only",
         [](const fs::path& zip) {
             write_zip(zip, {{"Res/", "", {}}, {"RES/x", "x", {}}});
         },
         "it holds \"Res\" and \"RES\""},
        {"one name precomposed (NFC) and decomposed (NFD)",
         [](const fs::path& zip) {
             write_zip(zip, {{"caf\u00e9.txt", "NFC", {}}, {"cafe\u0301.txt", "NFD", {}}});
         },
         "it holds \"caf\u00e9.txt\" and \"cafe\u0301.txt\""},
        {"a folder name in NFD and in NFC with other letter case",
         [](const fs::path& zip) {
             write_zip(zip, {{"Re\u0301sume\u0301/a", "a", {}}, {"R\u00c9SUM\u00c9/b", "b", {}}});
         },
         "it holds \"Re\u0301sume\u0301\" and \"R\u00c9SUM\u00c9\""},
        {"a name that folds to two letters",
         [](const fs::path& zip) {
             // Full case folding turns the sharp s into ss, so both names become strasse although
             // their lengths differ.
             write_zip(zip, {{"stra\u00dfe", "sharp s", {}}, {"STRASSE", "double s", {}}});
         },
         "it holds \"stra\u00dfe\" and \"STRASSE\""},
        {"a Kelvin sign for a K",
         [](const fs::path& zip) {
             write_zip(zip, {{"key", "k", {}}, {"\u212aey", "Kelvin", {}}});
         },
         "it holds \"key\" and \"\u212aey\""},
        {"a backslash name",
         [](const fs::path& zip) {
             write_zip(zip, {{"..\\..\\evil.txt", "x", {}}});
         },
         "the entry name \"..\\..\\evil.txt\" holds a backslash"},
        {"a zip bomb: 20 MiB of zeros deflated to a few KiB",
         [&](const fs::path& zip) {
             write_zip(zip, {{"zeros.bin", zeros, {}}});
         },
         "zeros.bin unpacks to 20971520 bytes from"},
        {"an entry a little over max_ratio times its packed size",
         [&](const fs::path& zip) {
             // Stored without compression, the entry has a packed size of 1000. Declaring 1001
             // puts it one byte over a ratio of 1, and the floor of 0 makes the ratio rule apply
             // to so small an entry.
             write_zip(zip, {{"r.bin", digits, {}}}, Compression::Stored);
             restarter_test::set_declared_size(zip, 1001);
         },
         "r.bin unpacks to 1001 bytes from 1000, more than 1 times its packed size",
         true,
         {.max_ratio = 1, .ratio_floor_bytes = 0}},
        {"more entries than allowed",
         [](const fs::path& zip) {
             write_zip(zip, {{"1", "", {}}, {"2", "", {}}, {"3", "", {}}, {"4", "", {}}});
         },
         "it holds 4 entries, more than the 3 allowed",
         true,
         {.max_entries = 3}},
        {"more unpacked bytes than allowed",
         [&](const fs::path& zip) {
             // Each entry has 1000 bytes and fits the limit of 1500 alone; their sum of 2000 does
             // not. The limit holds for the archive as a whole.
             write_zip(zip, {{"a", digits, {}}, {"b", digits, {}}});
         },
         "it unpacks to more than 1500 bytes",
         true,
         {.max_total_bytes = 1500}},
        {"a header that declares less than the deflated content holds",
         [&](const fs::path& zip) {
             // The header promises 10 bytes where the data unpacks to 1000, which does not show
             // before unpacking starts. At most the promised 10 may reach the disk.
             write_zip(zip, {{"short.txt", digits, {}}});
             restarter_test::set_declared_size(zip, 10);
         },
         "short.txt",
         false,
         {},
         10},
        {"a header that declares less than the stored content holds",
         [&](const fs::path& zip) {
             write_zip(zip, {{"short.txt", digits, {}}}, Compression::Stored);
             restarter_test::set_declared_size(zip, 10);
         },
         "short.txt",
         false,
         {},
         10},
        {"a header that declares more than the content holds",
         [&](const fs::path& zip) {
             // Here the data ends at 1000 bytes although 5000 were promised. Coming up short must
             // fail as well, and the file cannot hold more than the 1000 there are.
             write_zip(zip, {{"long.txt", digits, {}}});
             restarter_test::set_declared_size(zip, 5000);
         },
         "long.txt",
         false,
         {},
         1000},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.description);
        TempDir temp;
        const fs::path archive = temp / "update.zip";
        const fs::path dest = temp / "out" / "extracted";
        c.make(archive);

        // This text contains none of the expected fragments, so an archive that unpacks without
        // complaint fails the check below.
        std::string failure = "(no error)";
        try {
            _unzip_preserving_permissions(archive, dest, c.limits);
        } catch (const Error& error) {
            failure = error.what();
        }

        EXPECT_THAT(failure, HasSubstr(c.fragment));
        std::printf("%-60s %s\n", c.description.c_str(), failure.c_str());
        // The archive itself lies in the temporary folder and is passed as the path to overlook;
        // any other path outside dest is an escape.
        EXPECT_THAT(strays(temp.path(), archive, dest), ::testing::IsEmpty());
        if (c.before_writing) {
            EXPECT_FALSE(fs::exists(dest)) << "written before the archive was refused";
        } else if (fs::exists(dest)) {
            // Never more of an entry than its header declared, or than it holds.
            for (const auto& item : fs::recursive_directory_iterator(dest)) {
                if (item.is_regular_file()) {
                    EXPECT_LE(item.file_size(), c.most_written) << item.path();
                }
            }
        }
    }
}

// An entry of exactly max_ratio times its packed size is within the limit.
TEST(UnzipHostileArchives, AnEntryAtTheRatioLimitUnpacks) {
    TempDir temp;
    // Ten stored bytes take ten packed bytes, a ratio of exactly 1. Together with the case of 1001
    // bytes from 1000 this fixes the rule as "more than", not "at least".
    write_zip(temp / "update.zip", {{"r.bin", "0123456789", {}}}, Compression::Stored);

    _unzip_preserving_permissions(temp / "update.zip", temp / "out",
                                  {.max_ratio = 1, .ratio_floor_bytes = 0});

    EXPECT_EQ(read_file(temp / "out/r.bin"), "0123456789");
}

// The defaults: a bundle of many ordinary files, larger than the ratio floor, unpacks.
TEST(UnzipHostileArchives, AnOrdinaryLargeArchivePassesTheDefaultLimits) {
    TempDir temp;
    std::string text;
    // The number in each line jumps by 7919 and wraps below 100003, so the lines differ and the
    // text compresses like ordinary text, not like a run of one byte.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        text.append("line ").append(std::to_string(i * 7919 % 100003));
        text.append(" of an ordinary resource\n");
    }
    std::vector<ZipEntry> entries = {{"App.app/", "", {}}, {"App.app/big.txt", text, {}}};
    // These make 502 entries with the two above, so the default limits are tried with many small
    // files as well as one of about 3 MiB.
    for (int i = 0; i < 500; ++i) {
        const std::string number = std::to_string(i);
        entries.push_back(
            {std::string("App.app/res/").append(number), std::string("r").append(number), {}});
    }
    write_zip(temp / "update.zip", entries);

    _unzip_preserving_permissions(temp / "update.zip", temp / "out");

    EXPECT_EQ(read_file(temp / "out/App.app/big.txt"), text);
    EXPECT_EQ(read_file(temp / "out/App.app/res/499"), "r499");
}

} // namespace
