// Property: any bytes, unpacked as the update archive into the extraction folder
// ROOT/a/b/work/extracted inside a fresh temporary ROOT, either unpack or fail with our Error,
// and, judged by a reader of the archive's central directory of this target's own:
// - nothing in ROOT outside the extraction folder is created, removed or changed, and no place
//   outside ROOT that an entry's name points to (the name as an absolute path, or joined to the
//   extraction folder or to the working directory and normalised, and the folders on the way
//   there) appears, disappears or changes;
// - everything in the extraction folder is a regular file or a folder; each file lies at the
//   place of a file entry (its name split at "/" with empty, "." and ".." parts dropped) and is
//   no longer than that entry's unpacked size, as long when the extraction succeeded; each
//   folder is the place of a folder entry or lies on the way to an entry's place;
// - at most max_entries files and max_total_bytes in all, and a file larger than
//   ratio_floor_bytes is at most max_ratio times its entry's packed size;
// - nothing carries a set-user-ID, set-group-ID or sticky bit, or write permission for group
//   or others, whatever mode the archive stores.
// A failed check aborts before anything is cleaned up, so that what escaped stays to be seen.
// This target writes and removes only inside ROOT; outside it, it only looks.

#include "fuzz_check.hpp"
#include "fuzz_text.hpp"
#include "platform/host.hpp"
#include "update/unzip.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr restarter_core::UnzipLimits LIMITS{64, 256 * 1024, 100, 16 * 1024};

struct Layout {
    fs::path root;
    fs::path archive;
    fs::path dest;
    fs::path working_dir;
};

void remove_root();

const Layout& layout() {
    // Never destroyed, so that removing ROOT at exit can still name it.
    static const Layout* const made = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-unzip-XXXXXX").string();
        const char* root = mkdtemp(pattern.data());
        FUZZ_CHECK(root != nullptr);
        auto* paths = new Layout;
        paths->root = fs::canonical(root);
        const fs::path work = paths->root / "a" / "b" / "work";
        fs::create_directories(work);
        paths->archive = work / "update.zip";
        paths->dest = work / "extracted";
        paths->working_dir = fs::current_path();
        return paths;
    }();
    return *made;
}

// At a normal end of the run only; a failed check aborts and leaves ROOT for inspection.
void remove_root() {
    std::error_code ignored;
    fs::remove_all(layout().root, ignored);
}

// --- The central directory, read here ------------------------------------------------------

// One central directory header: its name in every reading an extractor may give it (the bytes
// as stored or as code page 437, the Unicode path field) and its sizes.
struct Entry {
    std::vector<std::string> names;
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
};

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return value;
}

