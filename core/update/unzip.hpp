// Extracting a ZIP archive while keeping the Unix permission bits it stores.
#pragma once

#include <cstdint>
#include <filesystem>

namespace restarter_core {

// What an archive may hold before anything of it is written. The defaults leave room for an
// application bundle many times the size of ours.
struct UnzipLimits {
    std::uint64_t max_entries = 20'000;
    std::uint64_t max_total_bytes = std::uint64_t(1) << 30; // 1 GiB unpacked
    // An entry larger than `ratio_floor_bytes` unpacked may be at most `max_ratio` times its
    // packed size; ordinary files stay far below, a zip bomb goes far beyond.
    std::uint64_t max_ratio = 100;
    std::uint64_t ratio_floor_bytes = 1024 * 1024;
};

// Extracts every entry of `zip_path` below `dest_dir` (created as needed), in archive order.
// An entry's place is its name split at "/" with empty, "." and ".." parts dropped, so nothing
// lands outside `dest_dir`; a name ending in "/" is a folder, every other entry (a symbolic
// link included) becomes an ordinary file with the entry's content. Then each entry that stores
// a Unix mode gets that mode's permission bits, less set-user-ID, set-group-ID and sticky bits
// and write access for group and others (at most rwxr-xr-x).
// Before anything is written, the central directory is checked against `limits` and for names
// that cannot all be placed: a backslash in a name, two entries for one place, a folder and a
// file of one name, a file that another entry needs as its folder, or two names (of entries or
// of their folders) that differ only in letter case or Unicode normalisation, which macOS's file
// systems take for one. While writing, an entry
// whose content is longer or shorter than its header says stops the extraction.
// Throws Error for all of these, for an archive that cannot be read, an encrypted entry, content
// whose CRC-32 does not match, or a file that cannot be written.
void _unzip_preserving_permissions(const std::filesystem::path& zip_path,
                                   const std::filesystem::path& dest_dir,
                                   const UnzipLimits& limits = {});

} // namespace restarter_core
