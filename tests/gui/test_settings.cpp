#include "settings.hpp"

#include "fake_host.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_test::FakeHost;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;

namespace {

const char* const kDefaultFile = "{\n"
                                 "  \"username\": \"\",\n"
                                 "  \"browser\": \"System Default\",\n"
                                 "  \"interval\": 30,\n"
                                 "  \"cooldown\": 90,\n"
                                 "  \"base_url\": \"https://brenvik.example\",\n"
                                 "  \"autostart\": false,\n"
                                 "  \"extension_prompted\": false\n"
                                 "}";

struct HomeFixture {
    TempDir home;
    FakeHost host{"Linux"};
    HomeFixture() { host.home = home.path(); }
    fs::path config_path() const { return home / ".brenvik-restarter" / "config.json"; }
};

} // namespace

TEST(SettingsFormat, WritesExactBytes) {
    Settings escapes = DEFAULT_CONFIG();
    // quote, backslash, the five named controls, another control, DEL, '/', and characters
    // from the BMP and above it.
    escapes["username"] = "a\"b\\c\b\f\n\r\t\x01\x7f/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";

    Settings nested = Settings::parse(R"({"username": "x", "extra": {"list": [1, {"a": true}],
        "empty": {}, "none": []}, "n": null, "f": 1.5})");

    const struct {
        const char* name;
        Settings config;
        bool crlf;
        std::string bytes;
    } cases[] = {
        {"defaults", DEFAULT_CONFIG(), false, kDefaultFile},
        {"escapes", escapes, false,
         std::string(kDefaultFile)
             .replace(16, 2, R"("a\"b\\c\b\f\n\r\t\u0001\u007f/\u00e9\u20ac\ud83d\ude00")")},
        {"nested extra keys", nested, false,
         "{\n  \"username\": \"x\",\n  \"extra\": {\n    \"list\": [\n      1,\n      {\n"
         "        \"a\": true\n      }\n    ],\n    \"empty\": {},\n    \"none\": []\n  },\n"
         "  \"n\": null,\n  \"f\": 1.5\n}"},
        {"windows line ends", Settings::parse(R"({"a": [1, 2], "b": "c"})"), true,
         "{\r\n  \"a\": [\r\n    1,\r\n    2\r\n  ],\r\n  \"b\": \"c\"\r\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_config(c.config, c.crlf), c.bytes);
    }
}

TEST(SettingsFile, SaveWritesPlatformLineEndsAndLoadsBackTheSameRecord) {
    for (const char* system : {"Linux", "Windows"}) {
        SCOPED_TRACE(system);
        HomeFixture fixture;
        fixture.host.system = system;
        Settings config = DEFAULT_CONFIG();
        config["username"] = "j\xc3\xbcrgen \xf0\x9f\x98\x80";
        config["extra"] = Settings::parse(R"({"kept": [true]})");

        save_config(config, fixture.host); // creates the folder
        const std::string bytes = read_file(fixture.config_path());
        EXPECT_EQ(bytes, format_config(config, std::string(system) == "Windows"));
        EXPECT_EQ(load_config(fixture.host), config);
        // Nothing but the file itself is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(fixture.home / ".brenvik-restarter"),
                                fs::directory_iterator()),
                  1);
    }
}

TEST(SettingsFile, LoadMergesFileValuesIntoDefaultsInOrder) {
    HomeFixture fixture;
    write_file(fixture.config_path(),
               R"({"zeta": 1, "interval": "7", "username": "ann", "alpha": {"x": []}})");

    const Settings loaded = load_config(fixture.host);

    Settings expected = DEFAULT_CONFIG();
    expected["username"] = "ann";
    expected["interval"] = "7"; // taken as the file gives it
    expected["zeta"] = 1;
    expected["alpha"] = Settings::parse(R"({"x": []})");
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(loaded.dump(), expected.dump()) << "extra keys follow the seven, in file order";
}

