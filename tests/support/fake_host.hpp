// A Host for tests: claims any platform, keeps a registry in memory and records the programs it
// is asked to start instead of starting them. Files are probed on the real file system, so
// tests lay out real temporary folders; paths of another platform (such as a Windows path under
// C:\Program Files) can be declared to exist instead.
#pragma once

#include "platform/host.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace restarter_test {

struct StartedProgram {
    std::string program;
    std::vector<std::string> args;
};

class FakeHost : public restarter_core::Host {
public:
    explicit FakeHost(std::string system = "Linux");

    // What the fake claims; tests set these freely.
    std::string system;
    std::filesystem::path home;
    std::filesystem::path temp;
    std::filesystem::path executable;
    unsigned long uid = 501;
    std::map<std::string, std::string> environment;
    // name -> full path that the search path yields.
    std::map<std::string, std::filesystem::path> path_executables;
    // Paths that count as an existing file or folder before the real file system is asked.
    std::set<std::string> virtual_files;
    std::set<std::string> virtual_directories;
    // Programs (by full path or name) whose start the fake refuses with ProcessStartError.
    std::set<std::string> refuse_to_start;
    // Programs whose start fails with a plain Error, a failure other than a refused start.
    std::set<std::string> fail_with_error;
    // Renames that fail, by source path, with the error they fail with (cross_device_link makes
    // a move take its copy path). Every other rename happens on the real file system.
    std::map<std::filesystem::path, std::errc> failing_renames;
    // Exit status that run_command reports, by argv[0].
    std::map<std::string, int> command_status;
    // When set, answers run_command (its status) and run_command_capturing_output in place of
    // command_status, and may look at the world while the command "runs". Started commands are
    // recorded either way.
    std::function<restarter_core::CommandOutput(const std::vector<std::string>& argv)>
        command_handler;
    // When set, called by start_program once the start is recorded (not for a refused or failed
    // one), so a test can look at the world as the program starts.
    std::function<void(const std::filesystem::path& program, const std::vector<std::string>& args)>
        start_handler;

    // The in-memory registry: key is "hive|view|key|value name".
    void set_registry_value(restarter_core::RegistryHive hive, restarter_core::RegistryView view,
                            const std::string& key, const std::string& value_name,
                            const std::string& data);
    std::map<std::string, std::string> registry_snapshot() const;

    // Everything started through start_program, run_command (as program = argv[0]) and
    // open_in_default_browser (as program = "<default-browser>"), in order.
    std::vector<StartedProgram> started() const;
    // Every start asked for, in order, including the ones that were refused or failed.
    std::vector<StartedProgram> attempted() const;

    std::string system_name() const override;
    std::filesystem::path home_dir() const override;
    std::filesystem::path temp_dir() const override;
    std::optional<std::string> env(const std::string& name) const override;
    unsigned long user_id() const override;
    std::filesystem::path executable_path() const override;
    bool exists(const std::filesystem::path& path) const override;
    bool is_file(const std::filesystem::path& path) const override;
    bool is_directory(const std::filesystem::path& path) const override;
    std::optional<std::filesystem::path> find_executable(const std::string& name) const override;
    std::optional<std::string> registry_read(restarter_core::RegistryHive hive,
                                             restarter_core::RegistryView view,
                                             const std::string& key,
                                             const std::string& value_name) const override;
    bool registry_value_exists(restarter_core::RegistryHive hive, restarter_core::RegistryView view,
                               const std::string& key,
                               const std::string& value_name) const override;
    void registry_set_string(const std::string& key, const std::string& value_name,
                             const std::string& data) const override;
    void registry_delete_value(const std::string& key,
                               const std::string& value_name) const override;
    void start_program(const std::filesystem::path& program,
                       const std::vector<std::string>& args) const override;
    int run_command(const std::vector<std::string>& argv) const override;
    restarter_core::CommandOutput
    run_command_capturing_output(const std::vector<std::string>& argv) const override;
    void open_in_default_browser(const std::string& url) const override;
    void rename_path(const std::filesystem::path& from,
                     const std::filesystem::path& to) const override;

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string> registry_;
    mutable std::vector<StartedProgram> started_;
    mutable std::vector<StartedProgram> attempted_;

    // Records the attempt, throws when the program is set up to fail, else records the start.
    void start(const std::string& program, const std::vector<std::string>& args) const;
};

} // namespace restarter_test
