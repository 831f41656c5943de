// The real installer (packaging/windows/BrenvikRestarter.nsi), made with makensis around a
// stand-in program with the real name (stand_in_program.cpp) and signed under the update tests'
// authority, installed, reinstalled and uninstalled for real in the current user's profile.
// The stand-in reports its starts and close requests as notes in a folder of the test's; its
// window is a real one, on the wine lane's X server.
#include "eventually.hpp"
#include "http.hpp"
#include "temp_dir.hpp"
#include "update/authenticity.hpp"
#include "update/update.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using restarter_test::eventually;
using restarter_test::read_file;
using restarter_test::TempDir;
using restarter_test::write_file;

namespace {

constexpr const char* TEST_PUBLISHER = "CN=Brenvik Test Publisher, O=Brenvik Test, C=NO";
constexpr const char* CURRENT_VERSION = RESTARTER_PROJECT_VERSION;
constexpr const char* NEXT_VERSION = RESTARTER_NEXT_VERSION;
constexpr const wchar_t* UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrenvikRestarter";
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* RUN_VALUE = L"BrenvikRestarter";
// Bounds for a broken installer, not claims about speed. A copy that ignores the close request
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

fs::path settings_dir() {
    return environment_path(L"USERPROFILE") / ".brenvik-restarter";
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

// One run of the stand-in, as its "started" note names it.
struct Start {
    DWORD pid;
    unsigned long long created; // the process's creation time, as a FILETIME
    std::string executable;

    std::string id() const { return std::to_string(pid) + "-" + std::to_string(created); }
};

// Whether the run has ended. A process that now has its id but a different creation time is
// a later one, so the run noted has ended.
bool process_ended(const Start& run) {
    const HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, run.pid);
    if (process == nullptr) {
        return true;
    }
    FILETIME created{};
    FILETIME unused{};
    const bool same_run = GetProcessTimes(process, &created, &unused, &unused, &unused) &&
                          ((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                           created.dwLowDateTime) == run.created;
    const bool ended = !same_run || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The stand-in's notes: a fresh folder, named to every program started from now on.
class StandInNotes {
public:
    StandInNotes() { SetEnvironmentVariableW(L"RESTARTER_STAND_IN_NOTES", folder_.path().c_str()); }
    ~StandInNotes() { SetEnvironmentVariableW(L"RESTARTER_STAND_IN_NOTES", nullptr); }
    StandInNotes(const StandInNotes&) = delete;
    StandInNotes& operator=(const StandInNotes&) = delete;

    std::vector<Start> starts() const {
        std::vector<Start> found;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("started-", 0) == 0 && entry.path().extension() == ".txt") {
                // started-PID-TIME.txt
                const std::string id = entry.path().stem().string().substr(8);
                const std::size_t dash = id.find('-');
                found.push_back({static_cast<DWORD>(std::stoul(id.substr(0, dash))),
                                 std::stoull(id.substr(dash + 1)), read_file(entry.path())});
            }
        }
        return found;
    }

    // The starts once there are `count` of them; fewer when the limit passed first.
    std::vector<Start> wait_for_starts(std::size_t count) const {
        eventually([&] { return starts().size() >= count; }, EFFECT_LIMIT);
        return starts();
    }

    bool closed(const Start& run) const {
        return fs::exists(folder_ / ("closed-" + run.id() + ".txt"));
    }
    // Whether the run found the one-copy guard free at its start.
    bool guarded(const Start& run) const {
        return fs::exists(folder_ / ("guarded-" + run.id() + ".txt"));
    }
    // Whether the run ended on its own (only a run that lingers without a window notes it).
    bool ended(const Start& run) const {
        return fs::exists(folder_ / ("ended-" + run.id() + ".txt"));
    }

    // Copies started while this is on show no window and end on their own after `ms`.
    void linger_windowless(std::optional<int> ms) const {
        if (ms) {
            write_file(folder_ / "linger-windowless", std::to_string(*ms));
        } else {
            fs::remove(folder_ / "linger-windowless");
        }
    }

    // Copies started while this is on leave their window's close request unanswered.
    void ignore_close_requests(bool on) const {
        if (on) {
            write_file(folder_ / "ignore-close", "");
        } else {
            fs::remove(folder_ / "ignore-close");
        }
    }

private:
    TempDir folder_;
};

// The start among `starts` that runs the installed program and is not among `known`.
std::optional<Start> installed_start(const std::vector<Start>& starts,
                                     const std::vector<Start>& known = {}) {
    for (const auto& start : starts) {
        const bool seen = std::any_of(known.begin(), known.end(),
                                      [&](const auto& other) { return other.id() == start.id(); });
        if (!seen &&
            same_path_text(fs::u8path(start.executable).wstring(), installed_program().wstring())) {
            return start;
        }
    }
    return std::nullopt;
}

class WindowsInstaller : public testing::Test {
protected:
    void SetUp() override {
        remove_installation();
        ASSERT_FALSE(fs::exists(install_dir())) << "an earlier installation is in the way";
        ASSERT_TRUE(fs::is_regular_file(installer(CURRENT_VERSION)));
        ASSERT_TRUE(fs::is_regular_file(installer(NEXT_VERSION)));
    }
    void TearDown() override { remove_installation(); }

