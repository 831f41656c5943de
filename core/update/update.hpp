// Self-update: asking the service for a newer version, downloading its artefact and putting it
// in place of the running program.
#pragma once

#include "platform/host.hpp"
#include "service.hpp"
#include "update/authenticity.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <filesystem>
#include <functional>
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
// The largest artefact a download accepts: many times the size of ours, and a bound on what a
// server that never stops sending can put on the disk.
inline constexpr std::size_t DOWNLOAD_MAX_BYTES = std::size_t(1) << 30; // 1 GiB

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

// Whether a `version` value stands for a later version than APP_VERSION.
bool is_newer_than_running(const nlohmann::ordered_json& version);

// The rule for an update artefact, which carries its own version (`artefact_version`, nothing
// when it carries none): unless that version is newer than APP_VERSION, throws Error, whose
// description starts with `refusal` ("The downloaded installer was not started") and goes on
// with `missing` for an artefact without a version, or with the two versions.
void require_newer_than_running(const std::optional<std::string>& artefact_version,
                                std::string_view refusal, std::string_view missing);

// Asks {base_url}/api/restarter-version.php for the published version. The manifest when its
// `version` is newer than APP_VERSION; nothing otherwise, and nothing for every failure too.
// Blocks for as long as the request takes.
std::optional<UpdateManifest> check_for_update(std::string_view base_url = DEFAULT_BASE_URL,
                                               long timeout = REQUEST_TIMEOUT_SECONDS);

// Streams `url` into `dest_path` (created or emptied once the status is a success) and
// returns `dest_path`. An https address is never followed to another scheme. Throws Error on a
// transport failure, an error status or a Content-Length above `max_bytes` (both before any
// file is created), a body that grows beyond `max_bytes` or beyond its Content-Length (no byte
// past either is written), a refused redirect, a file that cannot be written, or a body whose
// size differs from its Content-Length; a partial file stays where it is.
std::filesystem::path download_file(const std::string& url, const std::filesystem::path& dest_path,
                                    long timeout = DOWNLOAD_TIMEOUT_SECONDS,
                                    std::size_t max_bytes = DOWNLOAD_MAX_BYTES);

// Downloads this platform's artefact named by the manifest into `tmp_dir` and returns its
// path. `manifest_origin` is the service origin the manifest came from: when it is an https
// address, so must the artefact's be. Throws Error on a platform without self-update, for a
// manifest that lacks the address or names one that is not https when it must be (both before
// any request), and for every download failure.
std::filesystem::path download_update(const UpdateManifest& manifest,
                                      const std::filesystem::path& tmp_dir,
                                      std::string_view manifest_origin,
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
// installed version could not be put back after a failure. Only an artefact that carries a
// version newer than APP_VERSION is installed.
//
// `release_single_instance` is called once everything is checked (and on macOS in place), right
// before the new version or its installer is started: the running copy gives up its one-copy
// guard there, so that the new copy does not take it for a running one and end at once. When
// the start then fails, the caller still runs and may take the guard back.
void apply_update(const std::filesystem::path& downloaded_path,
                  const std::filesystem::path& tmp_dir, const Host& host = real_host(),
                  const std::function<void()>& release_single_instance = {});

// The Windows installation: checks the installer's signature against the publisher this build
// trusts and its version against the running one, then starts it with "/S". Part of
// apply_update; separate so that it builds without the archive and HTTP libraries.
void _install_windows_update(const std::filesystem::path& installer, const Host& host = real_host(),
                             const std::function<void()>& release_single_instance = {});

// The ProductVersion text of a Windows program's version resource, in the first language the
// resource lists that has one: for an installer, the version it installs (the installer script
// writes it from the release's version); for BrenvikRestarter.exe, its own. Nothing when the file
// carries no such text, and on every platform but Windows.
std::optional<std::string> windows_product_version(const std::filesystem::path& program);

// The macOS installation (extract, check, replace the installed bundle, open it and wait for
// `open` to report the start). Part of apply_update.
void _install_macos_update(const std::filesystem::path& archive,
                           const std::filesystem::path& tmp_dir, const Host& host = real_host(),
                           const std::function<void()>& release_single_instance = {});

// The version the application bundle at `bundle` carries: the CFBundleShortVersionString
// string of its Contents/Info.plist (an XML property list). Nothing when there is no such
// file, key or text.
std::optional<std::string> _bundle_short_version(const std::filesystem::path& bundle);

} // namespace restarter_core
