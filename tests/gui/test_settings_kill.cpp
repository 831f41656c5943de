// Settings saves killed at random moments: a child saves in a loop and is sent SIGKILL, a
// thousand times. After every kill the file parses and holds the record before the save that
// was under way or the one it was writing, and no more than a few temporary files are left;
// the next save clears them. The same on a full disk (a file size limit on the child).

#include "settings.hpp"

#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using restarter_gui::Settings;
using restarter_test::read_file;
using restarter_test::TempDir;

namespace {

constexpr int KILLS = 1000;

// The record a saver writes as its Nth save: its own user name and a filler whose length
// changes from a few bytes to about 3 KB, so that a torn or mixed file would show.
Settings saver_record(long long n) {
    Settings record = restarter_gui::DEFAULT_CONFIG();
    record["username"] = "user-" + std::to_string(n);
    record["interval"] = 5 + n % 1000;
    record["filler"] = std::string(static_cast<std::size_t>((n * 397) % 3000), 'x');
    return record;
}

struct Child {
    pid_t pid = -1;
    int output = -1; // read end of its standard output
};

void say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// Forks a child that saves record FIRST, FIRST+1, ... under HOME=`home` (only FIRST when
// `once`), writing "started" first and then "saved N" or "failed N <why>" after each save, one
// write a line. With `file_size_limit`, writes past that many bytes fail (EFBIG) as on a full
// disk. The child is this test program itself, without an exec, so that a thousand of them
// start quickly in every build; it ends only by being killed, or with _exit when `once`.
Child start_saver(const fs::path& home, long long first, bool once,
                  std::optional<rlim_t> file_size_limit) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const int out = pipe_fds[1];
        setenv("HOME", home.c_str(), 1);
        if (file_size_limit) {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of killing
            const rlimit limit{*file_size_limit, *file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        say(out, "started");
        for (long long n = first;; ++n) {
            try {
                restarter_gui::save_config(saver_record(n));
                say(out, "saved " + std::to_string(n));
            } catch (const std::exception& error) {
                say(out, "failed " + std::to_string(n) + " " + error.what());
            }
            if (once) {
                _exit(0);
            }
        }
    }
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("fork failed");
    }
    return {pid, pipe_fds[0]};
}

// Reads the child's output until it holds `lines` whole lines; false if they have not come
// within ten seconds or the output ended first.
bool read_lines(int fd, std::string& text, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void read_rest(int fd, std::string& text) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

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

void kill_saves_at_random(std::optional<rlim_t> file_size_limit) {
    TempDir home;
    const fs::path folder = home / ".brenvik-restarter";
    const fs::path file = folder / "config.json";
    std::mt19937 random(20261216);
    // Each kill comes after 0, 1 or 2 completed saves of its child, and then after a random
    // delay, so that kills land before, between and inside saves however fast they run.
    std::uniform_int_distribution<int> saves_first(0, 2);
    std::uniform_int_distribution<int> delay_us(0, 12000);

    // A first complete save, so that there is always a previous content.
    Child first = start_saver(home.path(), 0, true, std::nullopt);
    std::string output;
    read_rest(first.output, output);
    close(first.output);
    int status = 0;
    waitpid(first.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    Settings previous = saver_record(0);
    ASSERT_EQ(parsed(file), previous);

    int after_a_save = 0;   // kills that came after at least one save of the child returned
    int during_a_write = 0; // kills that left the child's temporary file behind
    std::size_t most_leftovers = 0;
    for (int kill_number = 1; kill_number <= KILLS; ++kill_number) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const long long first_record = kill_number * 100000LL;
        Child child = start_saver(home.path(), first_record, false, file_size_limit);
        output.clear();
        const auto lines = static_cast<std::size_t>(1 + saves_first(random)); // "started" too
        ASSERT_TRUE(read_lines(child.output, output, lines)) << "the saver is stuck: " << output;
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        read_rest(child.output, output);
        close(child.output);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output;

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
    Child last = start_saver(home.path(), 1, true, std::nullopt);
    output.clear();
    read_rest(last.output, output);
    close(last.output);
    waitpid(last.pid, &status, 0);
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

// Records above 1,500 bytes do not fit: their saves fail and must leave the old file whole.
TEST(SettingsKill, OnAFullDiskAKilledOrFailedSaveLeavesTheOldFile) {
    kill_saves_at_random(1500);
}
