// The operating-system seam: everything the core asks of the platform goes through Host, so
// that tests can run the Windows and macOS branches on any machine with a fake.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace restarter_core {

// A failure the user may read; `what()` is the description shown in the log or a box.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system refused to create a child process (missing file, no permission, ...).
// Launchers catch this one to move on to their next choice; every other failure propagates.
class ProcessStartError : public Error {
public:
    using Error::Error;
};

// What a command that ran to its end reported: its exit status, and what it wrote on its
// standard output and standard error, interleaved as written.
struct CommandOutput {
    int status = 0;
    std::string output;
};

enum class RegistryHive { CurrentUser, LocalMachine };

// Which view of the machine's registry to open: none (the caller's own), 64-bit or 32-bit.
enum class RegistryView { Default, Bits64, Bits32 };

class Host {
public:
    virtual ~Host() = default;

    // "Windows", "Darwin", "Linux" or whatever else the platform calls itself.
    virtual std::string system_name() const = 0;
    virtual std::filesystem::path home_dir() const = 0;
    virtual std::filesystem::path temp_dir() const = 0;
    // One environment variable; absent when unset. On Windows the name matches without regard
    // to case.
    virtual std::optional<std::string> env(const std::string& name) const = 0;
    virtual unsigned long user_id() const = 0;
    // Absolute path of the running program's executable.
    virtual std::filesystem::path executable_path() const = 0;

    virtual bool exists(const std::filesystem::path& path) const = 0;
    virtual bool is_file(const std::filesystem::path& path) const = 0;
    virtual bool is_directory(const std::filesystem::path& path) const = 0;
    // The executable that the search path yields for `name`, or absent.
    virtual std::optional<std::filesystem::path> find_executable(const std::string& name) const = 0;

    // Registry value as text; `value_name` empty reads the key's default value. Absent when
    // there is no registry, no such key, no such value, or it cannot be read.
    virtual std::optional<std::string> registry_read(RegistryHive hive, RegistryView view,
                                                     const std::string& key,
                                                     const std::string& value_name) const = 0;
    // Whether the value exists, whatever its type; `value_name` empty asks for the default
    // value. False when there is no registry or the key cannot be opened.
    virtual bool registry_value_exists(RegistryHive hive, RegistryView view, const std::string& key,
                                       const std::string& value_name) const = 0;
    // Writes a string value under the current user's hive, creating the key. Throws Error.
    virtual void registry_set_string(const std::string& key, const std::string& value_name,
                                     const std::string& data) const = 0;
    // Deletes a value under the current user's hive; a missing key or value is not an error.
    virtual void registry_delete_value(const std::string& key,
                                       const std::string& value_name) const = 0;

    // Starts `program` with exactly `args` and does not wait for it. On Linux the child is
    // detached: a new session, standard streams on the null device, no inherited descriptors.
    // Throws ProcessStartError when the child could not be created.
    virtual void start_program(const std::filesystem::path& program,
                               const std::vector<std::string>& args) const = 0;
    // Runs `argv` (argv[0] looked up on the search path) to its end with its output discarded
    // and returns its exit status. Throws ProcessStartError when it could not be started.
    virtual int run_command(const std::vector<std::string>& argv) const = 0;
    // Like run_command, but returns what the command wrote (at most CAPTURED_OUTPUT_BYTES; the
    // rest is read and dropped). Only the macOS update check needs it, so a host that has no
    // use for it keeps this default, which refuses.
    static constexpr std::size_t CAPTURED_OUTPUT_BYTES = 1024 * 1024;
    virtual CommandOutput run_command_capturing_output(const std::vector<std::string>& argv) const {
        throw ProcessStartError("Could not run " +
                                (argv.empty() ? std::string("a command") : argv.front()) +
                                ": capturing a command's output is not supported here");
    }
    // Renames `from` to `to` within one volume, as std::filesystem::rename does, and throws its
    // std::filesystem::filesystem_error. The macOS update moves the application bundles with
    // it, so that tests can make any one of those moves fail.
    virtual void rename_path(const std::filesystem::path& from,
                             const std::filesystem::path& to) const {
        std::filesystem::rename(from, to);
    }
    // Hands `url` to the platform's default-browser opener, asking for a new tab. Its outcome
    // is not examined.
    virtual void open_in_default_browser(const std::string& url) const = 0;
};

// The machine the program runs on.
const Host& real_host();

} // namespace restarter_core
