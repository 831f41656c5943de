// The POSIX one-copy guard between real processes: the holder is tests/support's
// one_copy_holder, started with posix_spawn, and this test process is the later copy (or a
// second holder process is).
#include "platform/one_copy_guard.hpp"

#include "cannot_run.hpp"
#include "platform/one_copy_protocol.hpp"
#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using restarter_core::OneCopyGuard;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;
using testing::HasSubstr;
using namespace std::chrono_literals;

// A reach limit short enough for the cases that must run into it.
constexpr std::chrono::milliseconds SHORT_REACH{1500};
// What the test waits for a line of the holder's at most; it only keeps a broken build from
// hanging.
constexpr int LINE_WAIT_MS = 30000;
// An account other than the test's: nobody.
constexpr uid_t OTHER_USER = 65534;

// A running one_copy_holder with its standard input and output on pipes.
class Holder {
public:
    explicit Holder(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& extra_environment = {}) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> argv_text{RESTARTER_ONE_COPY_HOLDER};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : argv_text) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment_text = extra_environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment_text.emplace_back(*entry);
        }
        std::vector<char*> environment;
        for (std::string& entry : environment_text) {
            environment.push_back(entry.data());
        }
        environment.push_back(nullptr);
        const int status =
            posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (status != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv_text[0]);
        }
    }
    ~Holder() {
        close_input();
        close(output_);
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return pid_; }

    // The next line it printed, without the newline; "(none)" when none came within the wait.
    std::string line(int wait_ms = LINE_WAIT_MS) {
        while (true) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            pollfd ready{output_, POLLIN, 0};
            char chunk[256];
            ssize_t got = 0;
            if (poll(&ready, 1, wait_ms) != 1 || (got = read(output_, chunk, sizeof chunk)) <= 0) {
                return "(none)";
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Ends it as a copy ends when its window closes; its exit status.
    int finish() {
        close_input();
        return wait_for_end();
    }
    // Ends it as kill -9 does.
    void kill_hard() {
        kill(pid_, SIGKILL);
        wait_for_end();
    }
    // Stops it as SIGSTOP does and returns once every one of its threads has stopped; false
    // when it ended instead. kill() only starts a stop: the threads stop one by one as each
    // next runs, so until then the listener thread may still take and answer a request.
    bool stop() const {
        if (kill(pid_, SIGSTOP) != 0) {
            return false;
        }
        siginfo_t info{};
        int result = 0;
        do {
            result = waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT);
        } while (result != 0 && errno == EINTR);
        return result == 0 && info.si_code == CLD_STOPPED;
    }

private:
    void close_input() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    int wait_for_end() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

OneCopyGuard::Claim claim_once(const fs::path& app_home,
                               std::chrono::milliseconds reach = OneCopyGuard::REACH_LIMIT,
                               const std::string& activation_token = {}) {
    OneCopyGuard guard(
        app_home, [](const std::string&) {}, reach);
    return guard.claim(activation_token);
}

// Connects to `socket` as a raw client; -1 when it cannot.
int connect_raw(const fs::path& socket_path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(OneCopyGuard, ALaterProcessReachesTheHolderWhichTakesTheRequestAndAcknowledgesIt) {
    TempDir temp;
    const fs::path app_home = temp / ".brenvik-restarter";
    Holder first({"claim", app_home.string()});
    ASSERT_EQ(first.line(), "first");

    Holder second({"claim", app_home.string()});
    EXPECT_EQ(second.line(), "already-running");
    EXPECT_EQ(first.line(), "request");
    EXPECT_EQ(second.finish(), 0);

    EXPECT_EQ(claim_once(app_home), OneCopyGuard::Claim::AlreadyRunning) << "from this process";
    EXPECT_EQ(first.line(), "request");
    EXPECT_THAT(read_file(OneCopyGuard::lock_path(app_home)),
                HasSubstr("pid " + std::to_string(first.pid()) + "\n"));

    EXPECT_EQ(first.finish(), 0);
    EXPECT_FALSE(fs::exists(OneCopyGuard::lock_path(app_home))) << "a clean end removes it";
    EXPECT_FALSE(fs::exists(app_home / "instance" / "socket"));
    EXPECT_EQ(claim_once(app_home), OneCopyGuard::Claim::First);
}

TEST(OneCopyGuard, TheLockOfAKilledHolderDoesNotBlockTheNextClaim) {
    TempDir temp;
    const fs::path app_home = temp / ".brenvik-restarter";
    Holder first({"claim", app_home.string()});
    ASSERT_EQ(first.line(), "first");
    first.kill_hard();
    ASSERT_TRUE(fs::exists(OneCopyGuard::lock_path(app_home))) << "else this tests nothing";
    ASSERT_TRUE(fs::exists(app_home / "instance" / "socket")) << "else this tests nothing";

    Holder next({"claim", app_home.string()});
    EXPECT_EQ(next.line(), "first");
    EXPECT_EQ(claim_once(app_home), OneCopyGuard::Claim::AlreadyRunning);
    EXPECT_EQ(next.line(), "request");
}

// The kernel completes a connection to a listening socket whether or not the process behind it
// runs: only the acknowledgement shows that it took the request.
TEST(OneCopyGuard, AHolderThatTakesTheConnectionButNeverAnswersIsUnreachable) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "holder stopped (SIGSTOP)" : "holder stuck in its request");
        TempDir temp;
        const fs::path app_home = temp / ".brenvik-restarter";
        Holder first({stopped ? "claim" : "hang", app_home.string()});
        ASSERT_EQ(first.line(), "first");
        if (stopped) {
            ASSERT_TRUE(first.stop());
        }

        OneCopyGuard later(
            app_home, [](const std::string&) {}, SHORT_REACH);
        EXPECT_EQ(later.claim(), OneCopyGuard::Claim::Unreachable);
        EXPECT_EQ(later.problem(), "Brenvik Restarter is already running (process " +
                                       std::to_string(first.pid()) +
                                       "), but its window did not come to the front. If it "
                                       "does not respond, end it and start the program again.");
        if (!stopped) {
            EXPECT_EQ(first.line(), "request") << "it did take the connection";
        }
    }
}

