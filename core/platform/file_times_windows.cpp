#include "platform/file_times.hpp"

#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// A file or folder opened only to read or write its attributes; closed when this goes.
class AttributeHandle {
public:
    AttributeHandle(const fs::path& path, DWORD access)
        : handle_(CreateFileW(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~AttributeHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    AttributeHandle(const AttributeHandle&) = delete;
    AttributeHandle& operator=(const AttributeHandle&) = delete;

    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

void copy_modification_time(const fs::path& from, const fs::path& to) {
    const auto fail = [&] {
        throw fs::filesystem_error(
            "cannot copy the modification time", from, to,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    };
    FILETIME modified{};
    {
        const AttributeHandle source(from, FILE_READ_ATTRIBUTES);
        if (!source.is_open() || !GetFileTime(source.get(), nullptr, nullptr, &modified)) {
            fail();
        }
    }
    const AttributeHandle target(to, FILE_WRITE_ATTRIBUTES);
    if (!target.is_open() || !SetFileTime(target.get(), nullptr, nullptr, &modified)) {
        fail();
    }
}

} // namespace restarter_core
