// The real POSIX host, with real child processes and real files in temporary folders.
#include "cannot_run.hpp"
#include "eventually.hpp"
#include "platform/host.hpp"
#include "scoped_environment.hpp"
#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

using restarter_test::eventually;
using restarter_test::file_appears;

namespace {

namespace fs = std::filesystem;
using restarter_core::Error;
using restarter_core::Host;
using restarter_core::ProcessStartError;
using restarter_core::real_host;
using restarter_core::RegistryHive;
using restarter_core::RegistryView;
using restarter_test::read_file;
using restarter_test::ScopedEnvironment;
using restarter_test::TempDir;
using restarter_test::write_file;
using testing::HasSubstr;

// The working directory belongs to the whole process, so it has to be put back for the tests that
// follow. The old folder is read in the initialiser list, before the constructor's body changes
// it.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedWorkingDirectory() { fs::current_path(saved_); }
    // A copy would restore the folder a second time, at the end of its own life.
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    fs::path saved_;
};

// A shell script; `body` may use $out, the folder the script reports into.
fs::path write_script(const fs::path& path, const fs::path& out, const std::string& body,
                      fs::perms permissions = fs::perms(0755)) {
    // Single quotes keep spaces and dollar signs in the folder's path literal, but the path itself
    // must not contain a single quote.
    write_file(path, "#!/bin/sh\nout='" + out.string() + "'\n" + body);
    // Set explicitly, so the mode does not depend on the umask under which the file was created.
    fs::permissions(path, permissions);
    return path;
}

// Every part has to end with a NUL, and text after the last one is dropped. Empty parts are kept:
// "a\0\0b\0" gives "a", "" and "b".
std::vector<std::string> split_on_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\0', start)) != std::string::npos;
         start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

struct ProcessStat {
    long pid = 0;
    char state = '?';
    long parent = 0;
    long session = 0;
};

// Fields of /proc/<pid>/stat; absent when the process is gone.
std::optional<ProcessStat> read_stat(const std::string& stat_text) {
    // The program name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is searched for. In "12 (a) b) S 1 12 12" the rest starts at S,
    // which gives state S, parent 1 and session 12.
    const auto name_end = stat_text.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    ProcessStat stat;
    // The number opens the text, and stol stops at the space behind it.
    stat.pid = std::stol(stat_text);
    // Read only to step over the process group, which stands between parent and session.
    long group = 0;
    std::istringstream rest(stat_text.substr(name_end + 1));
    rest >> stat.state >> stat.parent >> group >> stat.session;
    return stat;
}

// Read with plain read(2): a process can be collected between the open and the read, which
// then fails with ESRCH, and a stream would throw on that instead of saying "gone".
std::optional<ProcessStat> stat_of(long pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (got < 0) {
        return std::nullopt;
    }
    return read_stat(text);
}

#define SKIP_WITHOUT_PROC()                                                                        \
    do {                                                                                           \
        if (!fs::exists("/proc/self/stat")) {                                                      \
            RESTARTER_CANNOT_RUN("needs /proc");                                                   \
        }                                                                                          \
    } while (false)

