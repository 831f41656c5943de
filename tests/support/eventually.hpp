// Polls a condition from a test thread. The deadline only keeps a broken build from hanging;
// it is no claim about speed.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace restarter_test {

// True once `condition` holds; false when it still does not after `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once `path` exists and can be opened for reading, for children that report by writing
// a file. Existing is not enough on Windows: a file renamed into place is still held open, by
// the rename's own handle, for a moment after its new name appears, and until then another
// program cannot open it.
inline bool file_appears(const std::filesystem::path& path) {
    return eventually([&] {
        return std::filesystem::exists(path) && std::ifstream(path, std::ios::binary).good();
    });
}

} // namespace restarter_test
