#include "platform/private_folder.hpp"

#include "platform/utf8_path.hpp"
#include "platform/windows_text.hpp"

#include <aclapi.h>

#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

std::optional<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            parent / utf8_path(std::string(prefix) + std::to_string(random()));
        // No security attributes: the folder takes the access list its parent passes on.
        // CreateDirectoryW fails on any name that exists, a link or junction included.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            return candidate;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

// The user of this process's token, as a SID in `buffer`; null when it cannot be read.
PSID current_user(std::vector<unsigned char>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read =
        size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

bool owned_by(const fs::path& folder, PSID user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = owner != nullptr && EqualSid(owner, user);
    LocalFree(descriptor);
    return same;
}

} // namespace

void remove_private_folders(const fs::path& parent, std::string_view prefix, const fs::path& keep) {
    std::vector<unsigned char> user_buffer;
    const PSID user = current_user(user_buffer);
    if (user == nullptr) {
        return;
    }
    const std::wstring wide_prefix = utf8_path(std::string(prefix)).wstring();
    std::error_code error;
    for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path& folder = entry->path();
        if (!folder.filename().wstring().starts_with(wide_prefix) || folder == keep) {
            continue;
        }
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !owned_by(folder, user)) {
            continue;
        }
        // An installer still running from the folder cannot be deleted, and keeps it there.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

} // namespace restarter_core
