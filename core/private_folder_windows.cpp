#include "private_folder.hpp"

#include "utf8_path.hpp"
#include "windows_text.hpp"

#include <random>
#include <string>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// The TOKEN_USER of this process (its user's SID), or empty when it cannot be read.
std::vector<unsigned char> current_token_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return read ? buffer : std::vector<unsigned char>();
}

} // namespace

std::optional<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
    const std::vector<unsigned char> token_user = current_token_user();
    if (token_user.empty()) {
        return std::nullopt;
    }
    const PSID user = reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid;

    // One entry: full access for the user, inherited by everything inside.
    const DWORD acl_size =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
    std::vector<DWORD> acl_buffer((acl_size + sizeof(DWORD) - 1) / sizeof(DWORD));
    const auto acl = reinterpret_cast<PACL>(acl_buffer.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, user) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        // Protected: nothing is inherited from the parent's access list.
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return std::nullopt;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            parent / utf8_path(std::string(prefix) + std::to_string(random()));
        // CreateDirectoryW fails on any existing name, a link or junction included.
        if (CreateDirectoryW(candidate.c_str(), &attributes)) {
            return candidate;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace restarter_core
