/*
 * Replaces a file's content on Windows: write_new_file() creates the temporary file, fills and
 * flushes it, and closes it before MoveFileExW() puts it over the target. Failures become Error
 * through last_error(), which reads the calling thread's last error and so has to run before any
 * clean-up call that could change that value.
 */
#include "platform/durable_file.hpp"

#include "platform/host.hpp"
#include "platform/windows_text.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// The system's wording for the calling thread's last error, with its code.
Error last_error() {
    const DWORD code = GetLastError();
    const std::string reason = system_error_text(code);
    return Error((reason.empty() ? std::string("error") : reason) + " (" + hex_code(code) + ")");
}

// Creates `path`, writes `bytes` into it and forces them to the disk.
void write_new_file(const fs::path& path, std::string_view bytes) {
    // The share mode of 0 keeps others from opening the file while it is half written; CREATE_NEW
    // fails if the name is taken.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw last_error();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 MiB a call, so the count fits a DWORD for any size: 2.5 MiB goes out as 1, 1
        // and 0.5 MiB.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        const bool wrote = WriteFile(file, bytes.data() + done, chunk, &written, nullptr);
        if (!wrote || written == 0) {
            if (wrote) {
                SetLastError(ERROR_WRITE_FAULT); // no error, yet nothing written
            }
            // Built before CloseHandle(), which may change the last error.
            const Error failure = last_error();
            CloseHandle(file);
            throw failure;
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        const Error failure = last_error();
        CloseHandle(file);
        throw failure;
    }
    if (!CloseHandle(file)) {
        throw last_error();
    }
}

} // namespace

void replace_file_durably(const fs::path& target, const fs::path& temporary, std::string_view bytes,
                          std::optional<fs::perms> /*kept*/) {
    std::error_code ignored;
    try {
        write_new_file(temporary, bytes);
    } catch (const Error&) {
        fs::remove(temporary, ignored);
        throw;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Taken before the removal, which makes system calls of its own.
        const Error failure = last_error();
        fs::remove(temporary, ignored);
        throw failure;
    }
}

long long current_process_id() {
    return static_cast<long long>(GetCurrentProcessId());
}

} // namespace restarter_core
