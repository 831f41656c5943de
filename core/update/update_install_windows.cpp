// Installing an update on Windows: the signed installer, started silently.
#include "update/authenticity.hpp"
#include "update/update.hpp"

#ifdef _WIN32
#include "platform/windows_text.hpp"

#include <string>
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

std::string_view update_publisher() {
    return RESTARTER_UPDATE_PUBLISHER;
}

void _install_windows_update(const std::filesystem::path& installer, const Host& host) {
#ifdef _WIN32
    // Held from before the check until the installer's process exists.
    const HeldInstaller held(installer);
#endif
    verify_windows_installer(installer, update_publisher());
    // The installer replaces the program while this process ends, then starts the new version.
    host.start_program(installer, {"/S"});
}

} // namespace restarter_core
