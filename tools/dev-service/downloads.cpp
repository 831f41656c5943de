/*
 * Resolves a requested name to a file below the downloads folder and streams that file into a
 * response. resolve_download() decides first, and only its Found result carries a path fit for
 * serve_file(). serve_file() opens the file once and hands the stream to a content provider, which
 * the library calls with the offset reached so far after serve_file() has returned. The size is
 * read once beforehand, so the announced length and the cut point stay fixed for that response.
 */
#include "downloads.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace dev_service {

namespace {

const char* const CONTENT_TYPE = "application/octet-stream";

// Compares whole path components, not text: for root /srv/dl, the target /srv/dl2/a gives
// "../dl2/a" and is outside, while /srv/dl/a gives "a". The test is lexical, so both paths must
// already be canonical.
bool is_inside(const fs::path& root, const fs::path& target) {
    const fs::path relative = target.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

// One open file and its read buffer, shared by the calls of one response's content provider.
class FileStream {
public:
    FileStream(const fs::path& path, std::uintmax_t size)
        : file_(std::fopen(path.c_str(), "rb")), size_(size) {}

    bool is_open() const { return file_ != nullptr; }
    std::uintmax_t size() const { return size_; }

    // Reads up to `max_bytes` at `offset` into the buffer; 0 at the end or on an error.
    std::size_t read_at(std::size_t offset, std::size_t max_bytes) {
        if (offset != position_) {
            if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
                return 0;
            }
            position_ = offset;
        }
        const std::size_t got =
            std::fread(buffer_.data(), 1, std::min(max_bytes, buffer_.size()), file_.get());
        position_ += got;
        return got;
    }

    const char* data() const { return buffer_.data(); }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    std::uintmax_t size_;
    std::size_t position_ = 0;
    std::vector<char> buffer_ = std::vector<char>(DOWNLOAD_CHUNK_BYTES);
};

} // namespace

ResolvedDownload resolve_download(const fs::path& root, std::string_view relative) {
    // C file calls stop at a NUL, so the name opened could differ from the name checked.
    if (relative.find('\0') != std::string_view::npos) {
        return {Lookup::Refused, {}};
    }
    const fs::path requested{std::string(relative)};
    // Joining with an absolute right-hand side would discard `root` altogether.
    if (requested.has_root_path()) {
        return {Lookup::Refused, {}};
    }
    for (const fs::path& part : requested) {
        if (part == "..") {
            return {Lookup::Refused, {}};
        }
    }

    std::error_code ec;
    const fs::path target = fs::canonical(root / requested, ec);
    if (ec) {
        return {Lookup::Missing, {}};
    }
    // A link inside the folder may still point elsewhere.
    if (!is_inside(root, target)) {
        return {Lookup::Refused, {}};
    }
    // An empty `relative` resolves to the root itself, which counts as inside; it ends here as
    // Missing because it is a folder.
    if (!fs::is_regular_file(target, ec)) {
        return {Lookup::Missing, {}};
    }
    return {Lookup::Found, target};
}

void serve_file(const fs::path& file, const DownloadMode& mode, httplib::Response& res) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // The library keeps the provider in a std::function, which needs a copyable callable. Copies
    // share this one stream, and the last to go closes the file.
    auto stream = std::make_shared<FileStream>(file, ec ? 0 : size);
    if (ec || !stream->is_open()) {
        res.status = 500;
        res.set_content("The file cannot be read.\n", "text/plain");
        return;
    }
    // Where the body stops: the file's end, or earlier when the test asks for a cut.
    const std::size_t limit = static_cast<std::size_t>(
        std::min<std::uintmax_t>(size, mode.truncate_after.value_or(size)));
    // For a file of 1000 bytes, truncate_after 400 gives limit 400 and a cut; 5000 gives limit
    // 1000 and no cut.
    const bool cut_short = limit < size;

    if (mode.announce_length) {
        // With limit 0 the provider below would return false on its first call and drop the
        // connection.
        if (size == 0) {
            res.set_content(std::string(), CONTENT_TYPE); // Content-Length: 0
            return;
        }
        res.set_content_provider(
            static_cast<std::size_t>(size), CONTENT_TYPE,
            [stream, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Returning false makes the server close the connection mid-body.
                if (offset >= limit) {
                    return false;
                }
                const std::size_t got = stream->read_at(offset, std::min(length, limit - offset));
                return got > 0 && sink.write(stream->data(), got);
            });
        return;
    }

    res.set_chunked_content_provider(
        CONTENT_TYPE, [stream, limit, cut_short](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= limit) {
                if (cut_short) {
                    return false; // no closing chunk: the client sees the connection drop
                }
                sink.done();
                return true;
            }
            const std::size_t got = stream->read_at(offset, limit - offset);
            return got > 0 && sink.write(stream->data(), got);
        });
}

} // namespace dev_service
