// The real installer (packaging/windows/BrenvikRestarter.nsi) around this build's real program,
// made as a release makes it (restarter_add_windows_installer) and signed under the update
// tests' authority: installed, reinstalled over a running copy and uninstalled for real in the
// current user's profile. The installed BrenvikRestarter.exe runs with its real window on the
// wine lane's X server, against a dev service that publishes no version (host_services.sh,
// "quiet"), so that it offers no update of its own.
#include "eventually.hpp"
#include "http.hpp"
#include "one_copy_holder_process.hpp"
#include "platform/host.hpp"
#include "temp_dir.hpp"
#include "update/authenticity.hpp"
#include "update/update.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using restarter_test::eventually;
using restarter_test::Holder;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;

namespace {

constexpr const char* TEST_PUBLISHER = "CN=Brenvik Test Publisher, O=Brenvik Test, C=NO";
constexpr const char* CURRENT_VERSION = RESTARTER_PROJECT_VERSION;
constexpr const char* NEXT_VERSION = RESTARTER_NEXT_VERSION;
constexpr const char* OLDER_VERSION = RESTARTER_OLDER_VERSION;
constexpr const wchar_t* WINDOW_TITLE = L"Brenvik Restarter";
constexpr const wchar_t* UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenvikRestarter";
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* RUN_VALUE = L"BrenvikRestarter";
// The installer's status for a copy it had to end (TerminateProcess in BrenvikRestarter.nsi);
// the program itself ends with 0 when its window is closed.
constexpr DWORD ENDED_BY_THE_INSTALLER = 1;
// Bounds for a broken installer, not claims about speed. A copy that does not end when asked
// costs the installer's own 15 seconds before it is ended.
constexpr auto PROCESS_LIMIT = std::chrono::seconds(90);
constexpr auto EFFECT_LIMIT = std::chrono::seconds(90);

fs::path own_folder() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return fs::path(buffer).parent_path();
}

fs::path installer(const char* version) {
    return own_folder() / "installer" / version / "BrenvikRestarterSetup.exe";
}

// What make_installer.cmake packed into that installer: the build's installation, stripped.
fs::path packed_files(const char* version) {
    return own_folder() / "installer" / version / "work" / "stage" / "bin";
}

fs::path environment_path(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

fs::path install_dir() {
    return environment_path(L"LOCALAPPDATA") / "Programs" / "Brenvik Restarter";
}

fs::path installed_program() {
    return install_dir() / "BrenvikRestarter.exe";
}

// The program's home folder, which also keys its one-copy guard.
fs::path settings_dir() {
    return restarter_core::real_host().home_dir() / ".brenvik-restarter";
}

fs::path start_menu_link() {
    PWSTR folder = nullptr;
    fs::path programs;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &folder))) {
        programs = folder;
    }
    CoTaskMemFree(folder);
    return programs / "Brenvik Restarter.lnk";
}

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// Windows paths name the same file whatever their letter case.
bool same_path_text(const std::wstring& a, const std::wstring& b) {
    return lower(a) == lower(b);
}

std::optional<std::wstring> registry_text(const wchar_t* key, const wchar_t* value) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

bool registry_key_exists(const wchar_t* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

bool installed_version_is(const char* version) {
    return registry_text(UNINSTALL_KEY, L"DisplayVersion") == fs::u8path(version).wstring();
}

// Where a shell link points, through the shell's own reader.
std::wstring link_target(const fs::path& link) {
    std::wstring target(MAX_PATH, L'\0');
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return L"";
    }
    IShellLinkW* shell_link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shell_link))) &&
        SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shell_link->GetPath(target.data(), MAX_PATH, nullptr, 0))) {
        target.resize(wcsnlen(target.c_str(), target.size()));
    } else {
        target.clear();
    }
    if (file != nullptr) {
        file->Release();
    }
    if (shell_link != nullptr) {
        shell_link->Release();
    }
    CoUninitialize();
    return target;
}

// Runs `program` with `arguments` and waits for it to end; its exit status, or nothing when it
// could not be started or did not end within PROCESS_LIMIT (it is then ended).
std::optional<DWORD> run_and_wait(const fs::path& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "could not start " << program << " (" << GetLastError() << ")";
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(PROCESS_LIMIT).count();
    std::optional<DWORD> status;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = code;
    } else {
        ADD_FAILURE() << program << " did not end within " << limit << " ms; ending it";
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    return status;
}

