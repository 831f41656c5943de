// Settings saves killed at random moments: a child process saves in a loop and is killed (SIGKILL
// on POSIX, TerminateProcess on Windows), a thousand times (two hundred on Windows). After every
// kill the file parses and holds the record before the save that was under way or the one it was
// writing, and no more than a few temporary files are left; the next save clears them. On POSIX the
// same on a full disk (a file size limit on the child).

#include "saver_process.hpp"
#include "settings_saver.hpp"

#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using restarter_gui::Settings;
using restarter_test::read_file;
using restarter_test::saver_record;
using restarter_test::SaverProcess;
using restarter_test::TempDir;

namespace {

// A process start on Windows (under Wine in the lane) costs many times a fork, so the Windows
// build kills fewer; the kills still land before, between and inside saves.
#ifdef _WIN32
constexpr int KILLS = 200;
#else
constexpr int KILLS = 1000;
#endif

// The number of the last "saved N" or "failed N" line, if any.
std::optional<long long> last_reported(const std::string& output) {
    std::optional<long long> last;
    std::istringstream lines(output);
    std::string word;
    long long n = 0;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        if (fields >> word >> n && (word == "saved" || word == "failed")) {
            last = n;
        }
    }
    return last;
}

std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name != "config.json") {
            names.push_back(name);
        }
    }
    return names;
}

// The record a file holds, parsed strictly: absent when it is not a JSON object.
std::optional<Settings> parsed(const fs::path& file) {
    try {
        Settings value = Settings::parse(read_file(file));
        if (value.is_object()) {
            return value;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void kill_saves_at_random(std::optional<std::uint64_t> file_size_limit) {
    TempDir home;
    const fs::path folder = home / ".brenvik-restarter";
    const fs::path file = folder / "config.json";
    std::mt19937 random(20261216);
    // Each kill comes after 0, 1 or 2 completed saves of its child, and then after a random
    // delay, so that kills land before, between and inside saves however fast they run.
    std::uniform_int_distribution<int> saves_first(0, 2);
    std::uniform_int_distribution<int> delay_us(0, 12000);

    // A first complete save, so that there is always a previous content.
    std::string output;
    {
        SaverProcess first(home.path(), 0, true);
        first.read_rest(output);
        ASSERT_TRUE(first.wait_for_exit()) << output;
    }
    Settings previous = saver_record(0);
    ASSERT_EQ(parsed(file), previous);

    int after_a_save = 0;   // kills that came after at least one save of the child returned
    int during_a_write = 0; // kills that left the child's temporary file behind
    std::size_t most_leftovers = 0;
    for (int kill_number = 1; kill_number <= KILLS; ++kill_number) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const long long first_record = kill_number * 100000LL;
        output.clear();
        {
            SaverProcess child(home.path(), first_record, false, file_size_limit);
            const auto lines = static_cast<std::size_t>(1 + saves_first(random)); // "started" too
            ASSERT_TRUE(child.read_lines(output, lines)) << "the saver is stuck: " << output;
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            const bool killed = child.kill_and_wait();
            child.read_rest(output);
            ASSERT_TRUE(killed) << output;
        }
        if (!file_size_limit) {
            ASSERT_EQ(output.find("failed"), std::string::npos) << "a save failed:\n" << output;
        }

        const std::optional<long long> last = last_reported(output);
        after_a_save += last.has_value();
        // What the file may hold: the last record whose save returned (or, before any, what
        // the file held before), or the one being written when the kill came.
        const long long in_progress = last ? *last + 1 : first_record;
        std::optional<Settings> before = previous;
        if (last) {
            before = output.find("saved " + std::to_string(*last) + "\n") != std::string::npos
                         ? std::optional(saver_record(*last))
                         : std::nullopt; // a failed last save: the file holds an earlier one
        }
        const std::optional<Settings> now = parsed(file);
        ASSERT_TRUE(fs::exists(file)) << "config.json is gone after output:\n" << output;
        ASSERT_TRUE(now.has_value()) << "config.json does not parse: " << read_file(file);
        const bool is_in_progress = *now == saver_record(in_progress);
        const bool is_before = before ? *now == *before : false;
        bool is_earlier_of_this_run = false;
        if (!before) {
            // After failed saves the last good one may lie further back.
            for (long long n = first_record; n <= *last && !is_earlier_of_this_run; ++n) {
                is_earlier_of_this_run = *now == saver_record(n);
            }
            is_earlier_of_this_run = is_earlier_of_this_run || *now == previous;
        }
        ASSERT_TRUE(is_in_progress || is_before || is_earlier_of_this_run)
            << "config.json holds neither the previous nor the new record: "
            << now->value("username", "?") << " after output:\n"
            << output;
        previous = *now;

        const std::size_t leftovers = temporary_files(folder).size();
        most_leftovers = std::max(most_leftovers, leftovers);
        during_a_write += leftovers > 0;
        // The kill may leave the file it was writing; each save first removes what earlier,
        // killed savers left, and a saver killed before that point has written nothing.
        ASSERT_LE(leftovers, 1u) << ::testing::PrintToString(temporary_files(folder));
    }

    // A save that runs to its end leaves no temporary file at all.
    output.clear();
    {
        SaverProcess last(home.path(), 1, true);
        last.read_rest(output);
        EXPECT_TRUE(last.wait_for_exit()) << output;
    }
    EXPECT_THAT(output, ::testing::HasSubstr("saved 1\n"));
    EXPECT_EQ(parsed(file), saver_record(1));
    EXPECT_THAT(temporary_files(folder), ::testing::IsEmpty());
    // Kills must land both between saves and in the middle of writing one, or the test proves
    // little; the random delays spread them over several saves.
    EXPECT_GE(after_a_save, KILLS / 50);
    EXPECT_GE(during_a_write, KILLS / 50);
    std::printf("%d kills: %d after at least one save, %d during a write; at most %zu temporary "
                "file left\n",
                KILLS, after_a_save, during_a_write, most_leftovers);
}

} // namespace

TEST(SettingsKill, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    kill_saves_at_random(std::nullopt);
}

#ifndef _WIN32
// Records above 1,500 bytes do not fit: their saves fail and must leave the old file whole.
// Windows has no file size limit for one process to make a disk look full.
TEST(SettingsKill, OnAFullDiskAKilledOrFailedSaveLeavesTheOldFile) {
    kill_saves_at_random(1500);
}
#endif