// The lock is the operating system's, held by a live process; the record only names it. A
// record from another machine with nobody holding the lock is taken over at once; one whose
// lock is held (as a copy on another machine holds it through NFS) ends in Unreachable after
// the reach limit, naming the machine and the file to remove.
TEST(OneCopyGuard, ALockRecordedByAnotherHostIsTakenOverWhenFreeAndNamedWhenHeld) {
    const std::string record = "pid 4242\nhost far-away.example\n";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "lock held" : "lock free");
        TempDir temp;
        const fs::path app_home = temp / ".brenvik-restarter";
        const fs::path lock = OneCopyGuard::lock_path(app_home);
        write_file(lock, record);
        fs::permissions(lock.parent_path(), fs::perms::owner_all);
        std::optional<Holder> other_machine;
        if (held) {
            other_machine.emplace(std::vector<std::string>{"lock", lock.string()});
            ASSERT_EQ(other_machine->line(), "locked");
        }

        OneCopyGuard guard(
            app_home, [](const std::string&) {}, SHORT_REACH);
        if (!held) {
            EXPECT_EQ(guard.claim(), OneCopyGuard::Claim::First);
            EXPECT_THAT(read_file(lock), HasSubstr("pid " + std::to_string(getpid()) + "\n"));
        } else {
            EXPECT_EQ(guard.claim(), OneCopyGuard::Claim::Unreachable);
            EXPECT_EQ(guard.problem(),
                      "Brenvik Restarter is already running on the computer far-away.example "
                      "(process 4242), which shares this home folder, and cannot be reached from "
                      "here. End it there; if it no longer runs there, remove " +
                          lock.string() + " and start the program again.");
            other_machine.reset();
            EXPECT_EQ(guard.claim(), OneCopyGuard::Claim::First) << "once its holder is gone";
        }
    }
}

// A start that cannot use the lock file says which file is in the way, never that a copy runs.
TEST(OneCopyGuard, ALockFileThatCannotBeOpenedBlocksAndNamesIt) {
    TempDir temp;
    const fs::path app_home = temp / ".brenvik-restarter";
    const fs::path lock = OneCopyGuard::lock_path(app_home);
    fs::create_directories(lock); // a folder where the file should be
    fs::permissions(lock.parent_path(), fs::perms::owner_all);
    OneCopyGuard guard(
        app_home, [](const std::string&) {}, SHORT_REACH);
    EXPECT_EQ(guard.claim(), OneCopyGuard::Claim::Blocked);
    EXPECT_EQ(guard.problem(), "Brenvik Restarter cannot tell whether it is running already: "
                               "cannot open " +
                                   lock.string() +
                                   " (Is a directory). Remove it and start the program again.");
}