// Code page 437 in UTF-8: the bytes below 0x20, 0x7F and those above it are pictures and
// letters; the rest is ASCII.
std::string from_code_page_437(std::string_view raw) {
    static constexpr char16_t LOW[32] = {
        0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
        0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
        0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    static constexpr char16_t HIGH[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::string out;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        const char16_t cp = byte < 0x20    ? LOW[byte]
                            : byte == 0x7F ? 0x2302
                            : byte > 0x7F  ? HIGH[byte - 0x80]
                                           : byte;
        append_utf8(out, cp);
    }
    return out;
}

// Every central directory header in the bytes, wherever it stands: a superset of those an
// extractor reaches through the end record, whichever end record it picks.
std::vector<Entry> central_directory(std::string_view zip) {
    constexpr std::string_view SIGNATURE("PK\1\2", 4);
    constexpr std::size_t FIXED_PART = 46;
    constexpr std::uint64_t IN_ZIP64_FIELD = 0xFFFFFFFF;
    std::vector<Entry> entries;
    for (std::size_t at = zip.find(SIGNATURE);
         at != std::string_view::npos && zip.size() - at >= FIXED_PART;
         at = zip.find(SIGNATURE, at + 1)) {
        Entry entry;
        entry.packed = little_endian(zip, at + 20, 4);
        entry.unpacked = little_endian(zip, at + 24, 4);
        const std::size_t name_length = little_endian(zip, at + 28, 2);
        const std::size_t extra_length = little_endian(zip, at + 30, 2);
        const std::string_view name = zip.substr(at + FIXED_PART, name_length);
        entry.names = {std::string(name)};
        const std::string_view extra =
            zip.substr(std::min(zip.size(), at + FIXED_PART + name_length), extra_length);
        for (std::size_t field = 0; extra.size() - field >= 4;) {
            const std::uint64_t id = little_endian(extra, field, 2);
            const std::string_view data =
                extra.substr(field + 4, little_endian(extra, field + 2, 2));
            if (id == 0x0001) { // ZIP64 sizes, present for each size stored as 0xFFFFFFFF
                std::size_t offset = 0;
                for (std::uint64_t* size : {&entry.unpacked, &entry.packed}) {
                    if (*size == IN_ZIP64_FIELD && data.size() - offset >= 8) {
                        *size = little_endian(data, offset, 8);
                        offset += 8;
                    }
                }
            } else if (id == 0x7075 && data.size() >= 5) { // Unicode path: version, CRC, name
                entry.names.emplace_back(data.substr(5));
            }
            field += 4 + data.size();
        }
        // A NUL in a name either ends it, as in a C string, or is read as a blank, as libzip
        // does.
        for (std::string name : std::exchange(entry.names, {})) {
            const std::string ended = name.substr(0, name.find('\0'));
            std::replace(name.begin(), name.end(), '\0', ' ');
            for (const std::string& reading : {ended, name}) {
                entry.names.push_back(reading);
                entry.names.push_back(from_code_page_437(reading));
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A name's place below the extraction folder, as a relative path with "/" between parts.
std::string place_of(std::string_view name) {
    std::string place;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (!part.empty() && part != "." && part != "..") {
            place += (place.empty() ? "" : "/") + std::string(part);
        }
        start = slash + 1;
    }
    return place;
}

// --- Looking at the file system without following links ------------------------------------

struct State {
    bool exists = false;
    mode_t mode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const State& other) const {
        if (exists != other.exists || mode != other.mode) {
            return false;
        }
        // A folder's time changes whenever anything in it does, others' files included.
        return !S_ISREG(mode) || (size == other.size && modified.tv_sec == other.modified.tv_sec &&
                                  modified.tv_nsec == other.modified.tv_nsec);
    }
};

State state_of(const char* path) {
    struct stat info {};
    if (lstat(path, &info) != 0) {
        return {};
    }
    return {true, info.st_mode, info.st_size, info.st_mtim};
}

std::string describe(const State& state) {
    if (!state.exists) {
        return "absent";
    }
    std::ostringstream text;
    text << "mode " << std::oct << state.mode << std::dec << ", " << state.size << " bytes";
    return text.str();
}

using Problems = std::vector<std::string>;

// ROOT without the extraction folder, path by path.
std::map<fs::path, State> snapshot_of_root(Problems& problems) {
    const Layout& paths = layout();
    std::map<fs::path, State> snapshot{{paths.root, state_of(paths.root.c_str())}};
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(paths.root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path() == paths.dest) {
            it.disable_recursion_pending();
            continue;
        }
        snapshot[it->path()] = state_of(it->path().c_str());
    }
    if (error) {
        problems.push_back("cannot read " + paths.root.string() + ": " + error.message());
    }
    return snapshot;
}

// The parts of "/" + `path` after resolving "." and ".." without looking at the disk; ".."
// at the top stays at the top, as it does for the kernel.
std::vector<std::string_view> normal_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    return parts;
}

// Places outside ROOT that a name could lead an extractor to, with the folders on the way;
// the kernel's own trees, whose entries come and go by themselves, are left out.
std::set<std::string> escape_targets(const std::vector<Entry>& entries) {
    const Layout& paths = layout();
    const std::string root = paths.root.string();
    std::set<std::string> names;
    for (const Entry& entry : entries) {
        names.insert(entry.names.begin(), entry.names.end());
    }
    std::set<std::string> targets;
    for (const std::string& name : names) {
        for (const fs::path& base : {fs::path("/"), paths.dest, paths.working_dir}) {
            const std::string joined = base.string() + "/" + name;
            const std::vector<std::string_view> parts = normal_parts(joined);
            if (parts.empty() || parts.front() == "proc" || parts.front() == "sys" ||
                parts.front() == "dev") {
                continue;
            }
            std::string target;
            for (const std::string_view part : parts) {
                target += "/";
                target += part;
                if (target != root && !target.starts_with(root + "/")) {
                    targets.insert(target);
                }
            }
        }
    }
    return targets;
}

// --- What the extraction left -------------------------------------------------------------

struct Extracted {
    std::map<std::string, std::uint64_t> files; // place -> size
    std::set<std::string> folders;
};

// Walks the extraction folder, making each folder enterable so that modes from the archive
// neither hide anything nor keep it from being removed.
Extracted walk_extraction_folder(Problems& problems) {
    const fs::path& dest = layout().dest;
    Extracted found;
    const State top = state_of(dest.c_str());
    if (!top.exists) {
        return found;
    }
    if (!S_ISDIR(top.mode)) {
        problems.push_back(dest.string() + " is not a folder");
        return found;
    }
    // No mode from the archive may set these: they are looked at before the walk opens
    // anything up, and the walk adds the owner's bits only.
    constexpr mode_t NEVER_SET = S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH;
    const auto check_mode = [&problems](const fs::path& path, mode_t mode) {
        if ((mode & NEVER_SET) != 0) {
            char octal[16];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
            problems.push_back(path.string() + " has mode " + octal +
                               ": set-user-ID, set-group-ID, sticky or group/other write");
        }
    };
    check_mode(dest, top.mode);
    chmod(dest.c_str(), (top.mode & 07777) | S_IRWXU);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dest, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const State state = state_of(it->path().c_str());
        const std::string place = it->path().lexically_relative(dest).generic_string();
        check_mode(it->path(), state.mode);
        if (S_ISDIR(state.mode)) {
            chmod(it->path().c_str(), (state.mode & 07777) | S_IRWXU);
            found.folders.insert(place);
        } else if (S_ISREG(state.mode)) {
            found.files[place] = static_cast<std::uint64_t>(state.size);
        } else {
            problems.push_back(it->path().string() + " is neither a file nor a folder");
        }
    }
    if (error) {
        problems.push_back("cannot read " + dest.string() + ": " + error.message());
    }
    return found;
}

