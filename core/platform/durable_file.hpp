// Replacing a file so that a crash or a power cut leaves either the old content or the new one,
// never a mix: the new bytes go to a temporary file beside the target, are forced to the disk,
// and the temporary file is then renamed over the target in one step.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace restarter_core {

// Writes `bytes` to `temporary`, a file that must not exist yet and lies in the target's
// folder (a rename is atomic only within one file system), forces them to the disk, then
// renames it over `target`, whether `target` exists or not.
//
// POSIX: the temporary file is opened with O_EXCL and no wider access than `kept`; when `kept`
// is given, the file ends up with exactly those permission bits whatever the umask, else with
// the process's defaults. The data is fsync()ed before rename().
// Windows: the temporary file is created new (CREATE_NEW) with the access rules its folder
// passes on, and `kept` is ignored. FlushFileBuffers() forces the data to the disk, and
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) does the replacement,
// returning only once the rename is on the disk too.
//
// Throws Error carrying the system's description of what failed (without any path); the
// temporary file is removed then, and `target` is left as it was.
void replace_file_durably(const std::filesystem::path& target,
                          const std::filesystem::path& temporary, std::string_view bytes,
                          std::optional<std::filesystem::perms> kept = std::nullopt);

// This process's number, for names of temporary files that tell apart whose they are.
long long current_process_id();

} // namespace restarter_core