TEST(SettingsFile, BadFilesGiveDefaultsAndStayUntouched) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "{username: bob}"},
        {"truncated", "{\"username\": \"bob\""},
        {"array", "[1, 2]"},
        {"string", "\"bob\""},
        {"invalid UTF-8", "{\"username\": \"b\xff\xfe\"}"},
        {"byte-order mark", "\xef\xbb\xbf{\"username\": \"bob\"}"},
        {"nested too deeply",
         R"({"username":"bob","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFixture fixture;
        write_file(fixture.config_path(), c.bytes);
        const auto before = fs::last_write_time(fixture.config_path());

        EXPECT_EQ(load_config(fixture.host), DEFAULT_CONFIG());
        EXPECT_EQ(read_file(fixture.config_path()), c.bytes);
        EXPECT_EQ(fs::last_write_time(fixture.config_path()), before);
    }

    HomeFixture missing;
    EXPECT_EQ(load_config(missing.host), DEFAULT_CONFIG());
    EXPECT_FALSE(fs::exists(missing.home / ".brenvik-restarter"));

    HomeFixture folder; // a folder where the file should be
    fs::create_directories(folder.config_path());
    EXPECT_EQ(load_config(folder.host), DEFAULT_CONFIG());
}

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
    const std::string ours = "config.json.tmp-" + std::to_string(getpid()) + "-in-progress";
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

TEST(SettingsFile, SaveFailsWhenTheFolderCannotBeCreated) {
    HomeFixture fixture;
    write_file(fixture.home / ".brenvik-restarter", "a plain file");
    EXPECT_THROW(save_config(DEFAULT_CONFIG(), fixture.host), restarter_core::Error);
    EXPECT_EQ(read_file(fixture.home / ".brenvik-restarter"), "a plain file");
}

TEST(ReadBack, FormTextsBecomeARecord) {
    constexpr long long kLargest = std::numeric_limits<long long>::max();
    Settings held = DEFAULT_CONFIG();
    held["base_url"] = "http://127.0.0.1:8080";
    held["extension_prompted"] = true;
    held["extra"] = 1;

    const struct {
        std::string username, interval, cooldown;
        std::string expected_username;
        long long expected_interval, expected_cooldown;
    } cases[] = {
        {"  bob  ", "2", "-3", "bob", 5, 0},
        {"\xe3\x80\x80"
         "ann\xe2\x80\xa8",
         "letters", "", "ann", 30, 90},
        {"carl", " 45 ", "+7", "carl", 45, 7},
        {"dora", "7.5", "1e3", "dora", 30, 90},
        {"eve",
         "\xc2\xa0"
         "60\t",
         "0", "eve", 60, 0},
        {"   ", "--5", "99999999999999999999999", "", 30, kLargest},
        {"a b", "-", "12abc", "a b", 30, 90},
        // Beyond 64 bits a whole number reads as the nearest end of the range, then the floor.
        {"fay", " +99999999999999999999 ", "-99999999999999999999", "fay", kLargest, 0},
        {"gus", "-99999999999999999999", "\xc2\xa0-9223372036854775809", "gus", 5, 0},
        {"hal", "9223372036854775807", "9223372036854775808", "hal", kLargest, kLargest},
        {"ivy", "-9223372036854775808", "99999999999999999999x", "ivy", 5, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username + "|" + c.interval + "|" + c.cooldown);
        const Settings record =
            read_back_settings({c.username, "Firefox", c.interval, c.cooldown, true}, held);
        const Settings expected = {
            {"username", c.expected_username},     {"browser", "Firefox"},
            {"interval", c.expected_interval},     {"cooldown", c.expected_cooldown},
            {"base_url", "http://127.0.0.1:8080"}, {"autostart", true},
            {"extension_prompted", true}};
        EXPECT_EQ(record.dump(), expected.dump());
    }

    // A held record without the two kept keys falls back to their defaults.
    const Settings bare = read_back_settings({"x", "", "30", "90", false}, Settings::object());
    EXPECT_EQ(bare["base_url"], "https://brenvik.example");
    EXPECT_EQ(bare["extension_prompted"], false);
}
