#include "platform/file_times.hpp"

namespace restarter_core {

void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::last_write_time(to, std::filesystem::last_write_time(from));
}

} // namespace restarter_core
