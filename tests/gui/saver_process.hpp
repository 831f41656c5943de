// One saver of the settings-kill tests as a real child process, started with a home folder of
// its own, read line by line and killed at a moment the test picks: forked on POSIX
// (settings_kill_posix.cpp, the test program itself without an exec, so that a thousand start
// quickly in every build), started with CreateProcess and ended with TerminateProcess on
// Windows (settings_kill_windows.cpp, the program settings_saver).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace restarter_test {

class SaverProcess {
public:
    // Starts a saver of records FIRST, FIRST+1, ... (only FIRST when `once`) whose home folder
    // is `home`. With `file_size_limit` (POSIX only: RLIMIT_FSIZE), its writes past that many
    // bytes fail as on a full disk.
    SaverProcess(const std::filesystem::path& home, long long first, bool once,
                 std::optional<std::uint64_t> file_size_limit = std::nullopt);
    ~SaverProcess(); // kills a saver still running and waits for it
    SaverProcess(const SaverProcess&) = delete;
    SaverProcess& operator=(const SaverProcess&) = delete;

    // Reads its output until `text` holds `lines` whole lines; false if they have not come
    // within ten seconds or the output ended first.
    bool read_lines(std::string& text, std::size_t lines);
    // Reads its output to the end, appending to `text`.
    void read_rest(std::string& text);
    // Kills it now and waits for its end: true when the kill is what ended it.
    bool kill_and_wait();
    // Waits for its end: true when it exited with status 0.
    bool wait_for_exit();

private:
#ifdef _WIN32
    void* process_ = nullptr;
    void* output_ = nullptr;
#else
    int pid_ = -1;
    int output_ = -1;
#endif
    bool ended_ = false;
};

} // namespace restarter_test
