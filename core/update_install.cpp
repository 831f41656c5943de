// Installing a downloaded update: finding the installed bundle, and replacing it on macOS.
#include "authenticity.hpp"
#include "run_mode.hpp"
#include "unzip.hpp"
#include "update.hpp"

#include <cerrno>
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
void move_folder(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::rename(source, target, error);
    if (!error) {
        return;
    }
    if (error != std::errc::cross_device_link) {
        throw Error("Could not move the new version to " + target.string() + ": " +
                    error.message());
    }
    try {
        copy_tree(source, target);
        fs::remove_all(source);
    } catch (const fs::filesystem_error& failure) {
        throw Error("Could not move the new version to " + target.string() + ": " +
                    failure.code().message());
    }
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

void _install_macos_update(const fs::path& archive, const fs::path& tmp_dir, const Host& host) {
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

    // From here on the installed bundle changes. Links inside it are removed, not followed.
    std::error_code error;
    fs::remove_all(*installed, error);
    if (error) {
        throw Error("Could not remove the installed version at " + installed->string() + ": " +
                    error.message());
    }
    move_folder(new_bundle, *installed);
    host.start_program(OPEN_COMMAND, {installed->string()});
}

void apply_update(const fs::path& downloaded_path, const fs::path& tmp_dir, const Host& host) {
    const std::string system = host.system_name();
    if (system == "Windows") {
        _install_windows_update(downloaded_path, host);
        return;
    }
    if (system == "Darwin") {
        _install_macos_update(downloaded_path, tmp_dir, host);
        return;
    }
    throw Error(SELF_UPDATE_UNSUPPORTED);
}

} // namespace restarter_core
