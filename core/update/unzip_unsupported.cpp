// The Windows build reads no ZIP archives, and so needs no libzip: the only archive is the macOS
// update's, which only the macOS installation unpacks.
#include "update/unzip.hpp"

#include "platform/host.hpp"

namespace restarter_core {

void _unzip_preserving_permissions(const std::filesystem::path&, const std::filesystem::path&,
                                   const UnzipLimits&) {
    throw Error("The downloaded archive was not unpacked: only the macOS build of the program "
                "reads update archives.");
}

} // namespace restarter_core
