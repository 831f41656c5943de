// Downloading the update artefact: one streamed GET into a file, and the choice of artefact.
#include "update/update.hpp"

#include "http.hpp"
#include "json_text.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// The decimal digits of a Content-Length without leading zeros, read as a whole number with an
// optional sign and white space around it; nothing when it is no such number. A minus sign
// stays in front, so that no negative length ever equals a count.
std::optional<std::string> declared_length(std::string_view text) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string sign;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        sign = text.front() == '-' ? "-" : "";
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    return text == "0" ? std::string(text) : sign + std::string(text);
}

std::string system_reason() {
    return std::generic_category().message(errno);
}

// The destination file of one download; every write is checked.
class DownloadFile {
public:
    explicit DownloadFile(const fs::path& path) : path_(path) {
        out_.open(path, std::ios::binary | std::ios::trunc);
        if (!out_) {
            throw Error("Could not create " + path.string() + ": " + system_reason());
        }
    }

    void write(std::string_view bytes) {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out_) {
            throw Error("Could not write " + path_.string() + ": " + system_reason());
        }
        written_ += bytes.size();
    }

    void close() {
        if (!out_.is_open()) {
            return;
        }
        out_.close();
        if (!out_) {
            throw Error("Could not write " + path_.string() + ": " + system_reason());
        }
    }

    unsigned long long written() const { return written_; }

private:
    fs::path path_;
    std::ofstream out_;
    unsigned long long written_ = 0;
};

const nlohmann::ordered_json& download_address(const UpdateManifest& manifest,
                                               const char* platform) {
    if (!manifest.is_object() || !manifest.contains("downloads")) {
        throw Error("The update manifest has no \"downloads\" member.");
    }
    const auto& downloads = manifest["downloads"];
    if (!downloads.is_object()) {
        throw Error("The update manifest's \"downloads\" member is not an object.");
    }
    if (!downloads.contains(platform)) {
        throw Error(std::string("The update manifest's \"downloads\" member has no \"") + platform +
                    "\" member.");
    }
    const auto& address = downloads[platform];
    if (!address.is_string()) {
        throw Error(std::string("The update manifest's \"downloads\" → \"") + platform +
                    "\" member is not an address.");
    }
    return address;
}

} // namespace

fs::path download_file(const std::string& url, const fs::path& dest_path, long timeout,
                       std::size_t max_bytes) {
    std::optional<DownloadFile> file;
    std::optional<std::string> content_length;
    bool writing_failed = false;

    const auto on_head = [&](const HttpHead& head) {
        if (head.status < 200 || head.status > 299) {
            throw Error("Download of " + url + " failed: HTTP " + std::to_string(head.status));
        }
        content_length = head.content_length;
        file.emplace(dest_path);
    };
    const auto on_data = [&](std::string_view piece) {
        try {
            file->write(piece);
        } catch (...) {
            writing_failed = true;
            throw;
        }
    };

    std::exception_ptr transfer_failure;
    try {
        // The transfer holds the body to `max_bytes` and to its Content-Length, and refuses a
        // length above the limit before `on_head`, so before the file exists.
        http_get_streamed({url, update_user_agent(), timeout, max_bytes,
                           DOWNLOAD_TOTAL_LIMIT_SECONDS, /*keep_https=*/true},
                          on_head, on_data);
    } catch (...) {
        transfer_failure = std::current_exception();
    }
    if (!file || writing_failed) {
        // No success status arrived (so nothing was created), or the file itself failed.
        std::rethrow_exception(transfer_failure);
    }
    file->close();

    // A body that ended short of its announced length is reported by the size test, whatever
    // ended it (the server closing the connection, or falling silent). One that went on past
    // it was cut at the length by the transfer, whose failure says so.
    if (content_length) {
        const auto expected = declared_length(*content_length);
        if (!expected) {
            throw Error("Download of " + url + " failed: the server sent the length \"" +
                        *content_length + "\", which is not a whole number");
        }
        if (*expected != std::to_string(file->written())) {
            throw Error("Download incomplete: got " + std::to_string(file->written()) +
                        " bytes, expected " + *content_length);
        }
    }
    if (transfer_failure) {
        std::rethrow_exception(transfer_failure);
    }
    return dest_path;
}

fs::path download_update(const UpdateManifest& manifest, const fs::path& tmp_dir,
                         std::string_view manifest_origin, const Host& host) {
    const std::string system = host.system_name();
    const char* platform = system == "Windows" ? "windows" : system == "Darwin" ? "macos" : nullptr;
    if (platform == nullptr) {
        throw Error(SELF_UPDATE_UNSUPPORTED);
    }
    const std::string url = download_address(manifest, platform).get<std::string>();
    // What came over https is not fetched over plain HTTP, where anyone on the way could
    // swap it for another signed artefact, an older one say.
    if (is_https_address(manifest_origin) && !is_https_address(url)) {
        throw Error("The update's download address " + url +
                    " is not an https address, although the update manifest came over https.");
    }
    return download_file(
        url, tmp_dir / (system == "Windows" ? WINDOWS_INSTALLER_FILENAME : MACOS_ARCHIVE_FILENAME));
}

} // namespace restarter_core
