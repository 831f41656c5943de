/*
 * Unpacks an archive in two passes over its entries. The first works out each entry's place,
 * creates folders and writes file contents; the second applies the stored Unix modes. The list of
 * places, indexed like the archive's entries, links the passes. Any failure throws Error at once,
 * and what was already written stays on disk.
 */
#include "unzip.hpp"

#include "host.hpp"
#include "utf8_path.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_BYTES = 256 * 1024;
// Permission bits of a Unix mode: set-user-ID, set-group-ID, sticky, and rwx for all three.
constexpr std::uint32_t PERMISSION_BITS = 07777;

// The archive is opened read-only and has no changes to save, so it is discarded, which frees it
// without writing anything.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryStream = std::unique_ptr<zip_file_t, EntryCloser>;

std::string describe(const std::error_code& error) {
    return error.message();
}

Archive open_archive(const fs::path& zip_path) {
    int code = 0;
    // libzip takes UTF-8 names on every system; Windows paths are wide.
    zip_t* archive = zip_open(utf8_text(zip_path).c_str(), ZIP_RDONLY, &code);
    // With no archive handle to ask, the message has to be built from the bare code. It is copied
    // into a string before zip_error_fini releases the error's own storage.
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("The downloaded archive " + zip_path.string() + " can't be read: " + reason);
    }
    return Archive(archive);
}

// Where an entry goes: its name's parts below `dest_dir`, without empty, "." and ".." parts.
fs::path place_of(const fs::path& dest_dir, std::string_view name) {
    // For example, "a/../b//c.txt" splits into "a", "..", "b", "" and "c.txt", and gives
    // dest_dir/a/b/c.txt. The ".." is dropped, not resolved, so "a" stays.
    fs::path place = dest_dir;
    std::size_t start = 0;
    // The bound includes name.size(): after a trailing slash, start equals the size, the last part
    // is empty and the loop ends through the break.
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part =
            name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!part.empty() && part != "." && part != "..") {
            place /= fs::path(std::string(part));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return place;
}

// A folder that already exists is no error, so this can be called again for the same parent with
// each file.
void make_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw Error("Could not create the folder " + folder.string() + ": " + describe(error));
    }
}

// Copies one entry's content into `place` in bounded reads; libzip checks the CRC-32 as the
// last bytes are read.
void extract_file(zip_t* archive, zip_uint64_t index, const std::string& name,
                  const fs::path& place, std::vector<char>& buffer) {
    // The owning handle closes the entry on the throwing paths below as well.
    EntryStream entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        throw Error("Could not extract " + name +
                    " from the downloaded archive: " + zip_strerror(archive));
    }
    // Truncating means that a later entry with the same place replaces the earlier one's content.
    std::ofstream out(place, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Error("Could not create " + place.string() + ": " +
                    std::generic_category().message(errno));
    }
    while (true) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        // A failure can come after earlier blocks were written, so the file may be left incomplete
        // when this throws.
        if (got < 0) {
            throw Error("Could not extract " + name +
                        " from the downloaded archive: " + zip_file_strerror(entry.get()));
        }
        if (got == 0) {
            break;
        }
        out.write(buffer.data(), static_cast<std::streamsize>(got));
        if (!out) {
            throw Error("Could not write " + place.string() + ": " +
                        std::generic_category().message(errno));
        }
    }
    // Closing flushes what the stream still buffers, so a full disk may show up only now. The
    // destructor would close the file too, but without reporting the failure.
    out.close();
    if (!out) {
        throw Error("Could not write " + place.string() + ": " +
                    std::generic_category().message(errno));
    }
}

// The Unix mode stored in the upper half of an entry's external attributes; 0 when none is.
std::uint32_t unix_mode_of(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return 0;
    }
    // Attributes of 0x81ED0000 give 0x81ED, which is octal 100755: a regular file with rwxr-xr-x.
    return attributes >> 16;
}

} // namespace

void _unzip_preserving_permissions(const fs::path& zip_path, const fs::path& dest_dir) {
    const Archive archive = open_archive(zip_path);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    make_folders(dest_dir);

    // One buffer serves all entries, so memory use does not grow with the size of a file.
    std::vector<char> buffer(READ_BYTES);
    std::vector<fs::path> places;
    places.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks in the valid field which members it filled in; the name may be used only
        // when its flag is set.
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0) {
            throw Error("The downloaded archive " + zip_path.string() +
                        " can't be read: " + zip_strerror(archive.get()));
        }
        const std::string name = stat.name;
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
            stat.encryption_method != ZIP_EM_NONE) {
            throw Error("The downloaded archive holds an encrypted entry, " + name +
                        ", which can't be extracted.");
        }
        const fs::path place = place_of(dest_dir, name);
        // This comes before the folder branch's continue so that folders are recorded too.
        // Otherwise places[i] would no longer belong to entry i, and the second pass would set
        // modes on the wrong paths.
        places.push_back(place);
        if (name.ends_with('/')) {
            make_folders(place);
            continue;
        }
        // A file named ".." or "./." has no part left and would land on the destination folder
        // itself. A folder entry such as "./" may do so, since it only asks for a folder that
        // exists.
        if (place == dest_dir) {
            throw Error("The downloaded archive holds a file without a usable name: \"" + name +
                        "\".");
        }
        // An archive may list "a/b.txt" without an entry for "a/", so the parent is created here
        // whether or not it was listed.
        make_folders(place.parent_path());
        extract_file(archive.get(), index, name, place, buffer);
    }

    // Modes come last, so that a read-only folder does not stop its own entries from being
    // written.
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::uint32_t mode = unix_mode_of(archive.get(), static_cast<zip_uint64_t>(i));
        // Zero stands for no stored mode; applying it would take away all access, so the entry
        // keeps the permissions it was created with.
        if (mode == 0) {
            continue;
        }
        const fs::path& place = places[static_cast<std::size_t>(i)];
        std::error_code error;
        // The mask drops the file type bits, so octal 100755 becomes 0755, and replace sets
        // exactly these bits instead of adding them to the present ones. When two entries share a
        // place, the later one's mode stands.
        fs::permissions(place, static_cast<fs::perms>(mode & PERMISSION_BITS),
                        fs::perm_options::replace, error);
        if (error) {
            throw Error("Could not set the permissions of " + place.string() + ": " +
                        describe(error));
        }
    }
}

} // namespace restarter_core
