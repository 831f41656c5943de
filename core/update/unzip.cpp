#include "update/unzip.hpp"

#include "platform/host.hpp"
#include "platform/utf8_path.hpp"
#include "unicode_caseless.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_BYTES = 256 * 1024;
// The permission bits an entry's Unix mode may set: read and execute for everybody, write for
// the owner. Set-user-ID, set-group-ID and sticky bits, and write access for group and others,
// are never taken from an archive.
constexpr std::uint32_t PERMISSION_BITS = 0755;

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
    fs::path place = dest_dir;
    std::size_t start = 0;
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
                  std::uint64_t declared_size, const fs::path& place, std::vector<char>& buffer) {
    EntryStream entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        throw Error("Could not extract " + name +
                    " from the downloaded archive: " + zip_strerror(archive));
    }
    std::ofstream out(place, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Error("Could not create " + place.string() + ": " +
                    std::generic_category().message(errno));
    }
    std::uint64_t written = 0;
    while (true) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) {
            throw Error("Could not extract " + name +
                        " from the downloaded archive: " + zip_file_strerror(entry.get()));
        }
        if (got == 0) {
            break;
        }
        // The limits were checked against the declared sizes, so a longer entry stops here,
        // before its surplus is written.
        if (static_cast<std::uint64_t>(got) > declared_size - written) {
            throw Error("The downloaded archive is damaged: " + name + " holds more than the " +
                        std::to_string(declared_size) + " bytes its header declares.");
        }
        written += static_cast<std::uint64_t>(got);
        out.write(buffer.data(), static_cast<std::streamsize>(got));
        if (!out) {
            throw Error("Could not write " + place.string() + ": " +
                        std::generic_category().message(errno));
        }
    }
    out.close();
    if (!out) {
        throw Error("Could not write " + place.string() + ": " +
                    std::generic_category().message(errno));
    }
    if (written != declared_size) {
        throw Error("The downloaded archive is damaged: " + name + " holds " +
                    std::to_string(written) + " bytes, not the " + std::to_string(declared_size) +
                    " its header declares.");
    }
}

// One entry as the central directory describes it.
struct EntryInfo {
    std::string name;
    std::uint64_t size = 0;
    fs::path place;
    bool is_folder = false;
};

[[noreturn]] void refuse(const fs::path& zip_path, const std::string& reason) {
    throw Error("The downloaded archive " + zip_path.string() + " was refused: " + reason);
}

