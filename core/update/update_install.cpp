// Installing a downloaded update: finding the installed bundle, and replacing it on macOS.
#include "run_mode.hpp"
#include "update/authenticity.hpp"
#include "update/unzip.hpp"
#include "update/update.hpp"

#include <cerrno>
#include <string>
#include <system_error>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

constexpr const char* OPEN_COMMAND = "/usr/bin/open";
// Contents/MacOS/{name} puts the bundle three levels up; one more level of slack.
constexpr int BUNDLE_SEARCH_DEPTH = 4;

// A copy of `source` at `target` (which must not exist): folders, files with their permission
// bits and modification times, and links as links.
void copy_tree(const fs::path& source, const fs::path& target) {
    const fs::file_status status = fs::symlink_status(source);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(source, target);
        return;
    }
    if (fs::is_directory(status)) {
        fs::create_directory(target);
        for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
            copy_tree(entry.path(), target / entry.path().filename());
        }
    } else {
        fs::copy_file(source, target);
    }
    fs::permissions(target, status.permissions(), fs::perm_options::replace);
    fs::last_write_time(target, fs::last_write_time(source));
}

// Puts `source` at `target`: a rename, or across volumes a copy and the removal of the source.
// A failed copy may leave part of `target` behind.
void move_folder(const fs::path& source, const fs::path& target, const Host& host) {
    try {
        host.rename_path(source, target);
        return;
    } catch (const fs::filesystem_error& failure) {
        if (failure.code() != std::errc::cross_device_link) {
            throw Error("Could not move the new version to " + target.string() + ": " +
                        failure.code().message());
        }
    }
    try {
        copy_tree(source, target);
        fs::remove_all(source);
    } catch (const fs::filesystem_error& failure) {
        throw Error("Could not move the new version to " + target.string() + ": " +
                    failure.code().message());
    }
}

// A free name beside the installed bundle to keep it under while the new one moves in: hidden,
// and on the same volume, so that putting it aside and back are plain renames.
fs::path aside_path(const fs::path& installed) {
    std::string base = ".";
    base += installed.filename().string();
    base += ".previous";
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const fs::path candidate =
            installed.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            return candidate;
        }
    }
    throw Error("Could not install the update: no free name beside " + installed.string() +
                " to keep the installed version under.");
}

// After `failure`: takes away whatever part of the new bundle reached `installed` and renames
// the previous one back. Always throws: Error when the previous version is back in place,
// PreviousVersionNotRestored when it is not.
[[noreturn]] void put_back(const fs::path& aside, const fs::path& installed,
                           const std::string& failure, const Host& host) {
    std::error_code error;
    fs::remove_all(installed, error);
    if (!error) {
        try {
            host.rename_path(aside, installed);
        } catch (const fs::filesystem_error& rename_failure) {
            error = rename_failure.code();
        }
    }
    const std::string sentence = failure.ends_with('.') ? failure : failure + ".";
    if (!error) {
        throw Error(sentence + " The previous version was put back in place.");
    }
    throw PreviousVersionNotRestored(sentence + " The previous version could not be put back (" +
                                     error.message() + "); it is at " + aside.string() + ".");
}

} // namespace

std::optional<fs::path> _macos_app_bundle_path(const Host& host) {
    if (host.system_name() != "Darwin" || !current_run_mode(host).packaged) {
        return std::nullopt;
    }
    // Absolute and normalised, but links are left as they are.
    fs::path folder = fs::absolute(host.executable_path()).lexically_normal();
    for (int step = 0; step < BUNDLE_SEARCH_DEPTH; ++step) {
        folder = folder.parent_path();
        if (folder.string().ends_with(".app")) {
            return folder;
        }
    }
    return std::nullopt;
}

bool can_self_update(const Host& host, std::string_view publisher) {
    const std::string system = host.system_name();
    if (system == "Windows") {
        return !publisher.empty();
    }
    if (system == "Darwin") {
        return _macos_app_bundle_path(host).has_value();
    }
    return false;
}

void _install_macos_update(const fs::path& archive, const fs::path& tmp_dir, const Host& host,
                           const std::function<void()>& release_single_instance) {
    const std::optional<fs::path> installed = _macos_app_bundle_path(host);
    if (!installed) {
        throw Error(NOT_IN_APP_BUNDLE);
    }

    const fs::path extracted = tmp_dir / "extracted";
    _unzip_preserving_permissions(archive, extracted);
    const fs::path new_bundle = extracted / MACOS_BUNDLE_NAME;
    if (!fs::is_directory(fs::symlink_status(new_bundle))) {
        throw Error(ARCHIVE_WITHOUT_BUNDLE);
    }

    // Quarantine and other attributes come from the download, not from the publisher; its
    // outcome does not matter, as long as it could run.
    host.run_command({"xattr", "-cr", new_bundle.string()});
    verify_macos_bundle(new_bundle, *installed, host);
    // A genuine bundle of an older release passes the checks above too.
    require_newer_than_running(_bundle_short_version(new_bundle),
                               "The downloaded version was not installed",
                               "its Info.plist names no version (CFBundleShortVersionString).");

    // The installed bundle goes aside, the new one takes its place, and only once the new one
    // has been started is the old one removed. Any failure on the way puts the old one back.
    const fs::path aside = aside_path(*installed);
    try {
        host.rename_path(*installed, aside);
    } catch (const fs::filesystem_error& failure) {
        throw Error("Could not move the installed version aside: " + failure.code().message());
    }
    try {
        move_folder(new_bundle, *installed, host);
        // The new copy would find this one's guard held, take it for a running copy and end.
        if (release_single_instance) {
            release_single_instance();
        }
        // `open` ends once the system has launched the bundle, or failed to.
        const int status = host.run_command({OPEN_COMMAND, installed->string()});
        if (status != 0) {
            throw Error("The new version could not be started: open ended with status " +
                        std::to_string(status) + ".");
        }
    } catch (const std::exception& failure) {
        put_back(aside, *installed, failure.what(), host);
    }
    // The new version runs; a previous one that cannot be removed only takes up room. Links
    // inside it are removed, not followed.
    std::error_code ignored;
    fs::remove_all(aside, ignored);
}

void apply_update(const fs::path& downloaded_path, const fs::path& tmp_dir, const Host& host,
                  const std::function<void()>& release_single_instance) {
    const std::string system = host.system_name();
    if (system == "Windows") {
        _install_windows_update(downloaded_path, host, release_single_instance);
        return;
    }
    if (system == "Darwin") {
        _install_macos_update(downloaded_path, tmp_dir, host, release_single_instance);
        return;
    }
    throw Error(SELF_UPDATE_UNSUPPORTED);
}

} // namespace restarter_core