// The shown top-level windows of process `pid` titled like the program's: its main window, and
// a message box the program has open (their title is the program's name too).
std::vector<HWND> program_windows(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t title[64] = {};
            GetWindowTextW(window, title, 64);
            if (owner == search.pid && IsWindowVisible(window) &&
                std::wstring_view(title) == WINDOW_TITLE) {
                search.found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// One process that runs the installed program. Its handle is held, so that its process id stays
// its own for as long as the test looks at it, after its end too.
class Copy {
public:
    Copy(DWORD pid, HANDLE process) : pid_(pid), process_(process) {}
    ~Copy() { CloseHandle(process_); }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    DWORD pid() const { return pid_; }
    bool ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
    // Its exit status, once it has ended.
    std::optional<DWORD> exit_status() const {
        DWORD code = 0;
        if (!ended() || !GetExitCodeProcess(process_, &code)) {
            return std::nullopt;
        }
        return code;
    }
    // The real program shows its window only once it holds the one-copy guard: a copy that
    // finds the guard taken hands over to the copy that holds it and ends without one.
    bool shows_its_window() const { return !ended() && !program_windows(pid_).empty(); }
    bool ends_within(std::chrono::milliseconds limit) const {
        return eventually([this] { return ended(); }, limit);
    }

private:
    DWORD pid_;
    HANDLE process_;
};

// The copies of the installed program as they start: each process that runs it is handed out
// once, in the order they are found.
class Copies {
public:
    // The next copy not handed out yet, once it shows its window; nothing when none did
    // within EFFECT_LIMIT.
    std::shared_ptr<Copy> next_with_window() {
        std::shared_ptr<Copy> found;
        eventually(
            [&] {
                look();
                for (const auto& copy : seen_) {
                    if (handed_out_.count(copy->pid()) == 0 && copy->shows_its_window()) {
                        found = copy;
                        return true;
                    }
                }
                return false;
            },
            EFFECT_LIMIT);
        if (found) {
            handed_out_.insert(found->pid());
        }
        return found;
    }
    // Every copy seen so far, handed out or not, that still runs.
    std::vector<std::shared_ptr<Copy>> running() {
        look();
        std::vector<std::shared_ptr<Copy>> result;
        for (const auto& copy : seen_) {
            if (!copy->ended()) {
                result.push_back(copy);
            }
        }
        return result;
    }

private:
    // Adds each process that now runs the installed program. A process id held by a copy seen
    // earlier is still that copy: its handle keeps the id from being reused.
    void look() {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return;
        }
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            const DWORD pid = entry.th32ProcessID;
            if (std::any_of(seen_.begin(), seen_.end(),
                            [pid](const auto& copy) { return copy->pid() == pid; })) {
                continue;
            }
            const HANDLE process =
                OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            if (process == nullptr) {
                continue;
            }
            std::wstring image(32768, L'\0');
            auto size = static_cast<DWORD>(image.size());
            if (QueryFullProcessImageNameW(process, 0, image.data(), &size) &&
                same_path_text(image.substr(0, size), installed_program().wstring())) {
                seen_.push_back(std::make_shared<Copy>(pid, process));
            } else {
                CloseHandle(process);
            }
        }
        CloseHandle(snapshot);
    }

    std::vector<std::shared_ptr<Copy>> seen_;
    std::set<DWORD> handed_out_;
};

// The files below `root`, as paths relative to it.
std::set<fs::path> files_below(const fs::path& root) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), root));
        }
    }
    return files;
}

class WindowsInstaller : public testing::Test {
protected:
    void SetUp() override {
        remove_installation();
        ASSERT_FALSE(fs::exists(install_dir())) << "an earlier installation is in the way";
        for (const char* version : {CURRENT_VERSION, NEXT_VERSION}) {
            ASSERT_TRUE(fs::is_regular_file(installer(version))) << version;
        }
        write_settings(true);
    }
    void TearDown() override {
        remove_installation();
        std::error_code ignored;
        fs::remove_all(settings_dir(), ignored);
    }

