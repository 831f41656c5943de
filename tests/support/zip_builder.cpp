/*
 * Builds ZIP files through libzip, then spoils finished ones by patching their raw bytes.
 * write_zip must come first, since the patching functions read an existing archive into memory,
 * change bytes in place and write the whole file back. They never change the file's length, so the
 * offsets stored in the central directory stay right. Failures are reported as std::runtime_error.
 */
#include "zip_builder.hpp"

#include "platform/utf8_path.hpp"
#include "temp_dir.hpp"

#include <zip.h>

#include <stdexcept>

namespace restarter_test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, zip_t* archive) {
    // Copied before zip_discard, because the text belongs to the archive and is freed with it.
    const std::string reason = archive != nullptr ? zip_strerror(archive) : "";
    if (archive != nullptr) {
        zip_discard(archive);
    }
    throw std::runtime_error("Test archive: " + what + (reason.empty() ? "" : ": " + reason));
}

} // namespace

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries,
               Compression compression) {
    int code = 0;
    zip_t* archive =
        zip_open(restarter_core::utf8_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        fail("cannot create " + path.string(), nullptr);
    }
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        // zip_dir_add appends the slash itself, so "docs/" is passed as "docs". A folder's content
        // is ignored.
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.substr(0, entry.name.size() - 1).c_str(),
                                ZIP_FL_ENC_UTF_8);
        } else {
            // The buffer is read at zip_close, while `entries` is still alive.
            zip_source_t* source =
                zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            if (source == nullptr) {
                fail("cannot add " + entry.name, archive);
            }
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // The archive takes ownership of the source only when zip_file_add succeeds; until
            // then it must be freed here.
            if (index < 0) {
                zip_source_free(source);
                fail("cannot add " + entry.name, archive);
            }
            zip_set_file_compression(
                archive, static_cast<zip_uint64_t>(index),
                compression == Compression::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        }
        if (index < 0) {
            fail("cannot add " + entry.name, archive);
        }
        // The mode goes in the upper 16 bits: 0100755 is 0x81ED, stored as 0x81ED0000. The system
        // code tells a reader whether those bits hold a Unix mode.
        const zip_uint8_t system = entry.unix_mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS;
        const zip_uint32_t attributes = entry.unix_mode ? *entry.unix_mode << 16 : 0;
        if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, system,
                                             attributes) != 0) {
            fail("cannot set the attributes of " + entry.name, archive);
        }
    }
    // A failed zip_close leaves the archive open, so fail can still read its error and discard it.
    if (zip_close(archive) != 0) {
        fail("cannot write " + path.string(), archive);
    }
}

// Written by hand because libzip leaves no file behind when an archive without entries is closed.
void write_empty_zip(const fs::path& path) {
    // Just the end-of-central-directory record: signature and eighteen zero bytes.
    write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

void mark_entries_encrypted(const fs::path& path) {
    std::string bytes = read_file(path);
    // Offsets count from the first signature byte to the low byte of the general purpose flags,
    // whose bit 0 means encrypted.
    const auto set_flag = [&](const std::string& signature, std::size_t flag_offset) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos;
             at = bytes.find(signature, at + 1)) {
            bytes[at + flag_offset] = static_cast<char>(bytes[at + flag_offset] | 0x01);
        }
    };
    set_flag(std::string("PK\x03\x04", 4), 6); // local file header
    set_flag(std::string("PK\x01\x02", 4), 8); // central directory header
    write_file(path, bytes);
}

void corrupt_stored_content(const fs::path& path, const std::string& stored_content) {
    std::string bytes = read_file(path);
    const std::size_t at = bytes.find(stored_content);
    if (at == std::string::npos) {
        throw std::runtime_error("Test archive: content not found in " + path.string());
    }
    // Flipping one bit always gives a different byte, such as 'a' (0x61) to 'A' (0x41), and keeps
    // the length.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    write_file(path, bytes);
}

void replace_bytes(const fs::path& path, const std::string& from, const std::string& to) {
    // Checked before the file is read, so a refused call leaves the archive untouched.
    if (from.size() != to.size()) {
        throw std::runtime_error("Test archive: replacement of another length");
    }
    std::string bytes = read_file(path);
    for (std::size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + 1)) {
        bytes.replace(at, to.size(), to);
    }
    write_file(path, bytes);
}

void set_declared_size(const fs::path& path, std::uint32_t size) {
    std::string bytes = read_file(path);
    const auto set_size = [&](const std::string& signature, std::size_t size_offset) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos;
             at = bytes.find(signature, at + 1)) {
            // ZIP numbers are little-endian: 0x01020304 is written as 04 03 02 01.
            for (int i = 0; i < 4; ++i) {
                bytes[at + size_offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
            }
        }
    };
    set_size(std::string("PK\x03\x04", 4), 22); // local file header
    // Two further than in the local header, as the central one has an extra two-byte version field
    // before it.
    set_size(std::string("PK\x01\x02", 4), 24); // central directory header
    write_file(path, bytes);
}

} // namespace restarter_test
