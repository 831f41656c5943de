// Static files under /downloads/, streamed from disk, with the hooks the update tests use to
// imitate a server that sends no length or drops the connection early.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace dev_service {

// The most a download holds in memory at a time.
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 256 * 1024;

enum class Lookup { Found, Missing, Refused };

struct ResolvedDownload {
    Lookup lookup = Lookup::Missing;
    std::filesystem::path file; // set when found
};

// Finds `relative` (already percent-decoded) below `root`, which must be canonical. Refused:
// an absolute path, a ".." part, a NUL byte, or a target (links followed) outside `root`.
// Missing: no such regular file.
ResolvedDownload resolve_download(const std::filesystem::path& root, std::string_view relative);

// How a download is sent. Without `announce_length` the body goes out chunked. With
// `truncate_after`, the connection is dropped once that many bytes are out, although the full
// length was announced.
struct DownloadMode {
    bool announce_length = true;
    std::optional<std::size_t> truncate_after;
};

// Streams `file` into `res` in pieces of DOWNLOAD_CHUNK_BYTES.
void serve_file(const std::filesystem::path& file, const DownloadMode& mode,
                httplib::Response& res);

} // namespace dev_service
