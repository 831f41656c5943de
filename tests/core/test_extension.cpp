/*
 * Checks that the shipped browser-extension folder is found, copied into a chrome and a firefox
 * folder under the host's home, and matched to browser labels and their extensions pages. The copy
 * tests build a source tree, run the installation and compare snapshots of whole trees, so that a
 * missing, extra or altered entry shows up as a difference. A FakeHost supplies the executable and
 * home paths, which keeps the files of those tests inside one temporary folder. Dates are part of
 * the comparison, so the source tree has to be written completely before its entries are dated.
 */
#include "extension.hpp"

#include "fake_host.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using restarter_core::bundled_extension_source_dir;
using restarter_core::extension_dir_for_browser;
using restarter_core::EXTENSION_INSTALL_DIR;
using restarter_core::ExtensionInstallPaths;
using restarter_core::extensions_page_url;
using restarter_core::install_extension_files;
using restarter_test::FakeHost;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;

namespace {

// What a copy must keep of each entry: files their bytes, permission bits and modification
// time; folders their modification time.
struct Entry {
    bool is_directory = false;
    std::string bytes;
    // Stays at none for folders, so their permission bits take no part in the comparison.
    fs::perms permissions = fs::perms::none;
    fs::file_time_type modified;

    // Compares all four fields, so whatever snapshot leaves at its default is equal on both sides.
    bool operator==(const Entry&) const = default;
};

using Tree = std::map<std::string, Entry>;

// Every entry below `root` by relative path, following links as a copy must.
Tree snapshot(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it) {
        Entry entry;
        // is_directory, status and last_write_time all look through links, so a linked file in the
        // source gives the same Entry as a plain copy of it.
        entry.is_directory = fs::is_directory(it->path());
        if (!entry.is_directory) {
            entry.bytes = read_file(it->path());
            entry.permissions = fs::status(it->path()).permissions();
        }
        entry.modified = fs::last_write_time(it->path());
        // Keys are relative and use forward slashes, such as "icons/icon16.png", so trees in
        // different places can be compared. The root itself is never visited and has no entry.
        tree[it->path().lexically_relative(root).generic_string()] = entry;
    }
    return tree;
}

// Finds what snapshot cannot show, since that looks through links. Here is_symlink asks about the
// entry itself, and the iterator by default does not descend into linked folders.
bool holds_links(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink()) {
            return true;
        }
    }
    return false;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails. Permissions and
// times are not printed, so two entries that differ only in those look alike in the message.
void PrintTo(const Entry& entry, std::ostream* out) {
    *out << (entry.is_directory ? "folder" : "file \"" + entry.bytes + "\"");
}

// A time well in the past with a fraction of a second, so that a copy made now cannot match
// it by accident.
fs::file_time_type old_time(int offset_seconds) {
    // About 400 days back. The offset moves each entry by a further second, so a time copied from
    // the wrong entry would differ too.
    return fs::file_time_type::clock::now() - std::chrono::hours(24 * 400) +
           std::chrono::seconds(offset_seconds) + std::chrono::microseconds(123457);
}

// An installed program in a temporary folder: <root>/bin/BrenvikRestarter with its resources
// in <root>/share/brenvik-restarter, and a home folder of its own.
class ExtensionFilesTest : public ::testing::Test {
protected:
    // Has to be declared before resources and source, because members are initialised in the order
    // of declaration and those two are built from it.
    TempDir root;
    FakeHost host{"Linux"};
    fs::path resources = root / "share" / "brenvik-restarter";
    fs::path source = resources / "browser-extension";

    ExtensionFilesTest() {
        host.executable = root / "bin" / "BrenvikRestarter";
        host.home = root / "home";
        // Makes the resource folder exist even in tests that ship no browser-extension folder.
        write_file(resources / "icon.png", "png");
        // Only the home folder itself is made, so a test can tell whether the installation created
        // anything below it.
        fs::create_directories(host.home);
    }

    fs::path install_dir() const { return EXTENSION_INSTALL_DIR(host); }
    fs::path chrome() const { return install_dir() / "chrome"; }
    fs::path firefox() const { return install_dir() / "firefox"; }