    // Settings of a user who was already offered the extension setup (when not, the program
    // asks at its start), against the service that publishes no version.
    static void write_settings(bool extension_offered) {
        const std::string origin =
            read_file(fs::path(RESTARTER_HOST_SERVICES_DIR) / "quiet.origin");
        write_file(settings_dir() / "config.json",
                   "{\"username\": \"ann\", \"base_url\": \"" + origin +
                       "\", \"extension_prompted\": " + (extension_offered ? "true" : "false") +
                       "}");
    }

    // Whatever a test left: the uninstaller run in place (so that it is waited for), then any
    // rest.
    void remove_installation() {
        const fs::path uninstaller = install_dir() / "Uninstall.exe";
        if (fs::exists(uninstaller)) {
            run_and_wait(uninstaller, L"/S _?=" + install_dir().wstring());
        }
        for (const auto& copy : copies.running()) {
            ADD_FAILURE() << "copy " << copy->pid() << " of the program still runs";
        }
        std::error_code ignored;
        fs::remove_all(install_dir(), ignored);
        fs::remove(start_menu_link(), ignored);
        RegDeleteTreeW(HKEY_CURRENT_USER, UNINSTALL_KEY);
    }

    void install(const char* version) {
        const auto status = run_and_wait(installer(version), L"/S");
        ASSERT_EQ(status, std::optional<DWORD>(0)) << "installing " << version;
    }

    // Installs `version` silently; the copy the installer started.
    std::shared_ptr<Copy> install_and_find_the_started_copy(const char* version) {
        install(version);
        auto copy = copies.next_with_window();
        EXPECT_TRUE(copy) << "installing " << version << " did not start the program";
        return copy;
    }

    // After an update step: the next version is installed and started, and the copy that ran
    // before has ended with `old_status`.
    void expect_the_next_version_took_over(const Copy& old, DWORD old_status) {
        EXPECT_TRUE(eventually([] { return installed_version_is(NEXT_VERSION); }, EFFECT_LIMIT))
            << "the new version was not installed";
        EXPECT_TRUE(copies.next_with_window()) << "the new version was not started";
        EXPECT_TRUE(old.ends_within(EFFECT_LIMIT)) << "the old copy still runs";
        EXPECT_EQ(old.exit_status(), std::optional<DWORD>(old_status));
    }

    Copies copies;
};

TEST_F(WindowsInstaller, ASilentInstallPutsTheProgramInPlaceWithWhatItNeedsAndStartsIt) {
    const auto copy = install_and_find_the_started_copy(CURRENT_VERSION);

    // Every file the build installs, stripped, as the installer packed it: the program, Qt's
    // DLLs, the platform plugin, MinGW's runtime and resources\.
    const std::set<fs::path> packed = files_below(packed_files(CURRENT_VERSION));
    for (const char* file :
         {"BrenvikRestarter.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
          "platforms/qwindows.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
          "resources/icon.png", "resources/browser-extension/manifest.json"}) {
        EXPECT_EQ(packed.count(fs::path(file).make_preferred()), 1u) << file << " was not packed";
    }
    std::set<fs::path> expected = packed;
    expected.insert("Uninstall.exe");
    expected.insert("installed-files.txt");
    EXPECT_EQ(files_below(install_dir()), expected);
    for (const fs::path& file : packed) {
        EXPECT_TRUE(read_file(install_dir() / file) ==
                    read_file(packed_files(CURRENT_VERSION) / file))
            << file << " was installed with other bytes than the installer packed";
    }
    EXPECT_EQ(restarter_core::windows_product_version(installed_program()),
              std::optional<std::string>(CURRENT_VERSION));
    EXPECT_GT(ExtractIconExW(installed_program().c_str(), -1, nullptr, nullptr, 0), 0u)
        << "the program carries no icon for its Start-menu entry";
    EXPECT_TRUE(same_path_text(link_target(start_menu_link()), installed_program().wstring()))
        << "the Start-menu shortcut points at '" << fs::path(link_target(start_menu_link())) << "'";

    const std::wstring dir = install_dir().wstring();
    const struct {
        const wchar_t* value;
        std::wstring expected;
    } entries[] = {
        {L"DisplayName", L"Brenvik Restarter"},
        {L"DisplayVersion", fs::u8path(CURRENT_VERSION).wstring()},
        {L"Publisher", L"Brenvik AS"},
        {L"InstallLocation", dir},
        {L"DisplayIcon", dir + L"\\BrenvikRestarter.exe"},
        {L"UninstallString", L"\"" + dir + L"\\Uninstall.exe\""},
        {L"QuietUninstallString", L"\"" + dir + L"\\Uninstall.exe\" /S"},
    };
    for (const auto& entry : entries) {
        const auto value = registry_text(UNINSTALL_KEY, entry.value);
        ASSERT_TRUE(value.has_value()) << fs::path(entry.value) << " is missing";
        EXPECT_TRUE(same_path_text(*value, entry.expected))
            << fs::path(entry.value) << " is " << fs::path(*value);
    }
}

