// Who may enter a private folder on Windows, read back from the folder's own access list (and
// that of a file made inside it) with GetSecurityInfo, as the system hands it out.
#include "private_folder.hpp"
#include "temp_dir.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <aclapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using restarter_core::create_private_folder;
using restarter_test::TempDir;

// Asks the process token for its user and returns the SID as plain bytes, so that entries can be
// compared with ==. The bytes are copied because the SID pointer leads into the local buffer,
// which is gone on return.
std::vector<unsigned char> current_user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // With no buffer this call fails by design and only stores the needed length in size, so its
    // result is not checked; the second call fills a buffer of that length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

// One entry of an access list as the tests compare it.
struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::vector<unsigned char> sid;
    bool operator==(const Entry&) const = default;
};

struct AccessList {
    bool is_protected = false;
    std::vector<Entry> entries;
};

AccessList access_list_of(const fs::path& path) {
    // Folders open only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE handle =
        CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl is no allocation of its own: it points into descriptor, which may therefore be freed
    // only after the loop has copied the entries.
    const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(handle);
    EXPECT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS)) << path;
    AccessList result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    result.is_protected = (control & SE_DACL_PROTECTED) != 0;
    EXPECT_NE(dacl, nullptr) << "no access list at all lets everybody in: " << path;
    // A failed EXPECT_NE does not leave the function, so the loop tests dacl again before it reads
    // AceCount.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        EXPECT_TRUE(GetAce(dacl, i, &ace));
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        Entry entry{header->AceType, header->AceFlags, 0, {}};
        // Allow and deny entries share one layout, so one cast serves both. An entry of another
        // type keeps mask 0 and an empty sid but is still listed, so it cannot go unnoticed in a
        // comparison.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            const auto* sid = reinterpret_cast<const unsigned char*>(&allowed->SidStart);
            entry.sid.assign(sid, sid + GetLengthSid(const_cast<unsigned char*>(sid)));
        }
        result.entries.push_back(entry);
    }
    LocalFree(descriptor);
    return result;
}

TEST(CreatePrivateFolderWindows, OnlyTheCurrentUserMayEnterAndEverythingInsideInheritsThat) {
    TempDir dir;
    const std::optional<fs::path> folder = create_private_folder(dir.path(), "update-");
    ASSERT_TRUE(folder);
    const std::vector<unsigned char> user = current_user_sid();

    const AccessList own = access_list_of(*folder);
    EXPECT_TRUE(own.is_protected) << "the parent's entries must not flow in";
    // The whole list is compared, so an additional entry for anybody else fails the test as well.
    // The two flags pass the entry on to files and to subfolders.
    EXPECT_EQ(own.entries, (std::vector<Entry>{{ACCESS_ALLOWED_ACE_TYPE,
                                                OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                                FILE_ALL_ACCESS, user}}));

    // What the download writes inside carries the same single entry, inherited.
    restarter_test::write_file(*folder / "installer.exe", "MZ");
    const AccessList file = access_list_of(*folder / "installer.exe");
    // On a file the two pass-on flags are gone, since nothing lies below it, and INHERITED_ACE
    // shows that the entry came from the folder.
    EXPECT_EQ(file.entries, (std::vector<Entry>{
                                {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, FILE_ALL_ACCESS, user}}));
}

} // namespace
