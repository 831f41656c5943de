// Installing an update on Windows: the signed installer of a newer version, started silently.
#include "update/authenticity.hpp"
#include "update/update.hpp"

#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/windows_text.hpp"

#include <cwchar>
#include <vector>
#endif

#ifndef RESTARTER_UPDATE_PUBLISHER
#define RESTARTER_UPDATE_PUBLISHER ""
#endif

namespace restarter_core {

#ifdef _WIN32
namespace {

// The installer, open for reading while others may only read it too: as long as this is held,
// nobody can write, replace, rename or delete the file, so the program that is started is the
// one whose signature was checked.
class HeldInstaller {
public:
    explicit HeldInstaller(const std::filesystem::path& installer)
        : handle_(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            const std::string reason = system_error_text(code);
            throw Error("The downloaded installer was not started: it could not be opened for "
                        "its check (" +
                        (reason.empty() ? "error" : reason) + " (" + hex_code(code) + ")).");
        }
    }
    ~HeldInstaller() { CloseHandle(handle_); }
    HeldInstaller(const HeldInstaller&) = delete;
    HeldInstaller& operator=(const HeldInstaller&) = delete;

private:
    HANDLE handle_;
};

} // namespace
#endif

#ifdef _WIN32
std::optional<std::string> windows_product_version(const std::filesystem::path& program) {
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &unused);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> resource(size);
    if (!GetFileVersionInfoW(program.c_str(), 0, size, resource.data())) {
        return std::nullopt;
    }
    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translations = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(resource.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &bytes)) {
        return std::nullopt;
    }
    for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
        wchar_t key[64];
        std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion",
                      translations[i].language, translations[i].code_page);
        wchar_t* text = nullptr;
        UINT length = 0;
        if (VerQueryValueW(resource.data(), key, reinterpret_cast<void**>(&text), &length) &&
            text != nullptr && length > 0) {
            return narrow(std::wstring_view(text, wcsnlen(text, length)));
        }
    }
    return std::nullopt;
}
#else
std::optional<std::string> windows_product_version(const std::filesystem::path&) {
    return std::nullopt; // no version resource can be read here
}
#endif

std::string_view update_publisher() {
    return RESTARTER_UPDATE_PUBLISHER;
}

void _install_windows_update(const std::filesystem::path& installer, const Host& host,
                             const std::function<void()>& release_single_instance) {
#ifdef _WIN32
    // Held from before the check until the installer's process exists.
    const HeldInstaller held(installer);
#endif
    verify_windows_installer(installer, update_publisher());
    // A genuine installer of an older release is signed too: only a newer one is started, so
    // that nobody can take the program back to a version with known faults.
    const std::optional<std::string> version = windows_product_version(installer);
    require_newer_than_running(version, "The downloaded installer was not started",
                               "it carries no product version.");
    if (release_single_instance) {
        release_single_instance();
    }
    // The installer waits for this process to end, replaces the program, then starts the new
    // version.
    host.start_program(installer, {"/S"});
}

} // namespace restarter_core