// sockaddr_un holds 108 bytes; the socket stays in the home folder all the same, and nothing
// goes to the temporary folder.
TEST(OneCopyGuard, AHomeTooLongForASocketAddressWorksAndUsesNoTemporaryFolder) {
    TempDir temp;
    const fs::path tmp = temp / "tmp";
    fs::create_directories(tmp);
    const fs::path app_home = temp / std::string(120, 'h') / std::string(60, 'o') / ".brenvik";
    ASSERT_GT((app_home / "instance" / "socket").string().size(), sizeof(sockaddr_un::sun_path));

    Holder first({"claim", app_home.string()}, {"TMPDIR=" + tmp.string()});
    ASSERT_EQ(first.line(), "first");
    struct stat info {};
    ASSERT_EQ(lstat((app_home / "instance" / "socket").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    Holder second({"claim", app_home.string()}, {"TMPDIR=" + tmp.string()});
    EXPECT_EQ(second.line(), "already-running");
    EXPECT_EQ(first.line(), "request");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A socket another account put in place, or one it listens on, never stands in for the running
// copy: the later copy does not send it the request and does not take its answer.
TEST(OneCopyGuard, ASocketOrFolderOfAnotherUserIsNotTrusted) {
    if (geteuid() != 0) {
        RESTARTER_CANNOT_RUN("needs root, to act as another user");
    }
    {
        SCOPED_TRACE("the socket file belongs to another user");
        TempDir temp;
        const fs::path app_home = temp / ".brenvik-restarter";
        Holder first({"claim", app_home.string()});
        ASSERT_EQ(first.line(), "first");
        ASSERT_EQ(lchown((app_home / "instance" / "socket").c_str(), OTHER_USER, OTHER_USER), 0);
        EXPECT_EQ(claim_once(app_home, SHORT_REACH), OneCopyGuard::Claim::Unreachable);
        EXPECT_EQ(first.line(1000), "(none)") << "the holder was sent no request";
    }
    {
        SCOPED_TRACE("another user listens on the socket");
        TempDir temp;
        const fs::path app_home = temp / ".brenvik-restarter";
        const fs::path folder = app_home / "instance";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        Holder lock({"lock", OneCopyGuard::lock_path(app_home).string()});
        ASSERT_EQ(lock.line(), "locked");
        fs::permissions(temp.path(), fs::perms::all); // the impostor must reach its socket
        Holder impostor({"impostor", (folder / "socket").string(), std::to_string(OTHER_USER)});
        ASSERT_EQ(impostor.line(), "listening");
        EXPECT_EQ(claim_once(app_home, SHORT_REACH), OneCopyGuard::Claim::Unreachable);
        EXPECT_EQ(impostor.line(1000), "(none)") << "the impostor was sent no request";
    }
    {
        SCOPED_TRACE("the instance folder belongs to another user");
        TempDir temp;
        const fs::path app_home = temp / ".brenvik-restarter";
        fs::create_directories(app_home / "instance");
        ASSERT_EQ(chown((app_home / "instance").c_str(), OTHER_USER, OTHER_USER), 0);
        OneCopyGuard guard(
            app_home, [](const std::string&) {}, SHORT_REACH);
        EXPECT_EQ(guard.claim(), OneCopyGuard::Claim::Blocked);
        EXPECT_EQ(guard.problem(), "Brenvik Restarter cannot tell whether it is running already: "
                                   "the folder " +
                                       (app_home / "instance").string() +
                                       " belongs to another user. Remove it and start the "
                                       "program again.");
    }
}

// Whatever a client sends, only the exact request counts; the holder goes on serving.
TEST(OneCopyGuard, BytesThatAreNoRequestAreIgnoredAndTheHolderServesOn) {
    TempDir temp;
    const fs::path app_home = temp / ".brenvik-restarter";
    Holder first({"claim", app_home.string()});
    ASSERT_EQ(first.line(), "first");
    const fs::path socket_path = app_home / "instance" / "socket";
    const std::string request(restarter_core::one_copy::REQUEST);
    const std::vector<std::pair<std::string, std::string>> clients = {
        {"nothing, then closed", ""},
        {"half a request", request.substr(0, 10)},
        {"another request", "brenvik-restarter quit\n"},
        {"64 KiB of noise", std::string(64 * 1024, '\xff')},
    };
    for (const auto& [what, bytes] : clients) {
        SCOPED_TRACE(what);
        const int fd = connect_raw(socket_path);
        ASSERT_GE(fd, 0);
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char answer[64];
        pollfd ready{fd, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, LINE_WAIT_MS), 1);
        // An end of stream, or a reset when the holder closed with bytes still unread.
        EXPECT_LE(read(fd, answer, sizeof answer), 0) << "closed without an answer";
        close(fd);
    }
    {
        SCOPED_TRACE("a client that connects and sends nothing, and stays");
        const int silent = connect_raw(socket_path);
        ASSERT_GE(silent, 0);
        EXPECT_EQ(claim_once(app_home), OneCopyGuard::Claim::AlreadyRunning);
        close(silent);
    }
    EXPECT_EQ(first.line(), "request");
    EXPECT_EQ(first.line(1000), "(none)") << "only the real request was taken";
}

// The token a later copy's launcher gave it reaches the running copy, which needs it to come to
// the front on Wayland; a text that is no token is not passed on, by either side. Whatever
// follows the request, the later copy gets its answer, as from a copy of an earlier version
// that reads the request alone.
TEST(OneCopyGuard, ALaterCopyPassesItsActivationTokenOnAndOnlyAWholeTokenLineCounts) {
    TempDir temp;
    const fs::path app_home = temp / ".brenvik-restarter";
    Holder first({"claim", app_home.string()});
    ASSERT_EQ(first.line(), "first");
    const std::string longest(restarter_core::one_copy::TOKEN_MAX, 't');
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"kwin-4f1c2a/firefox_TIME1234", "request token kwin-4f1c2a/firefox_TIME1234"},
        {longest, "request token " + longest},
        {"", "request"},
        {"two words", "request"},
        {"line\nbreak", "request"},
        {"escape\x1b[2J", "request"},
        {longest + "t", "request"},
    };
    for (const auto& [token, taken] : tokens) {
        SCOPED_TRACE(token.substr(0, 40));
        EXPECT_EQ(claim_once(app_home, SHORT_REACH, token), OneCopyGuard::Claim::AlreadyRunning);
        EXPECT_EQ(first.line(), taken);
    }

    const fs::path socket_path = app_home / "instance" / "socket";
    const std::string request(restarter_core::one_copy::REQUEST);
    const std::vector<std::pair<std::string, std::string>> clients = {
        {request + "token abc\n", "request token abc"},
        {request + "token abc", "request"},
        {request + "token abc\nmore", "request"},
        {request + "token \n", "request"},
        {request + "tokens abc\n", "request"},
        {request + std::string(4096, 'x'), "request"},
    };
    for (const auto& [bytes, taken] : clients) {
        SCOPED_TRACE(bytes.substr(0, 40));
        const int fd = connect_raw(socket_path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        const std::string expected(restarter_core::one_copy::ACKNOWLEDGEMENT);
        std::string answer(expected.size(), '\0');
        pollfd ready{fd, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, LINE_WAIT_MS), 1);
        EXPECT_EQ(recv(fd, answer.data(), answer.size(), MSG_WAITALL),
                  static_cast<ssize_t>(expected.size()));
        EXPECT_EQ(answer, expected);
        close(fd);
        EXPECT_EQ(first.line(), taken);
    }
}

