/*
 * Runs the service as a child process with its standard output on a pipe and its standard error in
 * a temporary file. The constructor builds the command line, spawns it and takes the origin from
 * the first line of output; if that line fails to come, it ends the child itself and throws.
 * stop() asks the child to end, reaps it, and turns its wait status and error file into a message,
 * which the destructor reports as a test failure. A negative pid_ marks that there is nothing left
 * to stop.
 */
#include "dev_service_process.hpp"

#include "https_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern "C" char** environ;

namespace restarter_test {

namespace {

constexpr const char* LISTENING = "listening on ";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("brenvik-dev-service: " + what);
}

// What AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer write
// when they find something.
const std::regex& sanitizer_report() {
    // Compiled once, on the first call, and shared afterwards.
    static const std::regex pattern(
        "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|"
        "WARNING: ThreadSanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer");
    return pattern;
}

// The whole of a small file, or nothing when it cannot be read.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that did not open only sets a failure flag here and throws nothing, so the result is
    // an empty string.
    text << in.rdbuf();
    return text.str();
}

// Reads the service's first line of output, giving up after `limit`.
std::string first_line(int fd, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        // Recomputed each round, so output that arrives in pieces or an interrupted poll cannot
        // stretch the limit. A remainder below one millisecond truncates to 0 and counts as
        // expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            fail("no \"listening on\" line in time");
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) {
            fail("poll: " + std::generic_category().message(errno));
        }
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (polled <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // End of file means that no process holds the write end any more, normally because the
        // child has exited.
        if (got == 0) {
            fail("ended before it listened; its output: " + line);
        }
        if (got > 0) {
            line.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // One read can bring more than the first line; whatever follows the newline is dropped.
    return line.substr(0, line.find('\n'));
}

} // namespace

DevServiceProcess::DevServiceProcess(const std::vector<std::string>& args) {
    // setpriv has the kernel end the service when this test process dies, however it dies: a
    // sanitizer that halts the test must not leave the service holding ctest's output open.
    std::vector<std::string> argv{"/usr/bin/setpriv",
                                  "--pdeathsig",
                                  "KILL",
                                  "--",
                                  RESTARTER_DEV_SERVICE_PATH,
                                  "--cert",
                                  fixture_path("server.pem").string(),
                                  "--key",
                                  fixture_path("server.key").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv, so argv must not change between here and the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> c_argv;
    for (std::string& argument : argv) {
        c_argv.push_back(argument.data());
    }
    c_argv.push_back(nullptr);

    int ends[2];
    // Close-on-exec keeps both original descriptors out of the child; the copies that adddup2
    // makes as 1 and 2 do not carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe: " + std::generic_category().message(errno));
    }
    std::string error_pattern =
        (std::filesystem::temp_directory_path() / "brenvik-dev-service-stderr-XXXXXX").string();
    // mkostemp replaces the X characters in place, so error_pattern holds the real file name
    // afterwards.
    const int error_fd = mkostemp(error_pattern.data(), O_CLOEXEC);
    if (error_fd < 0) {
        close(ends[0]);
        close(ends[1]);
        fail("cannot make a file for its standard error: " +
             std::generic_category().message(errno));
    }
    error_file_ = error_pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    // setpriv replaces itself with the service through exec, so pid_ is the service's own process
    // and signals reach it directly. posix_spawn returns its error number instead of setting
    // errno.
    const int error =
        posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, c_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept a write end open, the read in first_line would never see end of
    // file, and a service that died early would be noticed only at the deadline.
    close(ends[1]);
    close(error_fd);
    if (error != 0) {
        close(ends[0]);
        std::filesystem::remove(error_file_);
        fail("could not start " + argv[0] + ": " + std::generic_category().message(error));
    }
    output_fd_ = ends[0];
    // The destructor does not run for an object whose constructor throws, so the catch block has
    // to end and reap the child, close the pipe and remove the file.
    try {
        const std::string line = first_line(output_fd_, std::chrono::seconds(30));
        if (line.rfind(LISTENING, 0) != 0) {
            fail("unexpected first line: " + line);
        }
        origin_ = line.substr(std::string(LISTENING).size());
    } catch (const std::exception& failure) {
        kill(pid_, SIGKILL);
        // Waiting for the child before reading the file lets the message include everything it
        // wrote.
        waitpid(pid_, nullptr, 0);
        close(output_fd_);
        const std::string errors = file_text(error_file_);
        std::filesystem::remove(error_file_);
        throw std::runtime_error(failure.what() +
                                 (errors.empty() ? "" : "; its standard error:\n" + errors));
    }
}

DevServiceProcess::~DevServiceProcess() {
    // After an explicit stop() this call returns an empty string, so the same trouble is not
    // reported twice.
    if (const std::string trouble = stop(); !trouble.empty()) {
        ADD_FAILURE() << trouble;
    }
}

std::string DevServiceProcess::stop() {
    if (pid_ < 0) {
        return {};
    }
    std::string trouble;
    kill(pid_, SIGTERM);
    // It stops at once on SIGTERM; one that does not is killed, and the test fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int wait_status = 0;
    pid_t waited = 0;
    // With WNOHANG, 0 means that the child is still running; an interrupted call is simply
    // repeated.
    while ((waited = waitpid(pid_, &wait_status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Setting the message here also skips the status check below, which would otherwise
            // blame the SIGKILL sent next.
            trouble = "brenvik-dev-service did not stop within 10 s of SIGTERM; killed";
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &wait_status, 0) == -1 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once the child is reaped the kernel may reuse its number, so it must not be signalled again.
    pid_ = -1;
    close(output_fd_);
    output_fd_ = -1;

    if (trouble.empty()) {
        // Dying from SIGTERM itself counts as trouble too: the service has to catch the signal and
        // exit with status 0.
        if (WIFSIGNALED(wait_status)) {
            trouble = "brenvik-dev-service was ended by signal " +
                      std::to_string(WTERMSIG(wait_status)) + " (" +
                      strsignal(WTERMSIG(wait_status)) + ")";
        } else if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
            trouble = "brenvik-dev-service exited with status " +
                      std::to_string(WEXITSTATUS(wait_status));
        }
    }
    const std::string errors = file_text(error_file_);
    std::filesystem::remove(error_file_);
    // A sanitizer can report a problem and let the program go on to exit with 0, so the text is
    // searched even after a normal end.
    if (trouble.empty() && std::regex_search(errors, sanitizer_report())) {
        trouble = "brenvik-dev-service wrote a sanitizer report";
    }
    if (!trouble.empty() && !errors.empty()) {
        trouble += "; its standard error:\n" + errors;
    }
    return trouble;
}

} // namespace restarter_test
