// A copy's modification time, taken from what it was copied from, for files and folders alike.
#pragma once

#include <filesystem>

namespace restarter_core {

// Gives `to` the modification time of `from`; each may be a file or a folder. Throws
// std::filesystem::filesystem_error naming both when the time cannot be read or set.
//
// POSIX: std::filesystem::last_write_time.
// Windows: GetFileTime and SetFileTime, exact to the 100 ns the file system keeps, on handles
// opened with FILE_FLAG_BACKUP_SEMANTICS, without which no folder can be opened.
// std::filesystem cannot do it there: it sets times through the C runtime's _wutime, which
// opens the path as a file and so fails on every folder ("Permission denied").
void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace restarter_core
