// Self-update: asking the service for a newer version, downloading its artefact and putting it
// in place of the running program.
#pragma once

#include "platform/host.hpp"
#include "service.hpp"
#include "update/authenticity.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restarter_core {

// The version endpoint's JSON object, handed on whole with every member it holds.
using UpdateManifest = nlohmann::ordered_json;

// "BrenvikRestarter/1.2.0": the client name of the version check and of every update download.
std::string update_user_agent();

inline constexpr long DOWNLOAD_TIMEOUT_SECONDS = 60;
// A download runs on a worker of its own and never holds up the watchdog, and an artefact of
// tens of megabytes over a poor link can take many minutes; so its total limit is generous
// (an 80 MB artefact at 25 KB/s still fits), yet a server that trickles bytes forever ends.
inline constexpr long DOWNLOAD_TOTAL_LIMIT_SECONDS = 60 * 60;
// The most of a download that is held in memory at once.
inline constexpr std::size_t DOWNLOAD_READ_BYTES = 256 * 1024;

inline constexpr const char* WINDOWS_INSTALLER_FILENAME = "BrenvikRestarterSetup.exe";
inline constexpr const char* MACOS_ARCHIVE_FILENAME = "brenvik-restarter-macos.zip";
inline constexpr const char* MACOS_BUNDLE_NAME = "BrenvikRestarter.app";

inline constexpr const char* SELF_UPDATE_UNSUPPORTED =
    "Self-update isn't supported on this platform/run mode.";
inline constexpr const char* NOT_IN_APP_BUNDLE = "Not running from an installed .app bundle.";
inline constexpr const char* ARCHIVE_WITHOUT_BUNDLE =
    "Downloaded archive didn't contain BrenvikRestarter.app.";

// A failed installation that could not put the previous version back in place either: the
// running program goes on, but the installed one is gone or incomplete. The description says
// where the previous version was left.
class PreviousVersionNotRestored : public Error {
public:
    using Error::Error;
};

// One element of a version sequence: a whole number of any size, kept as its sign and its
// decimal digits without leading zeros, so that no published number can overflow.
class VersionNumber {
public:
    VersionNumber() = default;
    // Implicit, so that a sequence can be written {1, 2, 0}.
    VersionNumber(long long value);
    // The number a piece of a version text stands for: a decimal whole number with an optional
    // sign and white space around it, else 0.
    static VersionNumber from_piece(std::string_view piece);

    std::strong_ordering operator<=>(const VersionNumber& other) const;
    bool operator==(const VersionNumber& other) const = default;
    std::string to_string() const;

private:
    bool negative_ = false;
    std::string digits_ = "0";
};

using VersionSequence = std::vector<VersionNumber>;

// The sequence a `version` value stands for: a string as it is, a number by its decimal form,
// split at every "."; any other kind of value gives {0}.
VersionSequence _version_tuple(const nlohmann::ordered_json& version_string);

// Asks {base_url}/api/restarter-version.php for the published version. The manifest when its
// `version` is newer than APP_VERSION; nothing otherwise, and nothing for every failure too.
// Blocks for as long as the request takes.
std::optional<UpdateManifest> check_for_update(std::string_view base_url = DEFAULT_BASE_URL,
                                               long timeout = REQUEST_TIMEOUT_SECONDS);

// Streams `url` into `dest_path` (created or emptied once the status is a success) and
// returns `dest_path`. Throws Error on a transport failure, an error status (before any file is
// created), a file that cannot be written, or a body whose size differs from its
// Content-Length; a partial file stays where it is.
std::filesystem::path download_file(const std::string& url, const std::filesystem::path& dest_path,
                                    long timeout = DOWNLOAD_TIMEOUT_SECONDS);

// Downloads this platform's artefact named by the manifest into `tmp_dir` and returns its
// path. Throws Error on a platform without self-update, for a manifest that lacks the address
// (before any request), and for every download failure.
std::filesystem::path download_update(const UpdateManifest& manifest,
                                      const std::filesystem::path& tmp_dir,
                                      const Host& host = real_host());

// The installed application bundle (the ".app" folder holding the running executable) in a
// packaged macOS run, or nothing.
std::optional<std::filesystem::path> _macos_app_bundle_path(const Host& host = real_host());

// True on Windows when this build names the publisher whose installers it accepts (without
// one every installer is refused, so downloading one would only end in a failure), and on
// macOS when running from an installed bundle.
bool can_self_update(const Host& host = real_host(),
                     std::string_view publisher = update_publisher());

// Installs the artefact at `downloaded_path` and starts the new version; when it returns, the
// caller must end the program. Throws Error with a description when nothing was installed, in
// which case the installed version stays as it was, or PreviousVersionNotRestored when the
// installed version could not be put back after a failure.
void apply_update(const std::filesystem::path& downloaded_path,
                  const std::filesystem::path& tmp_dir, const Host& host = real_host());

// The Windows installation: checks the installer's signature against the publisher this build
// trusts, then starts it with "/S". Part of apply_update; separate so that it builds without
// the archive and HTTP libraries.
void _install_windows_update(const std::filesystem::path& installer,
                             const Host& host = real_host());

// The macOS installation (extract, check, replace the installed bundle, open it). Part of
// apply_update.
void _install_macos_update(const std::filesystem::path& archive,
                           const std::filesystem::path& tmp_dir, const Host& host = real_host());

} // namespace restarter_core
