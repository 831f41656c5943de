// The settings file and its format on every platform; test_settings_posix.cpp has what only
// POSIX systems have (links, permission bits, process ids, file size limits).
#include "settings.hpp"

#include "platform/durable_file.hpp"
#include "settings_home.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_test::HomeFixture;
using restarter_test::read_file;
using restarter_test::write_file;

namespace {

// The expected file has no line break after the closing brace. The escape case below also counts
// on its layout: the empty username's opening quote is at offset 16.
const char* const kDefaultFile = "{\n"
                                 "  \"username\": \"\",\n"
                                 "  \"browser\": \"System Default\",\n"
                                 "  \"interval\": 30,\n"
                                 "  \"cooldown\": 90,\n"
                                 "  \"base_url\": \"https://brenvik.example\",\n"
                                 "  \"autostart\": false,\n"
                                 "  \"extension_prompted\": false\n"
                                 "}";

} // namespace

TEST(SettingsFormat, WritesExactBytes) {
    Settings escapes = DEFAULT_CONFIG();
    // quote, backslash, the five named controls, another control, DEL, '/', and characters
    // from the BMP and above it.
    escapes["username"] = "a\"b\\c\b\f\n\r\t\x01\x7f/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";

    // Full lists and objects are spread over one line per element, while empty ones stay together
    // as {} and []. Both kinds are here, along with null and a fraction, below keys the program
    // does not know.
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
    // The system name is faked, so the Windows line ends are tested on whatever machine runs this.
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

    // Setting a key that exists keeps its place, and a new key goes to the end. So interval and
    // username stay where the defaults have them although the file reverses them, and zeta and
    // alpha follow in file order.
    Settings expected = DEFAULT_CONFIG();
    expected["username"] = "ann";
    expected["interval"] = "7"; // taken as the file gives it
    expected["zeta"] = 1;
    expected["alpha"] = Settings::parse(R"({"x": []})");
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(loaded.dump(), expected.dump()) << "extra keys follow the seven, in file order";
}

TEST(SettingsFile, BadFilesGiveDefaultsAndStayUntouched) {
    // The array and the string are valid JSON but not objects, so they count as bad as well. The
    // last case is properly closed and differs from a good file only in its 200,000 levels, enough
    // to exhaust the stack of code that recurses once per level.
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
        // The time stamp also catches a rewrite with identical bytes, which the content check
        // would miss.
        const auto before = fs::last_write_time(fixture.config_path());

        EXPECT_EQ(load_config(fixture.host), DEFAULT_CONFIG());
        EXPECT_EQ(read_file(fixture.config_path()), c.bytes);
        EXPECT_EQ(fs::last_write_time(fixture.config_path()), before);
    }

    HomeFixture missing;
    EXPECT_EQ(load_config(missing.host), DEFAULT_CONFIG());
    // Loading must not create the folder; that is left to the first save.
    EXPECT_FALSE(fs::exists(missing.home / ".brenvik-restarter"));

    HomeFixture folder; // a folder where the file should be
    fs::create_directories(folder.config_path());
    EXPECT_EQ(load_config(folder.host), DEFAULT_CONFIG());
}

// The system gives a new process the number of one that has ended (Windows soon, POSIX once
// the numbers wrap). What a killed save of that earlier process left is still a leftover: it
// is removed, and it cannot take the name of this run's temporary file and fail the save.
TEST(SettingsFile, LeftoversOfAnEarlierProcessOfTheSameNumberAreNotThisRunsOwn) {
    HomeFixture fixture;
    const fs::path folder = fixture.config_path().parent_path();
    const std::string number = std::to_string(restarter_core::current_process_id());
    std::vector<std::string> leftovers = {"config.json.tmp-" + number + ".0123456789abcdef-0"};
    for (int save = 0; save < 4; ++save) { // as the names of earlier versions ran
        leftovers.push_back("config.json.tmp-" + number + "-" + std::to_string(save));
    }
    for (const auto& name : leftovers) {
        write_file(folder / name, "{\"username\": \"killed\"");
    }

    Settings config = DEFAULT_CONFIG();
    config["username"] = "dana";
    ASSERT_NO_THROW(save_config(config, fixture.host));

    EXPECT_EQ(load_config(fixture.host), config);
    for (const auto& name : leftovers) {
        EXPECT_FALSE(fs::exists(folder / name)) << name << " was taken for this run's own";
    }
}

TEST(SettingsFile, SaveFailsWhenTheFolderCannotBeCreated) {
    HomeFixture fixture;
    // A plain file blocks the folder's name. The save must report that and not remove the file to
    // make room.
    write_file(fixture.home / ".brenvik-restarter", "a plain file");
    EXPECT_THROW(save_config(DEFAULT_CONFIG(), fixture.host), restarter_core::Error);
    EXPECT_EQ(read_file(fixture.home / ".brenvik-restarter"), "a plain file");
}

TEST(ReadBack, FormTextsBecomeARecord) {
    constexpr long long kLargest = std::numeric_limits<long long>::max();
    // Of the held record only base_url and extension_prompted are carried over, so both differ
    // from their defaults here. The extra key is there to show that it is dropped.
    Settings held = DEFAULT_CONFIG();
    held["base_url"] = "http://127.0.0.1:8080";
    held["extension_prompted"] = true;
    held["extra"] = 1;

    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // without the break, the "a" of "ann" and the "6" of "60" would become part of the escape.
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
        // Number texts are trimmed, Unicode blanks included, and may have one sign. Anything else
        // that is not a whole number gives the default, so "7.5" becomes 30 and "1e3" becomes 90.
        // The floors of 5 and 0 come after that: "2" becomes 5 and "-3" becomes 0. A text too
        // large for 64 bits is still a number and ends at kLargest, but with a trailing "x" it is
        // none and gives 90.
        const Settings record =
            read_back_settings({c.username, "Firefox", c.interval, c.cooldown, true}, held);
        const Settings expected = {
            {"username", c.expected_username},     {"browser", "Firefox"},
            {"interval", c.expected_interval},     {"cooldown", c.expected_cooldown},
            {"base_url", "http://127.0.0.1:8080"}, {"autostart", true},
            {"extension_prompted", true}};
        // Comparing dumps also checks the key order and that the numbers are stored as numbers,
        // not as the texts typed in.
        EXPECT_EQ(record.dump(), expected.dump());
    }

    // A held record without the two kept keys falls back to their defaults.
    const Settings bare = read_back_settings({"x", "", "30", "90", false}, Settings::object());
    EXPECT_EQ(bare["base_url"], "https://brenvik.example");
    EXPECT_EQ(bare["extension_prompted"], false);
}