TEST(PosixHostStart, ArgumentsArriveVerbatimWithoutAShell) {
    TempDir dir;
    // The script writes to a temporary name and then renames it, so a waiting test never reads a
    // half-written report. Each argument ends with a NUL because one of them contains a line
    // break.
    const fs::path script = write_script(dir / "report-args", dir.path(),
                                         "printf '%s\\0' \"$@\" > \"$out/args.tmp\"\n"
                                         "mv \"$out/args.tmp\" \"$out/args\"\n");
    // A shell in between would run the touch commands, expand the star, drop the empty string or
    // split at the spaces. Each of these would change the list or create the file "injected".
    const std::vector<std::string> args{"two words",
                                        "\"double\" and 'single'",
                                        "$(touch " + (dir / "injected").string() + ")",
                                        "`touch " + (dir / "injected").string() + "`",
                                        "a; touch " + (dir / "injected").string(),
                                        "*",
                                        "",
                                        "back\\slash",
                                        "line\nbreak",
                                        "https://brenvik.example/surf/ann?a=1&b=2"};

    real_host().start_program(script, args);

    ASSERT_TRUE(file_appears(dir / "args"));
    EXPECT_EQ(split_on_nul(read_file(dir / "args")), args);
    EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST(PosixHostStart, LinuxChildIsDetachedWithNullStreamsAndNoInheritedDescriptors) {
    SKIP_WITHOUT_PROC();
    if (real_host().system_name() != "Linux") {
        GTEST_SKIP() << "children are detached on Linux only";
    }
    TempDir dir;
    // A descriptor this program holds open without close-on-exec must not reach the child.
    write_file(dir / "held-open", "secret");
    // Opened without O_CLOEXEC, so the descriptor survives an exec unless the host closes it in
    // the child.
    const int held = open((dir / "held-open").c_str(), O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which the child gets anew anyway, so only a higher
    // number can show a leak.
    ASSERT_GE(held, 3);

    // The loop runs in a subshell, so its output file is not among the descriptors of the main
    // shell, which $$ still names there. The stat report is written last, so once it appears the
    // descriptor list is complete too.
    const fs::path script =
        write_script(dir / "report-process", dir.path(),
                     "( for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink \"$fd\")\"; done )"
                     " > \"$out/fds.tmp\"\n"
                     "mv \"$out/fds.tmp\" \"$out/fds\"\n"
                     "cat /proc/$$/stat > \"$out/stat.tmp\"\n"
                     "mv \"$out/stat.tmp\" \"$out/stat\"\n");
    real_host().start_program(script, {});
    const bool reported = file_appears(dir / "stat");
    // The descriptor has to stay open until the child has reported. It is closed before the
    // assertion, which may leave the test early.
    close(held);
    ASSERT_TRUE(reported);

    const std::optional<ProcessStat> child = read_stat(read_file(dir / "stat"));
    ASSERT_TRUE(child);
    // A session's number is the process number of its leader, so the two are equal only if the
    // child started a session itself.
    EXPECT_EQ(child->session, child->pid) << "the child leads a session of its own";
    EXPECT_NE(child->session, static_cast<long>(getsid(0)));

    std::map<int, std::string> descriptors;
    std::istringstream lines(read_file(dir / "fds"));
    for (std::string line; std::getline(lines, line);) {
        // Each line holds a number, a space and the link's target, such as "0 /dev/null".
        const auto space = line.find(' ');
        descriptors[std::stoi(line.substr(0, space))] = line.substr(space + 1);
    }
    // A stream that was closed and not redirected is missing from the map. The lookup then gives
    // an empty string and the comparison fails.
    EXPECT_EQ(descriptors[0], "/dev/null");
    EXPECT_EQ(descriptors[1], "/dev/null");
    EXPECT_EQ(descriptors[2], "/dev/null");
    for (const auto& [fd, target] : descriptors) {
        if (fd > 2) {
            // The shell keeps its own script open; nothing else may be there.
            EXPECT_EQ(target, fs::canonical(script).string()) << "descriptor " << fd;
        }
    }
}

TEST(PosixHostStart, ProgramThatCannotBeExecutedIsAStartError) {
    TempDir dir;
    write_script(dir / "not-executable", dir.path(), "exit 0\n", fs::perms(0644));
    fs::create_directory(dir / "a-folder");
    // All three have to fail in the call itself with the system's reason, although it is the exec
    // that is refused. Executing a folder gives the same error as a missing execute bit.
    const struct {
        fs::path program;
        std::string reason;
    } cases[]{
        {dir / "missing", "No such file or directory"},
        {dir / "not-executable", "Permission denied"},
        {dir / "a-folder", "Permission denied"},
    };
    for (const auto& c : cases) {
        try {
            real_host().start_program(c.program, {"https://brenvik.example/"});
            ADD_FAILURE() << c.program << " started";
        } catch (const ProcessStartError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Could not start " + c.program.string() + ": " + c.reason);
        }
    }
}

TEST(PosixHostStart, FinishedChildrenAreCollectedWithoutDisturbingRunCommand) {
    SKIP_WITHOUT_PROC();
    TempDir dir;
    // The argument $1 is the child's number, so every child reports its process number in a file
    // of its own.
    const fs::path script = write_script(dir / "report-pid", dir.path(),
                                         "echo $$ > \"$out/pid-$1.tmp\"\n"
                                         "mv \"$out/pid-$1.tmp\" \"$out/pid-$1\"\n");
    constexpr int CHILDREN = 6;
    for (int child = 0; child < CHILDREN; ++child) {
        real_host().start_program(script, {std::to_string(child)});
    }
    // The background collection waits for its own children only, so run_command still sees
    // the exit status of its own.
    EXPECT_EQ(real_host().run_command({"sh", "-c", "exit 7"}), 7);

    std::vector<long> pids;
    for (int child = 0; child < CHILDREN; ++child) {
        const fs::path pid_file = dir / ("pid-" + std::to_string(child));
        ASSERT_TRUE(file_appears(pid_file));
        // stol ignores the line break that echo adds.
        pids.push_back(std::stol(read_file(pid_file)));
    }
    // A zombie stays our child until it is collected; a collected child disappears (or its
    // number goes to somebody else's process).
    const long ourselves = static_cast<long>(getpid());
    // A child that is still running counts as left as well, so the check is repeated until all
    // have ended and been collected.
    const auto children_left = [&] {
        std::vector<long> left;
        for (long pid : pids) {
            const std::optional<ProcessStat> stat = stat_of(pid);
            if (stat && stat->parent == ourselves) {
                left.push_back(pid);
            }
        }
        return left;
    };
    EXPECT_TRUE(eventually([&] { return children_left().empty(); }))
        << "children left behind: " << testing::PrintToString(children_left());
}

TEST(PosixHostRunCommand, ReturnsTheExitStatusWithStandardStreamsOnTheNullDevice) {
    const struct {
        std::vector<std::string> argv;
        // A command ended by a signal gives 128 plus the signal's number, so SIGTERM, number 15,
        // is expected as 143.
        int expected;
    } cases[]{
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
        {{"sh", "-c",
          "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && "
          "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && "
          "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]"},
         0},
        {{"sh", "-c", "read line; exit $?"}, 1}, // end of input at once, never blocks
    };
    for (const auto& c : cases) {
        // The last argument, for most cases the shell script, serves as the label of a failing
        // case.
        EXPECT_EQ(real_host().run_command(c.argv), c.expected) << c.argv.back();
    }
}

TEST(PosixHostRunCommand, DiscardsTheCommandsOutput) {
    TempDir dir;
    // Text still in the buffers would otherwise be written after the switch below and land in the
    // captured file.
    std::fflush(stdout);
    std::fflush(stderr);
    const int capture = open((dir / "captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    // These duplicates are the only way back to the original streams once descriptors 1 and 2 have
    // been replaced.
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    dup2(capture, 1);
    dup2(capture, 2);
    int status = -1;
    // Nothing may leave the test while its own output goes to the file, so an exception is
    // swallowed here. The status then stays -1 and fails the check below.
    try {
        status = real_host().run_command({"sh", "-c", "echo to-stdout; echo to-stderr >&2"});
    } catch (...) {
    }
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(capture);

    // Checked only after the streams are back, so that a failure message reaches the real output.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "captured"), "");
}

TEST(PosixHostRunCommand, LooksTheCommandUpOnTheSearchPathAndReportsAMissingOne) {
    TempDir dir;
    write_script(dir / "bin" / "restarter-test-tool", dir.path(), "exit 5\n");
    ScopedEnvironment path("PATH");
    // The folder is added to this process's own PATH, so the lookup has to use the value at the
    // time of the call.
    path.set((dir / "bin").string() + ":/usr/bin:/bin");

    EXPECT_EQ(real_host().run_command({"restarter-test-tool"}), 5);
    try {
        real_host().run_command({"restarter-test-no-such-tool", "arg"});
        ADD_FAILURE() << "a missing command ran";
    } catch (const ProcessStartError& error) {
        // The message names the command without its arguments, so "arg" does not appear in it.
        EXPECT_EQ(std::string(error.what()),
                  "Could not run restarter-test-no-such-tool: No such file or directory");
    }
}

TEST(PosixHostRunCommandCapturingOutput, ReturnsStatusAndBothStreamsInTheOrderWritten) {
    // The cat reads an input that ends at once, so nothing follows "in:". The descriptor count
    // passes with up to four entries; a fifth would add "leaked" to the output and break the
    // comparison.
    const auto ran = real_host().run_command_capturing_output(
        {"sh", "-c",
         "echo out; echo err >&2; printf 'in:%s' \"$(cat)\"; "
         "[ \"$(ls /proc/$$/fd | wc -l)\" -le 4 ] || echo leaked; exit 4"});
    EXPECT_EQ(ran.status, 4);
    EXPECT_EQ(ran.output, "out\nerr\nin:"); // input is the null device; no descriptor leaks in

    // 4096 bytes more than the host keeps, so the output has to be cut.
    const std::string big(Host::CAPTURED_OUTPUT_BYTES + 4096, 'x');
    TempDir dir;
    write_file(dir / "big", big);
    // cat ends with status 0 only if all its output is taken. Closing the pipe at the limit could
    // end it by SIGPIPE instead.
    const auto capped = real_host().run_command_capturing_output({"cat", (dir / "big").string()});
    EXPECT_EQ(capped.status, 0) << "the rest is read, so the command does not block";
    EXPECT_EQ(capped.output.size(), Host::CAPTURED_OUTPUT_BYTES);

    EXPECT_THROW(real_host().run_command_capturing_output({"restarter-test-no-such-tool"}),
                 ProcessStartError);
}

TEST(PosixHostSearchPath, FirstExecutableFileAlongPathWins) {
    TempDir dir;
    write_script(dir / "a" / "tool", dir.path(), "exit 0\n", fs::perms(0644)); // no execute bit
    fs::create_directories(dir / "b" / "tool");                                // a folder
    write_script(dir / "c" / "tool", dir.path(), "exit 0\n");
    write_script(dir / "d" / "tool", dir.path(), "exit 0\n");
    const auto in = [&](const char* folder) { return (dir / folder).string(); };
    ScopedEnvironment path("PATH");

    // The first two entries hold the right name but cannot be run: a file without an execute bit,
    // and a folder, whose execute bit only means that it may be entered.
    path.set(in("a") + ":" + in("b") + ":" + in("c") + ":" + in("d"));
    EXPECT_EQ(real_host().find_executable("tool"), dir / "c" / "tool");

    // The same two tools in the opposite order, which shows that the position in PATH decides.
    path.set(in("d") + ":" + in("c"));
    EXPECT_EQ(real_host().find_executable("tool"), dir / "d" / "tool");

    path.set(in("a") + ":" + in("b"));
    EXPECT_EQ(real_host().find_executable("tool"), std::nullopt);
    EXPECT_EQ(real_host().find_executable("no-such-tool"), std::nullopt);
    // An empty name joined to a search folder would give the folder itself, so it has to count as
    // not found.
    EXPECT_EQ(real_host().find_executable(""), std::nullopt);

    // An empty entry stands for the current folder.
    path.set(in("a") + "::" + in("b"));
    {
        // The inner block restores the working directory before the remaining checks.
        ScopedWorkingDirectory cwd(dir / "c");
        const std::optional<fs::path> found = real_host().find_executable("tool");
        ASSERT_TRUE(found);
        // The result may be relative to the current folder, so the files are compared and not the
        // spelling of their paths.
        EXPECT_TRUE(fs::equivalent(*found, dir / "c" / "tool"));
    }

    // A name with a slash is a path, checked as it stands and never searched for.
    path.set(dir.path().string());
    EXPECT_EQ(real_host().find_executable((dir / "d" / "tool").string()), dir / "d" / "tool");
    EXPECT_EQ(real_host().find_executable((dir / "a" / "tool").string()), std::nullopt);
    // The search path now holds the folder above d, so looking up "d/tool" along it would succeed.
    // From the root folder the name leads to /d/tool, which is not expected to exist.
    ScopedWorkingDirectory cwd("/");
    EXPECT_EQ(real_host().find_executable("d/tool"), std::nullopt);
}

TEST(PosixHostDefaultBrowser, HandsTheAddressToTheFirstOpenerOnThePath) {
    if (real_host().system_name() == "Darwin") {
        GTEST_SKIP() << "macOS always uses its own open command";
    }
    // The ampersand and the spaces would break the address apart in a shell, so it also shows that
    // the address is passed on as one argument.
    const std::string url = "https://brenvik.example/surf/ann?a=1&b=two words";
    TempDir dir;
    // The search path holds the test's folder alone, so the script names its tools in full.
    const std::string report = "printf '%s\\0' \"$@\" > \"$out/${0##*/}.tmp\"\n"
                               "/bin/mv \"$out/${0##*/}.tmp\" \"$out/${0##*/}\"\n";
    // Each opener reports into its own folder, under its own name.
    fs::create_directories(dir / "out-both");
    fs::create_directories(dir / "out-fallback");
    fs::create_directories(dir / "empty");
    write_script(dir / "both" / "gio", dir / "out-both", report);
    write_script(dir / "both" / "sensible-browser", dir / "out-both", report);
    write_script(dir / "fallback" / "sensible-browser", dir / "out-fallback", report);
    // A gio that cannot be executed is passed over.
    write_script(dir / "fallback" / "gio", dir / "out-fallback", report, fs::perms(0644));
    ScopedEnvironment path("PATH");

    path.set((dir / "both").string());
    real_host().open_in_default_browser(url);
    ASSERT_TRUE(file_appears(dir / "out-both" / "gio"));
    // gio needs the subcommand "open" before the address, while sensible-browser below takes the
    // address alone.
    EXPECT_EQ(split_on_nul(read_file(dir / "out-both" / "gio")),
              (std::vector<std::string>{"open", url}));

    path.set((dir / "fallback").string());
    real_host().open_in_default_browser(url);
    ASSERT_TRUE(file_appears(dir / "out-fallback" / "sensible-browser"));
    EXPECT_EQ(split_on_nul(read_file(dir / "out-fallback" / "sensible-browser")),
              std::vector<std::string>{url});
    // Checked once the other opener has reported, by which time a gio that had been chosen first
    // would have been tried.
    EXPECT_FALSE(fs::exists(dir / "out-fallback" / "gio"));

    path.set((dir / "empty").string());
    // Finding no opener at all is not reported as an error to the caller.
    EXPECT_NO_THROW(real_host().open_in_default_browser(url));
}

TEST(PosixHostFacts, DescribeThisMachine) {
    const Host& host = real_host();
#ifdef __linux__
    EXPECT_EQ(host.system_name(), "Linux");
    // On Linux this link leads to the file of the running program.
    EXPECT_EQ(host.executable_path(), fs::read_symlink("/proc/self/exe"));
#endif
    EXPECT_TRUE(host.executable_path().is_absolute());
    EXPECT_EQ(host.user_id(), static_cast<unsigned long>(getuid()));

    TempDir dir;
    ScopedEnvironment home("HOME");
    home.set(dir.path().string());
    EXPECT_EQ(host.home_dir(), dir.path());
    // An empty HOME counts as unset, so the folder comes from the user's account entry.
    home.set("");
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(host.home_dir(), fs::path(account->pw_dir));

    ScopedEnvironment tmpdir("TMPDIR");
    tmpdir.set(dir.path().string());
    EXPECT_EQ(host.temp_dir(), dir.path());
    // A TMPDIR that names no existing folder is passed over in favour of /tmp.
    tmpdir.set((dir / "missing").string());
    EXPECT_EQ(host.temp_dir(), fs::path("/tmp"));

    // Relies on nobody setting this variable in the environment of the test run.
    EXPECT_EQ(host.env("RESTARTER_TEST_UNSET_VARIABLE"), std::nullopt);
    ScopedEnvironment variable("RESTARTER_TEST_VARIABLE");
    variable.set("a value");
    EXPECT_EQ(host.env("RESTARTER_TEST_VARIABLE"), "a value");
    // Names of environment variables are case-sensitive on POSIX systems.
    EXPECT_EQ(host.env("restarter_test_variable"), std::nullopt);

    write_file(dir / "file", "x");
    EXPECT_TRUE(host.is_file(dir / "file"));
    EXPECT_FALSE(host.is_directory(dir / "file"));
    EXPECT_TRUE(host.is_directory(dir.path()));
    EXPECT_FALSE(host.is_file(dir.path()));
    EXPECT_TRUE(host.exists(dir / "file"));
    EXPECT_FALSE(host.exists(dir / "missing"));
    // Looking below a plain file is an error of its own kind to the system, and it has to come out
    // as false, not as an exception.
    EXPECT_FALSE(host.is_file(dir / "file" / "below-a-file"));
}

TEST(PosixHostFacts, HasNoRegistry) {
    const Host& host = real_host();
    // Reading and probing treat the missing registry as one without the value, so callers need no
    // check of the system first.
    EXPECT_EQ(host.registry_read(RegistryHive::CurrentUser, RegistryView::Default,
                                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "X"),
              std::nullopt);
    EXPECT_FALSE(host.registry_value_exists(RegistryHive::CurrentUser, RegistryView::Default,
                                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                            "X"));
    try {
        // A write cannot be carried out and must not seem to succeed, so it throws, unlike the
        // reads above.
        host.registry_set_string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "X", "y");
        ADD_FAILURE() << "a registry write succeeded";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "The Windows registry is not available on this system.");
    }
    // Deleting aims at the value being gone, which already holds here, so it passes quietly.
    EXPECT_NO_THROW(
        host.registry_delete_value("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "X"));
}

} // namespace
