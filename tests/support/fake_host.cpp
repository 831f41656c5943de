/*
 * Answers the host interface from settings held in memory, so that code under test can be run as
 * if on another platform. Program starts pass through start(), which records the attempt, applies
 * the configured failures and then records the success; the browser call writes both lists
 * directly. Path checks try the declared paths first and then the real file system. The mutex
 * guards the registry and the two lists, while the public settings have no lock of their own, so
 * they should be set before other threads use the host.
 */
#include "fake_host.hpp"

#include <system_error>
#include <utility>

namespace restarter_test {

using restarter_core::RegistryHive;
using restarter_core::RegistryView;

namespace {

// Builds the flat map key for one registry value: CurrentUser, Bits64, key "Software\X" and name
// "Path" give "HKCU|64|Software\X|Path". Each view has its own entries and names compare
// case-sensitively, so a value stored under the default view is not found through the 64-bit one.
std::string registry_slot(RegistryHive hive, RegistryView view, const std::string& key,
                          const std::string& value_name) {
    const char* hive_name = hive == RegistryHive::CurrentUser ? "HKCU" : "HKLM";
    const char* view_name = view == RegistryView::Bits64   ? "64"
                            : view == RegistryView::Bits32 ? "32"
                                                           : "default";
    return std::string(hive_name) + "|" + view_name + "|" + key + "|" + value_name;
}

// A declared path matches as written or with '/' separators, so that a path the code joined
// with the platform's own separator (a '\\' on Windows) still finds "/Applications/X.app".
bool is_virtual(const std::set<std::string>& declared, const std::filesystem::path& path) {
    // Only exact strings match: declaring a folder does not make the paths inside it exist.
    return declared.contains(path.string()) || declared.contains(path.generic_string());
}

} // namespace

// Inside the parentheses `system` is the parameter, which hides the member of the same name.
FakeHost::FakeHost(std::string system) : system(std::move(system)) {}

void FakeHost::set_registry_value(RegistryHive hive, RegistryView view, const std::string& key,
                                  const std::string& value_name, const std::string& data) {
    std::lock_guard lock(mutex_);
    registry_[registry_slot(hive, view, key, value_name)] = data;
}

// Returns a copy made under the lock, so the caller can examine it while other threads go on
// writing.
std::map<std::string, std::string> FakeHost::registry_snapshot() const {
    std::lock_guard lock(mutex_);
    return registry_;
}

std::vector<StartedProgram> FakeHost::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<StartedProgram> FakeHost::attempted() const {
    std::lock_guard lock(mutex_);
    return attempted_;
}

std::string FakeHost::system_name() const {
    return system;
}
std::filesystem::path FakeHost::home_dir() const {
    return home;
}
std::filesystem::path FakeHost::temp_dir() const {
    return temp;
}

// Looks only in the configured map; variables of the real process environment do not show through.
std::optional<std::string> FakeHost::env(const std::string& name) const {
    const auto found = environment.find(name);
    if (found == environment.end()) {
        return std::nullopt;
    }
    return found->second;
}

unsigned long FakeHost::user_id() const {
    return uid;
}
std::filesystem::path FakeHost::executable_path() const {
    return executable;
}

bool FakeHost::exists(const std::filesystem::path& path) const {
    if (is_virtual(virtual_files, path) || is_virtual(virtual_directories, path)) {
        return true;
    }
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool FakeHost::is_file(const std::filesystem::path& path) const {
    if (is_virtual(virtual_files, path)) {
        return true;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool FakeHost::is_directory(const std::filesystem::path& path) const {
    if (is_virtual(virtual_directories, path)) {
        return true;
    }
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// There is no fallback to the real search path: a name that was not configured is not found.
std::optional<std::filesystem::path> FakeHost::find_executable(const std::string& name) const {
    const auto found = path_executables.find(name);
    if (found == path_executables.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> FakeHost::registry_read(RegistryHive hive, RegistryView view,
                                                   const std::string& key,
                                                   const std::string& value_name) const {
    std::lock_guard lock(mutex_);
    const auto found = registry_.find(registry_slot(hive, view, key, value_name));
    if (found == registry_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A value that holds an empty string still exists; only a missing entry gives false.
bool FakeHost::registry_value_exists(RegistryHive hive, RegistryView view, const std::string& key,
                                     const std::string& value_name) const {
    std::lock_guard lock(mutex_);
    return registry_.contains(registry_slot(hive, view, key, value_name));
}

// Writes go to the current user's hive in the default view, so a test must read back with that
// same hive and view. The method is const, as the interface asks, which is why the registry member
// is mutable.
void FakeHost::registry_set_string(const std::string& key, const std::string& value_name,
                                   const std::string& data) const {
    std::lock_guard lock(mutex_);
    registry_[registry_slot(RegistryHive::CurrentUser, RegistryView::Default, key, value_name)] =
        data;
}

void FakeHost::registry_delete_value(const std::string& key, const std::string& value_name) const {
    std::lock_guard lock(mutex_);
    // Erasing a value that is not there does nothing and raises no error.
    registry_.erase(
        registry_slot(RegistryHive::CurrentUser, RegistryView::Default, key, value_name));
}

// The attempt is recorded before the checks, so a refused program appears in attempted() but not
// in started(). A program listed in both sets gets ProcessStartError, because that set is checked
// first.
void FakeHost::start(const std::string& program, const std::vector<std::string>& args) const {
    std::lock_guard lock(mutex_);
    attempted_.push_back({program, args});
    if (refuse_to_start.contains(program)) {
        throw restarter_core::ProcessStartError("Could not start " + program +
                                                ": refused by the fake host");
    }
    if (fail_with_error.contains(program)) {
        throw restarter_core::Error("Starting " + program + " failed in the fake host");
    }
    started_.push_back({program, args});
}

void FakeHost::start_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args) const {
    start(program.string(), args);
    // start() has already released the mutex, so the handler may call started() or the registry
    // methods without deadlocking.
    if (start_handler) {
        start_handler(program, args);
    }
}

int FakeHost::run_command(const std::vector<std::string>& argv) const {
    return run_command_capturing_output(argv).status;
}

restarter_core::CommandOutput
FakeHost::run_command_capturing_output(const std::vector<std::string>& argv) const {
    // An empty command is rejected before start(), so it is not recorded even as an attempt.
    if (argv.empty()) {
        throw restarter_core::ProcessStartError("Could not run an empty command");
    }
    // The first element is the program and the rest its arguments: {"open", "-a", "X"} is recorded
    // as "open" with {"-a", "X"}.
    start(argv.front(), {argv.begin() + 1, argv.end()});
    // The handler receives the whole argv, program included, and runs without the lock.
    if (command_handler) {
        return command_handler(argv);
    }
    const auto status = command_status.find(argv.front());
    // A command with no configured status succeeds with 0, and the captured output is empty.
    return {status == command_status.end() ? 0 : status->second, {}};
}

// This does not go through start(), so the refusal and failure sets have no effect on it.
void FakeHost::open_in_default_browser(const std::string& url) const {
    std::lock_guard lock(mutex_);
    attempted_.push_back({"<default-browser>", {url}});
    started_.push_back({"<default-browser>", {url}});
}

void FakeHost::rename_path(const std::filesystem::path& from,
                           const std::filesystem::path& to) const {
    const auto failure = failing_renames.find(from);
    if (failure != failing_renames.end()) {
        // Carries the configured code, so a caller that tests for cross_device_link sees the same
        // condition as with a real move between file systems.
        throw std::filesystem::filesystem_error("rename refused by the fake host", from, to,
                                                std::make_error_code(failure->second));
    }
    std::filesystem::rename(from, to);
}

} // namespace restarter_test
