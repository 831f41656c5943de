// Writing small ZIP archives for tests: entries with or without a Unix mode, stored or
// deflated, and ways to spoil them (an encrypted flag, a wrong CRC-32).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace restarter_test {

struct ZipEntry {
    std::string name; // a name ending in "/" is a folder
    std::string content;
    // The full Unix mode (type and permission bits, e.g. 0100755) for the upper half of the
    // external attributes; absent stores none, as archivers on other systems do.
    std::optional<std::uint32_t> unix_mode;
};

enum class Compression { Stored, Deflated };

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               Compression compression = Compression::Deflated);

// An archive with no entries at all.
void write_empty_zip(const std::filesystem::path& path);

// Marks every entry of the archive as encrypted, in its local and its central header.
void mark_entries_encrypted(const std::filesystem::path& path);

// Changes the first byte of `stored_content` inside the archive, so that the entry's CRC-32
// no longer matches (the entry must have been stored, not deflated).
void corrupt_stored_content(const std::filesystem::path& path, const std::string& stored_content);

// Replaces every occurrence of `from` in the archive's bytes by `to`, of the same length: two
// names made equal after libzip wrote them, for instance.
void replace_bytes(const std::filesystem::path& path, const std::string& from,
                   const std::string& to);

// Writes `size` as every entry's unpacked size, in its local and its central header, whatever
// the content really holds.
void set_declared_size(const std::filesystem::path& path, std::uint32_t size);

} // namespace restarter_test