    // A small extension with a nested folder, an executable and a read-only file, all dated in
    // the past.
    void write_source(const std::map<std::string, std::string>& top_level_files) {
        for (const auto& [name, bytes] : top_level_files) {
            write_file(source / name, bytes);
        }
        write_file(source / "content.js", "console.log('surf');\n");
        // The length is given because the string holds a NUL byte. Without it the text would end
        // after the first four of its six bytes.
        write_file(source / "icons" / "icon16.png", std::string("\x89PNG\0\x01", 6));
        write_file(source / "tools" / "build.sh", "#!/bin/sh\n");
        fs::permissions(source / "tools" / "build.sh", fs::perms(0755));
        write_file(source / "LICENSE", "read only\n");
        fs::permissions(source / "LICENSE", fs::perms(0444));
        int offset = 0;
        // Dating comes after all the writing, since creating an entry in a folder renews that
        // folder's modification time.
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            fs::last_write_time(entry.path(), old_time(++offset));
        }
        // The iterator above does not visit the source folder itself, so it gets its date here,
        // after the folders inside it.
        for (const fs::path& folder : {source / "icons", source / "tools", source}) {
            fs::last_write_time(folder, old_time(++offset));
        }
    }
};

} // namespace

TEST_F(ExtensionFilesTest, NoSourceFolderGivesAbsentAndCreatesNothing) {
    struct Case {
        const char* name;
        // Runs once the source path has been cleared and puts there whatever the case needs.
        void (*prepare)(const fs::path& source);
    };
    const Case cases[] = {
        {"no browser-extension at all", [](const fs::path&) {}},
        {"a plain file named browser-extension",
         [](const fs::path& source) { write_file(source, "not a folder"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a path that does not exist is no error, so the first case passes through here
        // as well.
        fs::remove_all(source);
        c.prepare(source);

        EXPECT_EQ(bundled_extension_source_dir(host), std::nullopt);
        EXPECT_EQ(install_extension_files(host), std::nullopt);
        EXPECT_FALSE(fs::exists(install_dir()));
        // Not even the folder around the install folder may appear, so the source has to be
        // checked before any folder is created.
        EXPECT_FALSE(fs::exists(install_dir().parent_path()));
    }
}

TEST_F(ExtensionFilesTest, SourceIsTheResourceDirectorysFolderEvenWhenLinked) {
    write_source({{"manifest.json", "{}"}});
    ASSERT_EQ(bundled_extension_source_dir(host), source);
    EXPECT_EQ(restarter_core::_script_dir(host), resources);

    // A link to a folder counts as the folder.
    const fs::path elsewhere = root / "elsewhere";
    // Once the folder is moved away, its old path is free for the link.
    fs::rename(source, elsewhere);
    fs::create_directory_symlink(elsewhere, source);
    // Paths are compared as text here, so the answer has to be the path of the link and not the
    // folder it leads to.
    EXPECT_EQ(bundled_extension_source_dir(host), source);
}

TEST_F(ExtensionFilesTest, ManifestOnlySourceGivesTwoIdenticalCopiesWithLinksFollowed) {
    write_source({{"manifest.json", R"({"manifest_version": 3})"}});
    write_file(root / "shared" / "common.js", "shared code\n");
    write_file(root / "shared-folder" / "inner.txt", "inner\n");
    // Adding these links renews the modification time of the source folder itself. That does no
    // harm to the comparison, because a snapshot has no entry for its root.
    fs::create_symlink(root / "shared" / "common.js", source / "common.js");
    fs::create_directory_symlink(root / "shared-folder", source / "linked");

    const auto paths = install_extension_files(host);

    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, (ExtensionInstallPaths{{"chrome", chrome()}, {"firefox", firefox()}}));
    EXPECT_TRUE(chrome().is_absolute());
    const Tree shipped = snapshot(source);
    // Guards the comparison below: if snapshot did not follow the folder link, a copy that lacked
    // the linked files could still match.
    ASSERT_TRUE(shipped.contains("linked/inner.txt"));
    for (const fs::path& copy : {chrome(), firefox()}) {
        SCOPED_TRACE(copy.string());
        EXPECT_EQ(snapshot(copy), shipped);
        EXPECT_FALSE(holds_links(copy)) << "links arrive as what they point to";
        // Without a manifest.firefox.json in the source there is nothing to swap, so the Firefox
        // copy has no second manifest either.
        EXPECT_FALSE(fs::exists(copy / "manifest.chrome.json"));
    }
}

TEST_F(ExtensionFilesTest, FirefoxCopySwapsTheManifestsAndChromeCopyKeepsThemAsShipped) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> manifests;
    };
    const Case cases[] = {
        {"both manifests",
         {{"manifest.json", R"({"for": "chromium"})"},
          {"manifest.firefox.json", R"({"for": "firefox"})"}}},
        {"a shipped manifest.chrome.json as well",
         {{"manifest.json", R"({"for": "chromium"})"},
          {"manifest.firefox.json", R"({"for": "firefox"})"},
          {"manifest.chrome.json", R"({"stale": true})"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the manifests of the previous case, and also the read-only LICENSE, which could
        // refuse to be written again.
        fs::remove_all(source);
        write_source(c.manifests);

        ASSERT_TRUE(install_extension_files(host).has_value());

        const Tree shipped = snapshot(source);
        // The Chrome copy keeps every manifest under its shipped name, including the stale
        // manifest.chrome.json of the second case.
        EXPECT_EQ(snapshot(chrome()), shipped);

        // The expected Firefox tree moves whole entries, so the renamed manifests have to keep
        // their bytes, permissions and times. In the second case the Chromium manifest also takes
        // the place of the stale manifest.chrome.json.
        Tree expected = shipped;
        expected.erase("manifest.firefox.json");
        expected["manifest.json"] = shipped.at("manifest.firefox.json");
        expected["manifest.chrome.json"] = shipped.at("manifest.json");
        EXPECT_EQ(snapshot(firefox()), expected);
        EXPECT_EQ(read_file(firefox() / "manifest.json"), R"({"for": "firefox"})");
        EXPECT_EQ(read_file(firefox() / "manifest.chrome.json"), R"({"for": "chromium"})");
    }
}

TEST_F(ExtensionFilesTest, EachInstallationRebuildsTheCopiesAndLeavesTheirNeighboursAlone) {
    write_source({{"manifest.json", "{\"v\": 1}"}, {"manifest.firefox.json", "{\"v\": 1}"}});
    ASSERT_TRUE(install_extension_files(host).has_value());
    // These snapshots are the reference for the second installation. They hold modification times,
    // so a rebuilt copy matches only if its times come from the source again.
    const Tree chrome_once = snapshot(chrome());
    const Tree firefox_once = snapshot(firefox());

    // Handwork inside the copies, and beside them.
    write_file(chrome() / "added.txt", "by hand");
    // A file deeper inside a copy has to go too, so clearing the top level alone would not be
    // enough.
    write_file(firefox() / "icons" / "added.png", "by hand");
    write_file(chrome() / "manifest.json", "edited by hand");
    write_file(install_dir() / "notes.txt", "kept");
    // A whole folder beside the copies, to show that only chrome and firefox are cleared and not
    // the install folder around them.
    write_file(install_dir() / "old" / "keep.txt", "kept too");

    ASSERT_TRUE(install_extension_files(host).has_value());
    EXPECT_EQ(snapshot(chrome()), chrome_once);
    EXPECT_EQ(snapshot(firefox()), firefox_once);
    EXPECT_EQ(read_file(install_dir() / "notes.txt"), "kept");
    EXPECT_EQ(read_file(install_dir() / "old" / "keep.txt"), "kept too");

    // A file that has left the source leaves both copies.
    fs::remove(source / "content.js");
    ASSERT_TRUE(install_extension_files(host).has_value());
    EXPECT_FALSE(fs::exists(chrome() / "content.js"));
    EXPECT_FALSE(fs::exists(firefox() / "content.js"));
    EXPECT_EQ(snapshot(chrome()), snapshot(source));
}

TEST_F(ExtensionFilesTest, LinkInPlaceOfACopyIsReplacedWithoutTouchingWhatItPointsTo) {
    write_source({{"manifest.json", "{}"}});
    const fs::path outside = root / "outside";
    write_file(outside / "precious.txt", "keep me");
    fs::create_directories(install_dir());
    // Removing through this link would delete precious.txt, and copying through it would fill the
    // outside folder. The installation has to remove the link itself and make a real folder in its
    // place.
    fs::create_directory_symlink(outside, chrome());

    ASSERT_TRUE(install_extension_files(host).has_value());
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(chrome()));
    EXPECT_EQ(snapshot(chrome()), snapshot(source));
}

TEST_F(ExtensionFilesTest, FileSystemFailuresArePassedOnAndWhatWasDoneStays) {
    write_source({{"manifest.json", "{}"}});
    ASSERT_TRUE(install_extension_files(host).has_value());

    // A plain file named chrome: both old copies are removed first, then the copy fails.
    fs::remove_all(chrome());
    write_file(chrome(), "a plain file");
    EXPECT_THROW(install_extension_files(host), fs::filesystem_error);
    // The removal step leaves a plain file alone, which is why the copy then finds one in its way.
    EXPECT_EQ(read_file(chrome()), "a plain file");
    EXPECT_FALSE(fs::exists(firefox()));

    // A plain file named firefox: the chrome copy is complete, the firefox one fails.
    fs::remove(chrome());
    write_file(firefox(), "a plain file");
    EXPECT_THROW(install_extension_files(host), fs::filesystem_error);
    EXPECT_EQ(snapshot(chrome()), snapshot(source));
    EXPECT_EQ(read_file(firefox()), "a plain file");
    // If the file stayed, the next call would fail at the copy again and never reach the renaming.
    fs::remove(firefox());

    // A Firefox manifest without the Chromium one: the first rename fails.
    fs::remove(source / "manifest.json");
    write_file(source / "manifest.firefox.json", "{\"for\": \"firefox\"}");
    EXPECT_THROW(install_extension_files(host), fs::filesystem_error);
    // The copying was finished before the rename failed, so the Firefox manifest is there under
    // its shipped name and nothing is rolled back.
    EXPECT_EQ(read_file(firefox() / "manifest.firefox.json"), "{\"for\": \"firefox\"}");
    EXPECT_FALSE(fs::exists(firefox() / "manifest.json"));
}

TEST(ExtensionFolders, FolderPerBrowserFromTheInstallPaths) {
    const ExtensionInstallPaths paths{{"chrome", "/h/ext/chrome"}, {"firefox", "/h/ext/firefox"}};
    struct Case {
        const char* label;
        std::optional<fs::path> folder;
    };
    // Labels are matched exactly: "Firefox" has a folder while "firefox" has none. The three
    // Chromium-based browsers share the chrome folder.
    const Case cases[] = {
        {"Google Chrome", fs::path("/h/ext/chrome")},
        {"Microsoft Edge", fs::path("/h/ext/chrome")},
        {"Chromium", fs::path("/h/ext/chrome")},
        {"Firefox", fs::path("/h/ext/firefox")},
        {"Safari", std::nullopt},
        {"System Default", std::nullopt},
        {"", std::nullopt},
        {"firefox", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(extension_dir_for_browser(paths, c.label), c.folder);
        // Absent paths, as after an installation without a source, and an empty map both give no
        // folder, even for a known browser.
        EXPECT_EQ(extension_dir_for_browser(std::nullopt, c.label), std::nullopt);
        EXPECT_EQ(extension_dir_for_browser(ExtensionInstallPaths{}, c.label), std::nullopt);
    }
}

TEST(ExtensionFolders, ExtensionsPagePerBrowser) {
    struct Case {
        const char* label;
        std::optional<std::string> page;
    };
    // Edge shares the chrome folder with Chrome and Chromium but has a page address of its own, so
    // the page cannot be derived from the folder.
    const Case cases[] = {
        {"Google Chrome", "chrome://extensions/"},
        {"Chromium", "chrome://extensions/"},
        {"Microsoft Edge", "edge://extensions/"},
        {"Firefox", "about:debugging#/runtime/this-firefox"},
        {"Safari", std::nullopt},
        {"System Default", std::nullopt},
        {"Opera", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(extensions_page_url(c.label), c.page);
    }
}

TEST(ExtensionFolders, InstallFolderIsInTheHostsHome) {
    FakeHost host("Windows");
    host.home = "/somewhere/home";
    // The path is built from the home folder alone: the same layout holds for a Windows host, and
    // the folder need not exist.
    EXPECT_EQ(EXTENSION_INSTALL_DIR(host),
              fs::path("/somewhere/home/.brenvik-restarter/extension"));
}