// The second silent install is what the self-update runs while the old version is still up.
// A copy that answers the close request closes; one that does not end is ended after the
// installer's bound: here the program with a question open, which keeps its main window from
// closing. Either way the new version is installed and started.
TEST_F(WindowsInstaller, ASilentInstallOverARunningCopyReplacesItAndStartsTheNewVersion) {
    const struct {
        const char* copy;
        bool question_open;
        DWORD old_status;
    } cases[] = {
        {"an idle copy, which closes", false, 0},
        {"a copy with a question open, which does not close", true, ENDED_BY_THE_INSTALLER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copy);
        remove_installation();
        // Not yet offered the extension setup, the program asks at its start.
        write_settings(!c.question_open);
        const auto old = install_and_find_the_started_copy(CURRENT_VERSION);
        ASSERT_TRUE(old);
        if (c.question_open) {
            ASSERT_TRUE(
                eventually([&] { return program_windows(old->pid()).size() >= 2; }, EFFECT_LIMIT))
                << "the extension setup's question did not open";
        }

        install(NEXT_VERSION);

        expect_the_next_version_took_over(*old, c.old_status);
        EXPECT_TRUE(fs::is_regular_file(installed_program()));
    }
}

// A copy that has closed its window is not gone yet: the self-update's copy closes itself once
// it has started the installer. The installer waits for every process of the installed program,
// window or not, and ends one that stays, before it replaces the program and starts the new
// version; the new copy then finds the one-copy guard free and is the one copy. The copy without
// a window here is one_copy_holder.exe in the place of the installed program, holding the real
// guard until it is ended: the real program cannot be held in that state.
TEST_F(WindowsInstaller, ASilentInstallWaitsForACopyWithoutAWindowSoTheNewCopyTakesTheGuard) {
    const auto started = install_and_find_the_started_copy(CURRENT_VERSION);
    ASSERT_TRUE(started);
    PostMessageW(program_windows(started->pid()).front(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(started->ends_within(EFFECT_LIMIT));
    fs::copy_file(RESTARTER_ONE_COPY_HOLDER, installed_program(),
                  fs::copy_options::overwrite_existing);
    Holder closing(installed_program(), L"claim", settings_dir());
    ASSERT_EQ(closing.line(), "first");
    ASSERT_TRUE(program_windows(closing.pid()).empty());

    install(NEXT_VERSION);

    const std::optional<DWORD> closing_status = closing.exit_code();
    EXPECT_EQ(closing_status, std::optional<DWORD>(ENDED_BY_THE_INSTALLER))
        << "the installer went on while the copy without a window still ran";
    if (closing_status) { // else its output has no end to read up to
        EXPECT_EQ(closing.line(), "(none)") << "a new copy asked the closing one to show itself";
    }
    EXPECT_TRUE(installed_version_is(NEXT_VERSION));
    EXPECT_TRUE(copies.next_with_window())
        << "the new version did not start, or found the one-copy guard taken";
}

// Uninstalling removes the program, its shortcut, its uninstall entry and the program's own
// login entry for this installation, after closing the running copy. The settings folder goes
// only when asked.
TEST_F(WindowsInstaller, ASilentUninstallRemovesEverythingAndKeepsTheSettingsUnlessAsked) {
    const struct {
        const wchar_t* arguments;
        bool settings_kept;
    } cases[] = {{L"/S", true}, {L"/S /REMOVESETTINGS", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.arguments).string());
        remove_installation();
        write_settings(true);
        const auto running = install_and_find_the_started_copy(CURRENT_VERSION);
        ASSERT_TRUE(running);
        // The program's own login entry, as its check box writes it.
        const std::wstring login = L"\"" + installed_program().wstring() + L"\"";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, REG_SZ, login.c_str(),
                                  static_cast<DWORD>((login.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);

        // As the system's app list runs it: the uninstaller hands over to a copy of itself in
        // the temporary folder and ends, so the work is waited for by its effect.
        EXPECT_EQ(run_and_wait(install_dir() / "Uninstall.exe", c.arguments),
                  std::optional<DWORD>(0));
        EXPECT_TRUE(eventually([] { return !fs::exists(install_dir()); }, EFFECT_LIMIT))
            << "the installation folder is still there";

        EXPECT_TRUE(running->ends_within(EFFECT_LIMIT));
        EXPECT_EQ(running->exit_status(), std::optional<DWORD>(0))
            << "the running copy was not closed as its window closes";
        EXPECT_FALSE(fs::exists(start_menu_link()));
        EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY));
        EXPECT_FALSE(registry_text(RUN_KEY, RUN_VALUE).has_value());
        EXPECT_EQ(fs::exists(settings_dir() / "config.json"), c.settings_kept);
    }
}