// One reading of an entry's name and where the placement rule puts it.
struct Placed {
    std::string place;
    bool is_folder;
    const Entry* entry;
};

std::vector<Placed> placements(const std::vector<Entry>& entries) {
    std::vector<Placed> placed;
    for (const Entry& entry : entries) {
        for (const std::string& name : entry.names) {
            placed.push_back({place_of(name), name.ends_with('/'), &entry});
        }
    }
    return placed;
}

std::string entries_at(const std::vector<Placed>& placed, const std::string& place) {
    std::string text;
    for (const Placed& p : placed) {
        if (p.place == place) {
            text += "\n    entry \"" + printable(p.entry->names.front()) +
                    "\": " + std::to_string(p.entry->unpacked) + " bytes unpacked from " +
                    std::to_string(p.entry->packed);
        }
    }
    return text.empty() ? "\n    no entry has this place" : text;
}

// A file may stand where a file entry is placed, as long as the entry allows.
bool file_allowed(const Placed& p, std::uint64_t size, bool succeeded) {
    const Entry& entry = *p.entry;
    const bool within_ratio =
        size <= LIMITS.ratio_floor_bytes ||
        size <= static_cast<unsigned __int128>(LIMITS.max_ratio) * entry.packed;
    return !p.is_folder && size <= entry.unpacked && (!succeeded || size == entry.unpacked) &&
           within_ratio;
}