// What the update flow relies on: a released guard is free for a new copy, and is taken back
// only when nobody else claimed it meanwhile.
TEST(OneCopyGuard, AReleasedGuardIsFreeAndIsReclaimedOnlyWhenNobodyTookIt) {
    TempDir temp;
    const fs::path app_home = temp / ".brenvik-restarter";
    OneCopyGuard guard(app_home, [](const std::string&) {});
    EXPECT_FALSE(guard.reclaim()) << "never claimed";
    ASSERT_EQ(guard.claim(), OneCopyGuard::Claim::First);
    EXPECT_TRUE(guard.reclaim()) << "still held";
    guard.release();
    {
        Holder new_copy({"claim", app_home.string()});
        EXPECT_EQ(new_copy.line(), "first");
        EXPECT_FALSE(guard.reclaim());
        EXPECT_EQ(new_copy.finish(), 0);
    }
    EXPECT_TRUE(guard.reclaim());
    Holder later({"claim", app_home.string()});
    EXPECT_EQ(later.line(), "already-running") << "the reclaimed guard listens again";
}

TEST(OneCopyLockRecord, OnlyAWholeRecordNamesAHolder) {
    using restarter_core::one_copy::parse_record;
    EXPECT_EQ(restarter_core::one_copy::format_record(12, "box-1.lan"), "pid 12\nhost box-1.lan\n");
    const auto holder = parse_record("pid 12\nhost box-1.lan\n");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->process_id, "12");
    EXPECT_EQ(holder->host, "box-1.lan");
    for (const std::string& text : std::vector<std::string>{
             "",
             "pid 12\n",
             "pid 12\nhost box-1.lan",
             "pid 12\nhost box-1.lan\nmore\n",
             "pid -1\nhost box\n",
             "pid 12\nhost box 2\n",
             "pid 12\nhost box\x1b[2J\n",
             "host box\npid 12\n",
             "pid 12\nhost " + std::string(600, 'a') + "\n",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_record(text));
    }
}

} // namespace
