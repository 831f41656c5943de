// The Host of a POSIX machine: Linux, macOS and other Unix-like systems.
#include "platform/host.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
#include <crt_externs.h>
#include <mach-o/dyld.h>
#else
extern "C" char** environ;
#endif

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";

char** current_environment() {
#ifdef __APPLE__
    return *_NSGetEnviron();
#else
    return environ;
#endif
}

std::string describe_errno(int error_number) {
    return std::generic_category().message(error_number);
}

// How a child is set up between its creation and the start of its program.
struct ChildSetup {
    // Look the program up on the search path instead of taking it as a path.
    bool search_path = false;
    // Standard input, output and error on the null device instead of the program's own.
    bool null_streams = false;
    // A session of its own, so it is tied neither to our terminal nor to our session.
    bool new_session = false;
    // When set, standard output and error go into this descriptor and standard input comes
    // from the null device.
    int output_fd = -1;
};

// Owns the attribute and file-action objects of one posix_spawn call.
class SpawnRequest {
public:
    SpawnRequest() {
        if (int error = posix_spawn_file_actions_init(&actions_); error != 0) {
            throw std::system_error(error, std::generic_category());
        }
        if (int error = posix_spawnattr_init(&attributes_); error != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            throw std::system_error(error, std::generic_category());
        }
    }
    ~SpawnRequest() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnRequest(const SpawnRequest&) = delete;
    SpawnRequest& operator=(const SpawnRequest&) = delete;

    // Applies `setup`; returns 0 or the first error number.
    int prepare(const ChildSetup& setup) {
        short flags = 0;

        // Children start with every signal unblocked and SIGPIPE at its default, whatever the
        // calling thread blocks or this program ignores.
        sigset_t signals;
        sigemptyset(&signals);
        keep_first_error(posix_spawnattr_setsigmask(&attributes_, &signals));
        sigaddset(&signals, SIGPIPE);
        keep_first_error(posix_spawnattr_setsigdefault(&attributes_, &signals));
        flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

        if (setup.null_streams) {
            keep_first_error(
                posix_spawn_file_actions_addopen(&actions_, 0, NULL_DEVICE, O_RDONLY, 0));
            keep_first_error(
                posix_spawn_file_actions_addopen(&actions_, 1, NULL_DEVICE, O_WRONLY, 0));
            keep_first_error(
                posix_spawn_file_actions_addopen(&actions_, 2, NULL_DEVICE, O_WRONLY, 0));
        }

        if (setup.output_fd >= 0) {
            keep_first_error(
                posix_spawn_file_actions_addopen(&actions_, 0, NULL_DEVICE, O_RDONLY, 0));
            keep_first_error(posix_spawn_file_actions_adddup2(&actions_, setup.output_fd, 1));
            keep_first_error(posix_spawn_file_actions_adddup2(&actions_, setup.output_fd, 2));
        }

        // No descriptor beyond the standard streams reaches the child, including ones that
        // another thread opened without close-on-exec.
#if defined(__APPLE__)
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
        if (!setup.null_streams && setup.output_fd < 0) {
            for (int stream = 0; stream <= 2; ++stream) {
                keep_first_error(posix_spawn_file_actions_addinherit_np(&actions_, stream));
            }
        }
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        keep_first_error(posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
#else
        // Without a close-all action this relies on descriptors being opened close-on-exec.
#endif

        if (setup.new_session) {
#ifdef POSIX_SPAWN_SETSID
            flags |= POSIX_SPAWN_SETSID;
#else
            // Without POSIX_SPAWN_SETSID a process group of its own is the closest we get.
            flags |= POSIX_SPAWN_SETPGROUP;
            keep_first_error(posix_spawnattr_setpgroup(&attributes_, 0));
#endif
        }

        keep_first_error(posix_spawnattr_setflags(&attributes_, flags));
        return first_error_;
    }

    // Creates the child; returns 0 and its pid, or the error number. The C library reports a
    // program that could not be executed (missing, not executable) here as well.
    int spawn(const std::string& program, const std::vector<std::string>& argv,
              const ChildSetup& setup, pid_t& pid) const {
        std::vector<char*> arguments;
        arguments.reserve(argv.size() + 1);
        for (const std::string& argument : argv) {
            arguments.push_back(const_cast<char*>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        const auto call = setup.search_path ? posix_spawnp : posix_spawn;
        return call(&pid, program.c_str(), &actions_, &attributes_, arguments.data(),
                    current_environment());
    }

private:
    void keep_first_error(int error) {
        if (first_error_ == 0) {
            first_error_ = error;
        }
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    int first_error_ = 0;
};

// Starts `argv` (argv[0] is `program` or, with search_path, the name to look up) and returns
// the child's pid; throws ProcessStartError with `what_failed` and the system's reason.
pid_t spawn_child(const std::string& program, const std::vector<std::string>& argv,
                  const ChildSetup& setup, const std::string& what_failed) {
    int error = 0;
    pid_t pid = -1;
    try {
        SpawnRequest request;
        error = request.prepare(setup);
        if (error == 0) {
            error = request.spawn(program, argv, setup, pid);
        }
    } catch (const std::system_error& failure) {
        error = failure.code().value();
    }
    if (error != 0) {
        throw ProcessStartError(what_failed + ": " + describe_errno(error));
    }
    return pid;
}

// Waits for `pid`, retrying after signals; returns the raw status or -1 with errno set.
int wait_for_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// A started program is never waited for by its caller, so a thread of its own collects it when
// it ends; otherwise each finished child would stay behind as a zombie. Only this pid is waited
// for, so run_command's waitpid on its own child is never robbed.
void reap_in_background(pid_t pid) noexcept {
    try {
        std::thread([pid] { wait_for_child(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is collected when this program ends, which is better
        // than reporting a launch that did happen as failed.
    }
}

// A pipe whose ends are closed on exec, so that no other child inherits them.
void open_pipe(int (&ends)[2]) {
#ifdef __APPLE__
    if (pipe(ends) != 0) {
        throw Error("Could not create a pipe: " + describe_errno(errno));
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#else
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw Error("Could not create a pipe: " + describe_errno(errno));
    }
#endif
}

// Reads `fd` to its end, keeping at most `limit` bytes.
std::string read_until_end(int fd, std::size_t limit) {
    std::string kept;
    char buffer[4096];
    while (true) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return kept;
        }
        const std::size_t room = limit - kept.size();
        kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
}

bool is_executable_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

std::string search_path_variable() {
    if (const char* value = std::getenv("PATH")) {
        return value;
    }
    // Unset: the system's default search path, as the exec family uses.
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0) {
        return "/bin:/usr/bin";
    }
    std::string value(size, '\0');
    confstr(_CS_PATH, value.data(), size);
    value.resize(size - 1);
    return value;
}

std::string query_system_name() {
    utsname names{};
    if (uname(&names) != 0) {
        return {};
    }
    return names.sysname;
}

fs::path home_from_password_database() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    int error = 0;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result)) ==
           ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') {
        throw Error("Could not find the user's home folder.");
    }
    return result->pw_dir;
}

class PosixHost final : public Host {
public:
    std::string system_name() const override {
        static const std::string name = query_system_name();
        return name;
    }

