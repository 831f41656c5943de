/*
 * Replaces a file's content by way of a temporary file: the bytes are written and fsync()ed, then
 * one rename() puts them in the target's place. Flushing has to come first, or a crash could leave
 * the target's name on data that never reached the disk. System failures surface as Error, after
 * an attempt to remove the temporary file.
 */
#include "platform/durable_file.hpp"

#include "platform/host.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// Creates `path`, writes `bytes` into it and forces them to the disk.
void write_new_file(const fs::path& path, std::string_view bytes, std::optional<fs::perms> kept) {
    const auto mode = static_cast<mode_t>(kept ? kept.value() & fs::perms::mask : fs::perms(0666));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw Error(std::strerror(errno));
    }
    // open() narrows the mode by the umask; a kept mode must come out exactly as it was.
    if (kept && ::fchmod(fd, mode) != 0) {
        // close() may overwrite errno, so the reason is saved first.
        const int saved_errno = errno;
        ::close(fd);
        throw Error(std::strerror(saved_errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than offered: if 60 of 100 are accepted, the next round
        // continues at offset 60.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A return of 0 sets no errno, so ENOSPC supplies the reason.
            const int saved_errno = n < 0 ? errno : ENOSPC;
            ::close(fd);
            throw Error(std::strerror(saved_errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int saved_errno = errno;
        ::close(fd);
        throw Error(std::strerror(saved_errno));
    }
    if (::close(fd) != 0) {
        throw Error(std::strerror(errno));
    }
}

} // namespace

void replace_file_durably(const fs::path& target, const fs::path& temporary, std::string_view bytes,
                          std::optional<fs::perms> kept) {
    std::error_code error;
    try {
        write_new_file(temporary, bytes, kept);
    } catch (const Error&) {
        fs::remove(temporary, error);
        throw;
    }
    fs::rename(temporary, target, error);
    if (error) {
        // A separate code, so that the removal cannot overwrite the rename's reason.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw Error(error.message());
    }
}

long long current_process_id() {
    return static_cast<long long>(::getpid());
}

} // namespace restarter_core