    // Whatever a test left: the uninstaller run in place (so that it is waited for), then any rest.
    static void remove_installation() {
        const fs::path uninstaller = install_dir() / "Uninstall.exe";
        if (fs::exists(uninstaller)) {
            run_and_wait(uninstaller, L"/S _?=" + install_dir().wstring());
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

    // After an update step: the next version is installed and started (a start not among
    // `known`), and the copy that ran before was asked to close and has ended.
    void expect_the_next_version_took_over(const Start& old, const std::vector<Start>& known) {
        EXPECT_TRUE(eventually(
            [] {
                return registry_text(UNINSTALL_KEY, L"DisplayVersion") ==
                       fs::u8path(NEXT_VERSION).wstring();
            },
            EFFECT_LIMIT))
            << "the new version was not installed";
        EXPECT_TRUE(installed_start(notes.wait_for_starts(known.size() + 1), known).has_value())
            << "the new version was not started";
        EXPECT_TRUE(notes.closed(old));
        EXPECT_TRUE(process_ended(old));
    }

    StandInNotes notes;
};

TEST_F(WindowsInstaller, ASilentInstallPutsEverythingInPlaceAndStartsTheProgram) {
    install(CURRENT_VERSION);

    for (const char* file : {"BrenvikRestarter.exe", "Uninstall.exe", "resources/icon.png",
                             "resources/browser-extension/manifest.json",
                             "resources/browser-extension/manifest.firefox.json",
                             "resources/browser-extension/background.js"}) {
        EXPECT_TRUE(fs::is_regular_file(install_dir() / file)) << file;
    }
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

    EXPECT_TRUE(installed_start(notes.wait_for_starts(1)).has_value())
        << "the installed program was not started";
}

// The second silent install is what the self-update runs while the old version is still up.
// A copy that answers the close request closes; one that does not is ended after the
// installer's bound. Either way the new version is installed and started.
TEST_F(WindowsInstaller, ASilentInstallOverARunningCopyReplacesItAndStartsTheNewVersion) {
    for (const bool answers_close : {true, false}) {
        SCOPED_TRACE(answers_close ? "the copy answers the close request"
                                   : "the copy ignores the close request");
        remove_installation();
        const auto before = notes.starts();
        notes.ignore_close_requests(!answers_close);
        install(CURRENT_VERSION);
        const auto old = installed_start(notes.wait_for_starts(before.size() + 1), before);
        ASSERT_TRUE(old.has_value()) << "the first installation did not start the program";
        notes.ignore_close_requests(false);
        const auto known = notes.starts();

        install(NEXT_VERSION);

        EXPECT_TRUE(process_ended(*old)) << "the old copy still runs";
        EXPECT_EQ(notes.closed(*old), answers_close);
        EXPECT_TRUE(installed_start(notes.wait_for_starts(known.size() + 1), known).has_value())
            << "the new version was not started";
        EXPECT_EQ(registry_text(UNINSTALL_KEY, L"DisplayVersion"),
                  fs::u8path(NEXT_VERSION).wstring());
        EXPECT_TRUE(fs::is_regular_file(installed_program()));
    }
}

// The self-update's copy has closed its window and is on its way out when the installer looks
// for it, and it holds its one-copy guard until its process has ended. The installer waits for
// every process of the installed program, window or not, before it replaces the program and
// starts the new version; the new copy then finds the guard free and is the one copy.
TEST_F(WindowsInstaller, ASilentInstallWaitsForACopyWithoutAWindowSoTheNewCopyTakesTheGuard) {
    notes.linger_windowless(8000);
    install(CURRENT_VERSION);
    const auto old = installed_start(notes.wait_for_starts(1));
    ASSERT_TRUE(old.has_value()) << "the first installation did not start the program";
    ASSERT_TRUE(notes.guarded(*old));
    notes.linger_windowless(std::nullopt);
    const auto known = notes.starts();

    install(NEXT_VERSION);

    EXPECT_TRUE(notes.ended(*old)) << "the installer went on before the old copy had ended";
    EXPECT_TRUE(process_ended(*old));
    const auto fresh = installed_start(notes.wait_for_starts(known.size() + 1), known);
    ASSERT_TRUE(fresh.has_value()) << "the new version was not started";
    EXPECT_TRUE(notes.guarded(*fresh)) << "the new copy started while the old one held the guard";
    EXPECT_EQ(registry_text(UNINSTALL_KEY, L"DisplayVersion"), fs::u8path(NEXT_VERSION).wstring());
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
        const auto before = notes.starts();
        install(CURRENT_VERSION);
        const auto running = installed_start(notes.wait_for_starts(before.size() + 1), before);
        ASSERT_TRUE(running.has_value());
        // What the program itself writes: its settings, and its login entry when the box is ticked.
        write_file(settings_dir() / "config.json", "{\"username\": \"alice\"}\n");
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

        EXPECT_TRUE(notes.closed(*running)) << "the running copy was not asked to close";
        EXPECT_TRUE(process_ended(*running));
        EXPECT_FALSE(fs::exists(start_menu_link()));
        EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY));
        EXPECT_FALSE(registry_text(RUN_KEY, RUN_VALUE).has_value());
        EXPECT_EQ(fs::exists(settings_dir() / "config.json"), c.settings_kept);
        std::error_code ignored;
        fs::remove_all(settings_dir(), ignored);
    }
}