    fs::path home_dir() const override {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            return home;
        }
        return home_from_password_database();
    }

    fs::path temp_dir() const override {
        std::error_code error;
        fs::path path = fs::temp_directory_path(error);
        // TMPDIR naming no usable folder: fall back to the conventional one.
        return error ? fs::path("/tmp") : path;
    }

    std::optional<std::string> env(const std::string& name) const override {
        if (const char* value = std::getenv(name.c_str())) {
            return std::string(value);
        }
        return std::nullopt;
    }

    unsigned long user_id() const override { return getuid(); }

    fs::path executable_path() const override {
#ifdef __APPLE__
        std::uint32_t size = 0;
        _NSGetExecutablePath(nullptr, &size);
        std::string buffer(size, '\0');
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
            throw Error("Could not find the program's own executable.");
        }
        buffer.resize(std::strlen(buffer.c_str()));
        // Absolute and normalised, but links are left as they are: the .app bundle is the one
        // the program was started from, not wherever a link inside it leads.
        std::error_code error;
        const fs::path absolute = fs::absolute(buffer, error);
        return (error ? fs::path(buffer) : absolute).lexically_normal();
#else
        std::error_code error;
        fs::path path = fs::read_symlink("/proc/self/exe", error);
        if (error) {
            throw Error("Could not find the program's own executable: " + error.message());
        }
        return path;
#endif
    }

    bool exists(const fs::path& path) const override {
        std::error_code error;
        return fs::exists(path, error);
    }

    bool is_file(const fs::path& path) const override {
        std::error_code error;
        return fs::is_regular_file(path, error);
    }

    bool is_directory(const fs::path& path) const override {
        std::error_code error;
        return fs::is_directory(path, error);
    }

    // The first regular file that the user may execute along $PATH; an empty entry stands for
    // the current folder. A name with a slash is a path already and is only checked.
    std::optional<fs::path> find_executable(const std::string& name) const override {
        if (name.empty()) {
            return std::nullopt;
        }
        if (name.find('/') != std::string::npos) {
            return is_executable_file(name) ? std::optional<fs::path>(name) : std::nullopt;
        }
        const std::string search_path = search_path_variable();
        std::size_t start = 0;
        while (true) {
            const std::size_t end = search_path.find(':', start);
            const std::string folder = search_path.substr(start, end - start);
            const fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
            if (is_executable_file(candidate)) {
                return candidate;
            }
            if (end == std::string::npos) {
                return std::nullopt;
            }
            start = end + 1;
        }
    }

    std::optional<std::string> registry_read(RegistryHive, RegistryView, const std::string&,
                                             const std::string&) const override {
        return std::nullopt;
    }

    bool registry_value_exists(RegistryHive, RegistryView, const std::string&,
                               const std::string&) const override {
        return false;
    }

    void registry_set_string(const std::string&, const std::string&,
                             const std::string&) const override {
        throw Error("The Windows registry is not available on this system.");
    }

    void registry_delete_value(const std::string&, const std::string&) const override {}

    void start_program(const fs::path& program,
                       const std::vector<std::string>& args) const override {
        const bool detach = system_name() == "Linux";
        ChildSetup setup;
        setup.null_streams = detach;
        setup.new_session = detach;

        std::vector<std::string> argv;
        argv.reserve(args.size() + 1);
        argv.push_back(program.string());
        argv.insert(argv.end(), args.begin(), args.end());

        const pid_t pid =
            spawn_child(program.string(), argv, setup, "Could not start " + program.string());
        reap_in_background(pid);
    }

    int run_command(const std::vector<std::string>& argv) const override {
        if (argv.empty()) {
            throw ProcessStartError("Could not run a command: no program was given");
        }
        ChildSetup setup;
        setup.search_path = true;
        setup.null_streams = true;
        const pid_t pid = spawn_child(argv.front(), argv, setup, "Could not run " + argv.front());

        const int status = wait_for_child(pid);
        if (status == -1) {
            throw Error("Could not wait for " + argv.front() + ": " + describe_errno(errno));
        }
        if (WIFSIGNALED(status)) {
            return 128 + WTERMSIG(status);
        }
        return WEXITSTATUS(status);
    }

    CommandOutput
    run_command_capturing_output(const std::vector<std::string>& argv) const override {
        if (argv.empty()) {
            throw ProcessStartError("Could not run a command: no program was given");
        }
        int ends[2];
        open_pipe(ends);
        ChildSetup setup;
        setup.search_path = true;
        setup.output_fd = ends[1];
        pid_t pid = -1;
        try {
            pid = spawn_child(argv.front(), argv, setup, "Could not run " + argv.front());
        } catch (...) {
            close(ends[0]);
            close(ends[1]);
            throw;
        }
        close(ends[1]); // the child holds the only writing end now, so its exit ends the read

        CommandOutput result;
        result.output = read_until_end(ends[0], CAPTURED_OUTPUT_BYTES);
        close(ends[0]);
        const int status = wait_for_child(pid);
        if (status == -1) {
            throw Error("Could not wait for " + argv.front() + ": " + describe_errno(errno));
        }
        result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        return result;
    }

    // macOS: `open` with the address, which the default browser shows in a new tab. Elsewhere
    // (the launcher has already tried xdg-open on Linux): `gio open`, then the Debian family's
    // sensible-browser; whichever is on the search path and starts first. Nothing found or
    // nothing started is not reported, and nothing here throws.
    void open_in_default_browser(const std::string& url) const override {
        try {
            if (system_name() == "Darwin") {
                start_program("/usr/bin/open", {url});
                return;
            }
            const std::vector<std::pair<std::string, std::vector<std::string>>> openers{
                {"gio", {"open", url}},
                {"sensible-browser", {url}},
            };
            for (const auto& [command, args] : openers) {
                const std::optional<fs::path> found = find_executable(command);
                if (!found) {
                    continue;
                }
                try {
                    start_program(*found, args);
                    return;
                } catch (const ProcessStartError&) {
                    // Try the next opener.
                }
            }
        } catch (...) {
            // The outcome of the default opener is not examined.
        }
    }
};

} // namespace

const Host& real_host() {
    // Never destroyed: detached workers may still use it while the program exits.
    static const Host& host = *new PosixHost();
    return host;
}

} // namespace restarter_core