// The product's own installation step: the signature check, then the installer started with
// "/S" and left to itself. It replaces the running version and starts the new one.
TEST_F(WindowsInstaller, TheUpdateInstallationStepRunsTheRealInstallerEndToEnd) {
    ASSERT_EQ(restarter_core::update_publisher(), TEST_PUBLISHER)
        << "configure with -DRESTARTER_UPDATE_PUBLISHER=\"" << TEST_PUBLISHER << "\"";
    const auto old = install_and_find_the_started_copy(CURRENT_VERSION);
    ASSERT_TRUE(old);
    const TempDir download;
    const fs::path downloaded = download / "BrenvikRestarterSetup.exe";
    fs::copy_file(installer(NEXT_VERSION), downloaded);

    restarter_core::_install_windows_update(downloaded);

    expect_the_next_version_took_over(*old, 0);
}

// The version the update step reads is the one the installer script writes: the real, signed
// installers of the running version and of an earlier one are refused, and nothing is installed.
TEST_F(WindowsInstaller, TheUpdateInstallationStepRefusesTheRealInstallerOfNoNewerVersion) {
    for (const char* version : {CURRENT_VERSION, OLDER_VERSION}) {
        SCOPED_TRACE(version);
        const TempDir download;
        const fs::path downloaded = download / "BrenvikRestarterSetup.exe";
        fs::copy_file(installer(version), downloaded);

        std::string error = "(no error)";
        try {
            restarter_core::_install_windows_update(downloaded);
        } catch (const restarter_core::Error& failure) {
            error = failure.what();
        }

        EXPECT_EQ(error, std::string("The downloaded installer was not started: it is version ") +
                             version + ", which is not newer than the running version " +
                             restarter_core::APP_VERSION + ".");
        EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY));
        EXPECT_FALSE(fs::exists(install_dir()));
    }
}

// The whole update as the program runs it, against the dev service on the Linux side of the lane
// (host_services.sh): the version check, the download of the installer the manifest names, the
// signature check and the silent installer, which replaces the running version and starts the
// new one. Over http, and over https with the test authority in the current user's Root store.
TEST_F(WindowsInstaller, TheWholeUpdateFromTheServiceInstallsAndStartsTheNewVersion) {
    restarter_core::http_trust_additional_ca_for_tests(fs::path(RESTARTER_FIXTURES_DIR) /
                                                       "test-ca.pem");
    for (const char* service : {"plain", "secure"}) {
        const std::string base =
            read_file(fs::path(RESTARTER_HOST_SERVICES_DIR) / (std::string(service) + ".origin"));
        SCOPED_TRACE(base);
        remove_installation();
        const auto old = install_and_find_the_started_copy(CURRENT_VERSION);
        ASSERT_TRUE(old);

        const auto manifest = restarter_core::check_for_update(base);
        ASSERT_TRUE(manifest.has_value()) << "no later version found at " << base;
        const TempDir download;
        const fs::path downloaded =
            restarter_core::download_update(*manifest, download.path(), base);
        EXPECT_EQ(fs::file_size(downloaded), fs::file_size(installer(NEXT_VERSION)));
        restarter_core::_install_windows_update(downloaded);

        expect_the_next_version_took_over(*old, 0);
    }
}

} // namespace
