// Replacing a real file on the real file system: the Windows cross build runs these under Wine.
#include "platform/durable_file.hpp"
#include "platform/host.hpp"
#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using restarter_core::Error;
using restarter_core::replace_file_durably;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

// The order of the names is whatever the file system gives, so the result suits comparisons that
// expect a single name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(ReplaceFileDurably, LeavesTheNewBytesUnderTheTargetNameAndNoTemporaryFile) {
    // Line ends, a NUL byte and more than one write's worth of bytes all arrive as given.
    const std::string large(3 << 20, 'z');
    const struct {
        const char* what;
        // No value means that the target does not exist before the call, which is a different case
        // from an empty file.
        std::optional<std::string> old_content;
        std::string new_content;
    } cases[] = {
        {"over an existing file", std::string("{\n  \"old\": true\n}\n"), "{\r\n}\r\n"},
        {"with no file yet", std::nullopt, std::string("a\0b", 3)},
        {"over a longer file", std::string(1000, 'o'), ""},
        {"large", std::string("small"), large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so the listing below cannot show a leftover from the case
        // before.
        TempDir dir;
        const fs::path target = dir / "config.json";
        if (c.old_content) {
            write_file(target, *c.old_content);
        }
        // The temporary name lies beside the target, so the folder listing would show it if it
        // stayed behind.
        replace_file_durably(target, dir / "config.json.tmp-1", c.new_content);
        EXPECT_EQ(read_file(target), c.new_content);
        EXPECT_THAT(names_in(dir.path()), ElementsAre("config.json"));
    }
}

TEST(ReplaceFileDurably, AFailureSaysWhyAndLeavesTheTargetAsItWas) {
    TempDir dir;
    write_file(dir / "config.json", "old");
    fs::create_directory(dir / "folder");
    const struct {
        const char* what;
        fs::path target;
        fs::path temporary;
    } cases[] = {
        {"the temporary file's folder does not exist", dir / "config.json",
         dir / "missing" / "config.json.tmp-1"},
        // The bytes are written, and then the rename fails.
        {"a folder is in the target's place", dir / "folder", dir / "folder.tmp-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            replace_file_durably(c.target, c.temporary, "new");
            // This records the failure without leaving the loop, so the state of the files is
            // still checked.
            ADD_FAILURE() << "replaced";
        } catch (const Error& error) {
            EXPECT_THAT(std::string(error.what()), Not(IsEmpty()));
        }
        // Both cases share one folder, so the old file and the folder have to survive each of the
        // two failures.
        EXPECT_EQ(read_file(dir / "config.json"), "old");
        EXPECT_TRUE(fs::is_directory(dir / "folder"));
        // In the first case this file could never be created. In the second it was written before
        // the rename failed, so its absence shows that it was removed again.
        EXPECT_FALSE(fs::exists(c.temporary));
    }
}

} // namespace
