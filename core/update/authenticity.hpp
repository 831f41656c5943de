// Checking that a downloaded update comes from this program's publisher before anything of it
// is started or put in place. Every check fails closed: it throws Error, whose description says
// what failed, unless the artefact passes.
#pragma once

#include "platform/host.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace restarter_core {

// The publisher whose Windows installers this build accepts: the signer certificate's subject
// as Windows writes a distinguished name, most specific part first, for instance
// "CN=Brenvik AS, O=Brenvik AS, L=Oslo, C=NO". Set when building (RESTARTER_UPDATE_PUBLISHER);
// empty when the build names none, and then every installer is refused.
std::string_view update_publisher();

// The installer must carry a valid Authenticode signature whose certificate chain leads to a
// trusted root, and whose signer's subject is `publisher`. Only a Windows build can check
// this; every other build refuses.
void verify_windows_installer(const std::filesystem::path& installer, std::string_view publisher);

// `new_bundle` must pass `codesign --verify --deep --strict` with the requirement of a Developer
// ID signature (Apple's chain, the Developer ID markers of the intermediate and the leaf
// certificate) of the team that signed `installed_bundle`, the running one; carry that same
// Team Identifier; and pass Gatekeeper's assessment (`spctl --assess --type execute`). The
// running bundle must itself be signed by a team.
void verify_macos_bundle(const std::filesystem::path& new_bundle,
                         const std::filesystem::path& installed_bundle,
                         const Host& host = real_host());

} // namespace restarter_core