void check_extracted(const Extracted& found, const std::vector<Entry>& entries, bool succeeded,
                     Problems& problems) {
    if (found.files.size() > LIMITS.max_entries) {
        problems.push_back(std::to_string(found.files.size()) + " files extracted");
    }
    const std::vector<Placed> placed = placements(entries);
    std::uint64_t total = 0;
    for (const auto& file : found.files) {
        const std::string& place = file.first;
        const std::uint64_t size = file.second;
        total += size;
        const bool allowed = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
            return p.place == place && file_allowed(p, size, succeeded);
        });
        if (!allowed) {
            problems.push_back("extracted file " + printable(place) + ", " + std::to_string(size) +
                               " bytes" + (succeeded ? "" : " (the extraction failed)") +
                               entries_at(placed, place));
        }
    }
    if (total > LIMITS.max_total_bytes) {
        problems.push_back(std::to_string(total) + " bytes extracted");
    }
    for (const std::string& folder : found.folders) {
        const bool allowed = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
            return (p.is_folder && p.place == folder) || p.place.starts_with(folder + "/");
        });
        if (!allowed) {
            problems.push_back("extracted folder " + printable(folder) +
                               entries_at(placed, folder));
        }
    }
}

void compare_root(const std::map<fs::path, State>& before, const std::map<fs::path, State>& after,
                  std::string_view zip, Problems& problems) {
    for (const auto& [path, was] : before) {
        const auto now = after.find(path);
        if (now == after.end() || !(now->second == was)) {
            problems.push_back(path.string() + " changed: it was " + describe(was) + ", it is " +
                               (now == after.end() ? "absent" : describe(now->second)));
        }
    }
    for (const auto& [path, now] : after) {
        if (!before.contains(path)) {
            problems.push_back(printable(path.string()) + " appeared: " + describe(now));
        }
    }
    std::ifstream in(layout().archive, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) != zip) {
        problems.push_back(layout().archive.string() + " was overwritten");
    }
}

void compare_outside(const std::map<std::string, State>& before, Problems& problems) {
    for (const auto& [path, was] : before) {
        const State now = state_of(path.c_str());
        if (!(now == was)) {
            problems.push_back(printable(path) + " changed outside ROOT: it was " + describe(was) +
                               ", it is " + describe(now));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    layout();
    std::atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Layout& paths = layout();
    const std::string_view zip(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(!state_of(paths.dest.c_str()).exists);
    {
        std::ofstream out(paths.archive, std::ios::binary | std::ios::trunc);
        out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
        FUZZ_CHECK(out.good());
    }
    const std::vector<Entry> entries = central_directory(zip);
    std::map<std::string, State> outside;
    for (const std::string& target : escape_targets(entries)) {
        outside[target] = state_of(target.c_str());
    }
    Problems problems;
    const std::map<fs::path, State> root_before = snapshot_of_root(problems);
    FUZZ_CHECK_SAYING(problems.empty(), problems.front());

    bool succeeded = true;
    try {
        restarter_core::_unzip_preserving_permissions(paths.archive, paths.dest, LIMITS);
    } catch (const restarter_core::Error& error) {
        FUZZ_CHECK(*error.what() != '\0');
        succeeded = false;
    }

    // Everything is looked at before anything is said, so that the report names every escape.
    compare_root(root_before, snapshot_of_root(problems), zip, problems);
    compare_outside(outside, problems);
    check_extracted(walk_extraction_folder(problems), entries, succeeded, problems);
    std::string report = "ROOT is " + paths.root.string() + ", left as it is:";
    for (const std::string& problem : problems) {
        report += "\n  " + problem;
    }
    FUZZ_CHECK_SAYING(problems.empty(), report);

    std::error_code error;
    fs::remove_all(paths.dest, error);
    FUZZ_CHECK_SAYING(!error, "cannot remove " + paths.dest.string() + ": " + error.message());
    return 0;
}
