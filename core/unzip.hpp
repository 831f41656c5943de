// Extracting a ZIP archive while keeping the Unix permission bits it stores.
#pragma once

#include <filesystem>

namespace restarter_core {

// Extracts every entry of `zip_path` below `dest_dir` (created as needed), in archive order.
// An entry's place is its name split at "/" with empty, "." and ".." parts dropped, so nothing
// lands outside `dest_dir`; a name ending in "/" is a folder, every other entry (a symbolic
// link included) becomes an ordinary file with the entry's content. Then each entry that stores
// a Unix mode gets that mode's low 12 permission bits. Throws Error for an archive that cannot be
// read, an encrypted entry, content whose CRC-32 does not match, or a file that cannot be written.
void _unzip_preserving_permissions(const std::filesystem::path& zip_path,
                                   const std::filesystem::path& dest_dir);

} // namespace restarter_core