// The product's own installation step: the signature check, then the installer started with
// "/S" and left to itself. It replaces the running version and starts the new one.
TEST_F(WindowsInstaller, TheUpdateInstallationStepRunsTheRealInstallerEndToEnd) {
    ASSERT_EQ(restarter_core::update_publisher(), TEST_PUBLISHER)
        << "configure with -DRESTARTER_UPDATE_PUBLISHER=\"" << TEST_PUBLISHER << "\"";
    install(CURRENT_VERSION);
    const auto old = installed_start(notes.wait_for_starts(1));
    ASSERT_TRUE(old.has_value());
    const auto known = notes.starts();
    const TempDir download;
    const fs::path downloaded = download / "BrenvikRestarterSetup.exe";
    fs::copy_file(installer(NEXT_VERSION), downloaded);

    restarter_core::_install_windows_update(downloaded);

    expect_the_next_version_took_over(*old, known);
}

// The version the update step reads is the one the installer script writes: the real
// installer of the running version is refused, and nothing is installed.
TEST_F(WindowsInstaller, TheUpdateInstallationStepRefusesTheRealInstallerOfTheRunningVersion) {
    const TempDir download;
    const fs::path downloaded = download / "BrenvikRestarterSetup.exe";
    fs::copy_file(installer(CURRENT_VERSION), downloaded);

    std::string error = "(no error)";
    try {
        restarter_core::_install_windows_update(downloaded);
    } catch (const restarter_core::Error& failure) {
        error = failure.what();
    }

    EXPECT_EQ(error, std::string("The downloaded installer was not started: it is version ") +
                         CURRENT_VERSION + ", which is not newer than the running version " +
                         restarter_core::APP_VERSION + ".");
    EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY));
    EXPECT_FALSE(fs::exists(install_dir()));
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
        const auto before = notes.starts();
        install(CURRENT_VERSION);
        const auto old = installed_start(notes.wait_for_starts(before.size() + 1), before);
        ASSERT_TRUE(old.has_value());
        const auto known = notes.starts();

        const auto manifest = restarter_core::check_for_update(base);
        ASSERT_TRUE(manifest.has_value()) << "no later version found at " << base;
        const TempDir download;
        const fs::path downloaded =
            restarter_core::download_update(*manifest, download.path(), base);
        EXPECT_EQ(fs::file_size(downloaded), fs::file_size(installer(NEXT_VERSION)));
        restarter_core::_install_windows_update(downloaded);

        expect_the_next_version_took_over(*old, known);
    }
}

} // namespace
