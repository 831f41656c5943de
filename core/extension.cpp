#include "extension.hpp"

#include "platform/file_times.hpp"
#include "run_mode.hpp"

#include <algorithm>
#include <system_error>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// The application home folder in the user's home; the settings file lives there too.
constexpr const char* APPLICATION_HOME_FOLDER_NAME = ".brenvik-restarter";
constexpr const char* EXTENSION_INSTALL_FOLDER_NAME = "extension";

// Copies the folder `from` to `to`, which must not exist yet. Links are followed, so a link in
// the source arrives as the file or folder it points to. Files keep their permission bits and
// modification time; folders keep their modification time but get the default permissions, so
// that the copy can always be removed again by the next installation.
void copy_tree(const fs::path& from, const fs::path& to) {
    if (!fs::create_directory(to)) {
        throw fs::filesystem_error("cannot copy the extension folder", from, to,
                                   std::make_error_code(std::errc::file_exists));
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (fs::is_directory(fs::status(entry.path()))) {
            copy_tree(entry.path(), target);
        } else {
            // Follows a link in the source and copies the permission bits with the contents.
            fs::copy_file(entry.path(), target, fs::copy_options::none);
            copy_modification_time(entry.path(), target);
        }
    }
    copy_modification_time(from, to);
}

// Removes `target` with everything in it when it is a folder; a link to a folder goes as the
// link alone. A plain file of that name stays, and the copy onto it fails.
void remove_folder(const fs::path& target) {
    if (fs::is_directory(target)) {
        fs::remove_all(target); // never follows links
    }
}

} // namespace

bool is_extension_supported_browser(std::string_view browser_choice) {
    return std::find(EXTENSION_SUPPORTED_BROWSERS.begin(), EXTENSION_SUPPORTED_BROWSERS.end(),
                     browser_choice) != EXTENSION_SUPPORTED_BROWSERS.end();
}

fs::path _script_dir(const Host& host) {
    return current_run_mode(host).resource_dir;
}

fs::path EXTENSION_INSTALL_DIR(const Host& host) {
    return host.home_dir() / APPLICATION_HOME_FOLDER_NAME / EXTENSION_INSTALL_FOLDER_NAME;
}

std::optional<fs::path> bundled_extension_source_dir(const Host& host) {
    const fs::path source = _script_dir(host) / EXTENSION_SOURCE_FOLDER_NAME;
    if (!host.is_directory(source)) {
        return std::nullopt;
    }
    return source;
}

std::optional<ExtensionInstallPaths> install_extension_files(const Host& host) {
    const auto source = bundled_extension_source_dir(host);
    if (!source) {
        return std::nullopt;
    }
    const fs::path install_dir = fs::absolute(EXTENSION_INSTALL_DIR(host));
    const fs::path chrome = install_dir / EXTENSION_CHROME_KEY;
    const fs::path firefox = install_dir / EXTENSION_FIREFOX_KEY;

    remove_folder(chrome);
    remove_folder(firefox);

    fs::create_directories(install_dir);
    copy_tree(*source, chrome);
    copy_tree(*source, firefox);

    if (fs::is_regular_file(firefox / EXTENSION_FIREFOX_MANIFEST)) {
        // Each rename replaces a file that already has the new name, in one step.
        fs::rename(firefox / EXTENSION_MANIFEST, firefox / EXTENSION_CHROME_MANIFEST);
        fs::rename(firefox / EXTENSION_FIREFOX_MANIFEST, firefox / EXTENSION_MANIFEST);
    }
    return ExtensionInstallPaths{{EXTENSION_CHROME_KEY, chrome}, {EXTENSION_FIREFOX_KEY, firefox}};
}

std::optional<fs::path>
extension_dir_for_browser(const std::optional<ExtensionInstallPaths>& install_paths,
                          std::string_view browser_choice) {
    if (!install_paths || install_paths->empty() ||
        !is_extension_supported_browser(browser_choice)) {
        return std::nullopt;
    }
    const char* key = browser_choice == "Firefox" ? EXTENSION_FIREFOX_KEY : EXTENSION_CHROME_KEY;
    const auto found = install_paths->find(key);
    if (found == install_paths->end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> extensions_page_url(std::string_view browser_choice) {
    for (const auto& [label, url] : _EXTENSIONS_PAGE_URLS) {
        if (label == browser_choice) {
            return std::string(url);
        }
    }
    return std::nullopt;
}

} // namespace restarter_core
