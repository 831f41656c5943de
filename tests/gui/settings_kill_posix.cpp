#include "saver_process.hpp"

#include "settings_saver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace restarter_test {

SaverProcess::SaverProcess(const std::filesystem::path& home, long long first, bool once,
                           std::optional<std::uint64_t> file_size_limit) {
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
        run_saves(first, once, [out](const std::string& line) {
            const std::string text = line + "\n";
            (void)!::write(out, text.data(), text.size());
        });
        _exit(0);
    }
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("fork failed");
    }
    pid_ = pid;
    output_ = pipe_fds[0];
}

SaverProcess::~SaverProcess() {
    if (!ended_) {
        kill_and_wait();
    }
    close(output_);
}

bool SaverProcess::read_lines(std::string& text, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{output_, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void SaverProcess::read_rest(std::string& text) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(output_, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
}

bool SaverProcess::kill_and_wait() {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool SaverProcess::wait_for_exit() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace restarter_test