// Reads every entry's name and sizes and refuses the archive, before anything is written,
// when it passes a limit or its names cannot all be placed below `dest_dir`.
std::vector<EntryInfo> survey(zip_t* archive, const fs::path& zip_path, const fs::path& dest_dir,
                              const UnzipLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        throw Error("The downloaded archive " + zip_path.string() +
                    " can't be read: " + zip_strerror(archive));
    }
    if (static_cast<std::uint64_t>(count) > limits.max_entries) {
        refuse(zip_path, "it holds " + std::to_string(count) + " entries, more than the " +
                             std::to_string(limits.max_entries) + " allowed.");
    }
    std::vector<EntryInfo> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    std::map<fs::path, bool> kind_of_place; // place -> whether it is a folder
    std::set<fs::path> needed_folders;
    // Every place and folder on the way, by its canonical caseless key: macOS's file systems
    // take names that differ only in letter case or in Unicode normalisation for one name.
    std::map<std::u32string, fs::path> place_of_key;
    const auto claim_name = [&](const fs::path& place) {
        const std::string relative = utf8_text(place.lexically_relative(dest_dir));
        const auto [known, inserted] =
            place_of_key.emplace(canonical_caseless_key(relative), place);
        if (!inserted && known->second != place) {
            refuse(zip_path, "it holds \"" + utf8_text(known->second.lexically_relative(dest_dir)) +
                                 "\" and \"" + relative +
                                 "\", which are one name where letter case or the Unicode form "
                                 "of a name does not count.");
        }
    };
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & needed) != needed) {
            throw Error("The downloaded archive " + zip_path.string() +
                        " can't be read: " + zip_strerror(archive));
        }
        EntryInfo entry{stat.name, stat.size, {}, false};
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
            stat.encryption_method != ZIP_EM_NONE) {
            throw Error("The downloaded archive holds an encrypted entry, " + entry.name +
                        ", which can't be extracted.");
        }
        // Some archivers separate parts with a backslash; such a name means one thing here and
        // another on Windows, so it is not guessed at.
        if (entry.name.find('\\') != std::string::npos) {
            refuse(zip_path, "the entry name \"" + entry.name + "\" holds a backslash.");
        }
        if (stat.size > limits.max_total_bytes - total) {
            refuse(zip_path,
                   "it unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes.");
        }
        total += stat.size;
        // More than max_ratio times the packed size, without rounding: size / packed would
        // let up to max_ratio + 1 times through. size > 0 here, so size - 1 cannot wrap.
        if (stat.size > limits.ratio_floor_bytes &&
            (limits.max_ratio == 0 || (stat.size - 1) / limits.max_ratio >= stat.comp_size)) {
            refuse(zip_path, entry.name + " unpacks to " + std::to_string(stat.size) +
                                 " bytes from " + std::to_string(stat.comp_size) + ", more than " +
                                 std::to_string(limits.max_ratio) + " times its packed size.");
        }
        entry.is_folder = entry.name.ends_with('/');
        entry.place = place_of(dest_dir, entry.name);
        if (!entry.is_folder && entry.place == dest_dir) {
            throw Error("The downloaded archive holds a file without a usable name: \"" +
                        entry.name + "\".");
        }
        const auto [known, inserted] = kind_of_place.emplace(entry.place, entry.is_folder);
        if (!inserted && !(known->second && entry.is_folder)) {
            refuse(zip_path, known->second != entry.is_folder
                                 ? "it holds a folder and a file named \"" + entry.name + "\"."
                                 : "it holds \"" + entry.name + "\" twice.");
        }
        if (entry.place != dest_dir) {
            claim_name(entry.place);
        }
        for (fs::path folder = entry.place.parent_path();
             folder != dest_dir && folder.has_relative_path() &&
             needed_folders.insert(folder).second;
             folder = folder.parent_path()) {
            claim_name(folder);
        }
        entries.push_back(std::move(entry));
    }
    for (const auto& [place, is_folder] : kind_of_place) {
        if (!is_folder && needed_folders.contains(place)) {
            refuse(zip_path, "the file " + place.lexically_relative(dest_dir).generic_string() +
                                 " is also the folder of other entries.");
        }
    }
    return entries;
}

// The Unix mode stored in the upper half of an entry's external attributes; 0 when none is.
std::uint32_t unix_mode_of(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return 0;
    }
    return attributes >> 16;
}

} // namespace

void _unzip_preserving_permissions(const fs::path& zip_path, const fs::path& dest_dir,
                                   const UnzipLimits& limits) {
    const Archive archive = open_archive(zip_path);
    const std::vector<EntryInfo> entries = survey(archive.get(), zip_path, dest_dir, limits);
    const auto count = static_cast<zip_int64_t>(entries.size());
    make_folders(dest_dir);

    std::vector<char> buffer(READ_BYTES);
    for (zip_int64_t i = 0; i < count; ++i) {
        const EntryInfo& entry = entries[static_cast<std::size_t>(i)];
        if (entry.is_folder) {
            make_folders(entry.place);
            continue;
        }
        make_folders(entry.place.parent_path());
        extract_file(archive.get(), static_cast<zip_uint64_t>(i), entry.name, entry.size,
                     entry.place, buffer);
    }

    // Modes come last, so that a read-only folder does not stop its own entries from being
    // written.
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::uint32_t mode = unix_mode_of(archive.get(), static_cast<zip_uint64_t>(i));
        if (mode == 0) {
            continue;
        }
        const fs::path& place = entries[static_cast<std::size_t>(i)].place;
        std::error_code error;
        fs::permissions(place, static_cast<fs::perms>(mode & PERMISSION_BITS),
                        fs::perm_options::replace, error);
        if (error) {
            throw Error("Could not set the permissions of " + place.string() + ": " +
                        describe(error));
        }
    }
}

} // namespace restarter_core
