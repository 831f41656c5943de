// What saving the settings file does with what only POSIX systems have: file size limits,
// process ids of killed saves, symbolic links, permission bits.
#include "settings.hpp"

#include "settings_home.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_test::HomeFixture;
using restarter_test::read_file;
using restarter_test::write_file;

TEST(SettingsFile, FailedSaveKeepsThePreviousFileWhole) {
    HomeFixture fixture;
    Settings config = DEFAULT_CONFIG();
    config["username"] = "bob";
    save_config(config, fixture.host);
    const std::string saved = read_file(fixture.config_path());

    // Let the process write at most 64 bytes to any file, so the new content cannot fit.
    config["username"] = std::string(500, 'x');
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        save_config(config, fixture.host);
    } catch (const restarter_core::Error& error) {
        threw = true;
        EXPECT_NE(std::string(error.what()).find("config.json"), std::string::npos) << error.what();
    }
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(read_file(fixture.config_path()), saved);
    EXPECT_EQ(std::distance(fs::directory_iterator(fixture.home / ".brenvik-restarter"),
                            fs::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

// Each save first clears what earlier saves left when their process was killed. A save that
// is still writing on another thread of this same process is no such leftover: removing its
// temporary file under it would make that save fail.
TEST(SettingsFile, SaveRemovesLeftoversOfEndedProcessesButNotOfSavesStillRunningHere) {
    // The pid of a process that has ended, as a killed saver's is.
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) {
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);

    HomeFixture fixture;
    const fs::path folder = fixture.config_path().parent_path();
    const std::string ours = "config.json.tmp-" + own_temporary_tag() + "-in-progress";
    const std::string theirs = "config.json.tmp-" + std::to_string(ended) + "-0";
    write_file(folder / ours, "{\"username\": \"half\"");
    write_file(folder / theirs, "{\"username\": \"killed\"");

    Settings config = DEFAULT_CONFIG();
    config["username"] = "carol";
    save_config(config, fixture.host);

    EXPECT_EQ(load_config(fixture.host), config);
    EXPECT_TRUE(fs::exists(folder / ours)) << "the file of a save still running here was removed";
    EXPECT_FALSE(fs::exists(folder / theirs)) << "a leftover of an ended process stays";
}

TEST(SettingsFile, SaveWritesThroughASymbolicLinkAndKeepsTheLink) {
    Settings config = DEFAULT_CONFIG();
    config["username"] = "linked";
    const std::string bytes = format_config(config, false);

    const struct {
        const char* name;
        // Makes config.json a link (the link text, relative to the config folder or absolute)
        // and returns the file the link finally leads to.
        std::function<fs::path(const fs::path& config_dir, const fs::path& elsewhere)> link;
    } cases[] = {
        {"absolute link to a file",
         [](const fs::path& dir, const fs::path& elsewhere) {
             write_file(elsewhere / "real.json", "{\"username\": \"old\"}");
             fs::create_symlink(elsewhere / "real.json", dir / "config.json");
             return elsewhere / "real.json";
         }},
        {"relative link through a second link",
         [](const fs::path& dir, const fs::path& elsewhere) {
             write_file(elsewhere / "real.json", "{}");
             fs::create_symlink("real.json", elsewhere / "middle.json");
             fs::create_symlink(fs::relative(elsewhere, dir) / "middle.json", dir / "config.json");
             return elsewhere / "real.json";
         }},
        {"dangling link",
         [](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "not-yet.json", dir / "config.json");
             return elsewhere / "not-yet.json";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFixture fixture;
        const fs::path dir = fixture.home / ".brenvik-restarter";
        const fs::path elsewhere = fixture.home / "elsewhere";
        fs::create_directories(dir);
        fs::create_directories(elsewhere);
        const fs::path target = c.link(dir, elsewhere);
        std::vector<fs::path> links;
        for (const auto& entry : fs::recursive_directory_iterator(fixture.home.path())) {
            if (entry.is_symlink()) {
                links.push_back(entry.path());
            }
        }
        std::vector<fs::path> link_texts;
        for (const auto& link : links) {
            link_texts.push_back(fs::read_symlink(link));
        }

        save_config(config, fixture.host);

        for (std::size_t i = 0; i < links.size(); ++i) {
            EXPECT_TRUE(fs::is_symlink(links[i])) << links[i];
            EXPECT_EQ(fs::read_symlink(links[i]), link_texts[i]) << links[i];
        }
        EXPECT_EQ(read_file(target), bytes);
        EXPECT_EQ(load_config(fixture.host), config);
        // No temporary file is left beside the link or beside the target.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry :
             fs::recursive_directory_iterator(fixture.home.path())) {
            ++entries;
        }
        EXPECT_EQ(entries, 2 + links.size() + 1) << "two folders, the links and the target";
    }
}

TEST(SettingsFile, SaveRefusesALinkThatLeadsToItself) {
    HomeFixture fixture;
    fs::create_directories(fixture.config_path().parent_path());
    fs::create_symlink("config.json", fixture.config_path());

    EXPECT_THROW(save_config(DEFAULT_CONFIG(), fixture.host), restarter_core::Error);
    EXPECT_TRUE(fs::is_symlink(fixture.config_path()));
    EXPECT_EQ(fs::read_symlink(fixture.config_path()), "config.json");
}

TEST(SettingsFile, SaveKeepsThePermissionsOfTheFileItReplaces) {
    // A fixed umask, so that a mode it would narrow shows whether the old one is really kept.
    const mode_t old_umask = ::umask(022);
    const struct {
        const char* name;
        std::optional<fs::perms> before;
        fs::perms after;
    } cases[] = {
        {"private file", fs::perms(0600), fs::perms(0600)},
        {"owner read-only file", fs::perms(0400), fs::perms(0400)},
        {"file open to all, wider than the umask allows", fs::perms(0666), fs::perms(0666)},
        {"new file", std::nullopt, fs::perms(0644)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFixture fixture;
        if (c.before) {
            write_file(fixture.config_path(), "{}");
            fs::permissions(fixture.config_path(), *c.before);
        }

        Settings config = DEFAULT_CONFIG();
        config["username"] = "private";
        save_config(config, fixture.host);

        const auto mode = fs::status(fixture.config_path()).permissions();
        EXPECT_EQ(mode, c.after) << std::oct << static_cast<unsigned>(mode);
        EXPECT_EQ(load_config(fixture.host), config);
    }
    ::umask(old_umask);
}
