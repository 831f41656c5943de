// The real Windows host: registry, environment, files, search path and child processes. Under
// Wine these run against the registry of a throw-away prefix; every test puts back what it
// changed, since a Run value left behind would be started by the prefix's next boot.
#include "autostart.hpp"
#include "browsers.hpp"
#include "eventually.hpp"
#include "platform/host.hpp"
#include "scoped_environment.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using restarter_core::_windows_browser_path;
using restarter_core::Host;
using restarter_core::ProcessStartError;
using restarter_core::RegistryHive;
using restarter_core::RegistryView;
using restarter_test::ScopedEnvironment;
using restarter_test::TempDir;
using restarter_test::utf8_path;
using restarter_test::write_file;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using restarter_test::file_appears;

using restarter_test::nul_separated_items;

namespace {

const Host& host() {
    return restarter_core::real_host();
}

// Takes the bytes of text as UTF-8 and lets the path constructor convert them to UTF-16, so the
// process's code page plays no part. The two bytes C3 BC become the single character U+00FC.
std::wstring widen(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end())).native();
}

// The reverse of widen. It uses u8string() because path::string() would convert through the narrow
// code page, where a character such as the check mark may have no equivalent.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The buffer is far longer than MAX_PATH, so a deeply nested build folder still fits.
// GetModuleFileNameW returns the length without the terminator, and shrinking to it removes the
// unused nulls; on failure it returns 0 and the path is empty.
fs::path own_executable() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

// Lies beside this test program in the build.
fs::path print_args() {
    return own_executable().parent_path() / L"print_args.exe";
}

// --- The registry, reached directly so that the host's own calls are checked independently.

struct RawValue {
    // The registry's own type code, such as REG_SZ. It is kept beside the untouched bytes so that
    // a value of whatever type can be compared or written back exactly.
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Asks twice: first for the type and size, then for the bytes. A missing key and a missing value
// both give nullopt, so a caller that must tell them apart also needs key_exists. The view flag
// picks the 32-bit or 64-bit side of the registry; 0 leaves the choice to the system's default.
std::optional<RawValue> raw_value(HKEY root, REGSAM view, const std::wstring& key,
                                  const std::wstring& name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RawValue value;
    DWORD size = 0;
    // With no data buffer the call succeeds and reports only the type and the size in bytes.
    LSTATUS status = RegQueryValueExW(opened, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status =
            RegQueryValueExW(opened, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        // The second call stores in size the number of bytes it wrote, so the vector is cut to the
        // real data.
        value.data.resize(size);
    }
    // Closed before the status is looked at, so the failing path releases the key too.
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Creates the key, with its missing parents, when it is not there. It returns nothing because
// ASSERT_EQ needs a void function; a failed ASSERT_EQ leaves this helper alone, and the calling
// test carries on with the failure recorded.
void set_raw_value(HKEY root, REGSAM view, const std::wstring& key, const std::wstring& name,
                   DWORD type, const std::vector<BYTE>& data) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                              &opened, nullptr),
              ERROR_SUCCESS);
    // EXPECT_EQ rather than ASSERT_EQ, since an early return here would leave the key open.
    EXPECT_EQ(
        RegSetValueExW(opened, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
        ERROR_SUCCESS);
    RegCloseKey(opened);
}

// Gives the bytes of a string value as the registry stores them, terminator included. With the
// two-byte wchar_t of Windows, "x" becomes four bytes: 78 00 00 00. Comparisons with raw_value
// therefore also check that the terminator was written.
std::vector<BYTE> string_bytes(const std::wstring& text) {
    const auto* first = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(first, first + (text.size() + 1) * sizeof(wchar_t));
}

// The type can be changed because REG_EXPAND_SZ has the same byte layout as REG_SZ and differs
// only in how readers treat it.
void set_string(HKEY root, REGSAM view, const std::wstring& key, const std::wstring& name,
                const std::wstring& text, DWORD type = REG_SZ) {
    set_raw_value(root, view, key, name, type, string_bytes(text));
}

// A missing key or value is accepted silently, so tests can call this to reach a known state
// without checking first.
void delete_value(HKEY root, REGSAM view, const std::wstring& key, const std::wstring& name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE | view, &opened) == ERROR_SUCCESS) {
        RegDeleteValueW(opened, name.c_str());
        RegCloseKey(opened);
    }
}

// Works in two steps. RegDeleteTreeW takes no view flag, so the key is opened in the wanted view
// first; given no subkey name, it empties that key but leaves the key itself. A key that does not
// exist is passed over.
void delete_tree(HKEY root, REGSAM view, const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | view, &opened) == ERROR_SUCCESS) {
        RegDeleteTreeW(opened, nullptr);
        RegCloseKey(opened);
        // Removes the key that was just emptied. The view is passed again, since this call finds
        // the key by name and not through the closed handle.
        RegDeleteKeyExW(root, key.c_str(), view, 0);
    }
}

// Tells an absent key from a key that lacks one value, which raw_value alone cannot do.
bool key_exists(HKEY root, REGSAM view, const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

// Remembers one registry value and puts it back as it was, or removes it together with a key
// that did not exist before.
class RestoredValue {
public:
    // The initialisers run in the order the members are declared. key_existed_ and value_ read
    // root_, view_, key_ and name_, so they must stay declared after those four; by then the
    // parameters key and name have been moved from.
    RestoredValue(HKEY root, REGSAM view, std::wstring key, std::wstring name)
        : root_(root), view_(view), key_(std::move(key)), name_(std::move(name)),
          key_existed_(key_exists(root_, view_, key_)),
          value_(raw_value(root_, view_, key_, name_)) {}
    ~RestoredValue() {
        if (value_) {
            // Type and bytes go back unchanged, so even a value that is no string, or has no
            // terminator, is restored exactly.
            set_raw_value(root_, view_, key_, name_, value_->type, value_->data);
        } else if (!key_existed_) {
            // The value was absent and so was its key, so the test must have created the key.
            // Deleting just the value would leave an empty key behind.
            delete_tree(root_, view_, key_);
        } else {
            delete_value(root_, view_, key_, name_);
        }
    }
    // Not copyable, because each copy would write the registry again when destroyed, possibly
    // after a later change.
    RestoredValue(const RestoredValue&) = delete;
    RestoredValue& operator=(const RestoredValue&) = delete;

private:
    HKEY root_;
    REGSAM view_;
    std::wstring key_;
    std::wstring name_;
    // Needed besides value_, because an empty value_ does not say whether the key was there.
    bool key_existed_;
    std::optional<RawValue> value_;
};

const std::wstring TEST_KEY = L"Software\\BrenvikRestarterTest";
// An address scheme of the test's own, so that opening it reaches no browser of the machine. It
// is registered for the machine: Wine 8's shell does not look among the current user's classes.
const std::wstring TEST_SCHEME = L"brenvik-restarter-test";
// Built when the program starts, so it must stay below TEST_SCHEME in this file; globals of one
// file are initialised from top to bottom.
const std::wstring TEST_SCHEME_KEY = L"Software\\Classes\\" + TEST_SCHEME;
const std::wstring RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring CHROME_APP_PATHS =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";

// Every registry test starts and ends without its test keys, and with the Run value and the
// App Paths entries as they were.
class RegistryTest : public ::testing::Test {
protected:
    // These members are built before SetUp and destroyed after TearDown, for each test anew. The
    // saved state is thus older than the test's first write, and it is put back even when an
    // ASSERT ends the test early.
    RestoredValue run_value{HKEY_CURRENT_USER, 0, RUN_KEY, L"BrenvikRestarter"};
    // The empty name stands for the key's default value, which is where an App Paths entry holds
    // the program's path.
    RestoredValue user_chrome{HKEY_CURRENT_USER, 0, CHROME_APP_PATHS, L""};
    // The two views of the machine's key can hold different entries, so each is saved on its own.
    RestoredValue machine_chrome_64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, CHROME_APP_PATHS, L""};
    RestoredValue machine_chrome_32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, CHROME_APP_PATHS, L""};

    // Cleans beforehand as well, because a run that was killed never reached its TearDown.
    void SetUp() override { remove_test_keys(); }
    void TearDown() override { remove_test_keys(); }

    // The test key may have been written in both views of the machine's hive, so it is removed
    // from each. Keys that a test did not create are skipped by delete_tree.
    static void remove_test_keys() {
        delete_tree(HKEY_CURRENT_USER, 0, TEST_KEY);
        delete_tree(HKEY_LOCAL_MACHINE, 0, TEST_SCHEME_KEY);
        delete_tree(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, TEST_KEY);
        delete_tree(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, TEST_KEY);
    }
};

} // namespace

TEST(WindowsHost, DescribesThisMachineAndProgram) {
    EXPECT_EQ(host().system_name(), "Windows");
    EXPECT_EQ(host().executable_path(), own_executable());
    EXPECT_TRUE(fs::is_regular_file(host().executable_path()));
    EXPECT_TRUE(fs::is_directory(host().home_dir()));
    EXPECT_TRUE(fs::is_directory(host().temp_dir()));
}

TEST(WindowsHost, FindsEnvironmentVariablesWithoutRegardToCase) {
    const ScopedEnvironment mixed(L"Brenvik_Test_Variable", L"Gr\u00fc\u00dfe \u2713");
    const ScopedEnvironment empty(L"BRENVIK_TEST_EMPTY", L"");
    const ScopedEnvironment unset(L"BRENVIK_TEST_UNSET", std::nullopt);

    for (const std::string name :
         {"Brenvik_Test_Variable", "BRENVIK_TEST_VARIABLE", "brenvik_test_variable"}) {
        // The literal is split because a hex escape takes in every hex digit that follows: \x9fe
        // would be read as one escape, too large for a char, instead of the byte 9F and the letter
        // e.
        EXPECT_EQ(host().env(name), std::optional<std::string>("Gr\xc3\xbc\xc3\x9f"
                                                               "e \xe2\x9c\x93"))
            << name;
    }
    // A variable set to nothing is still set, so it yields an empty string, while an unset one
    // yields nullopt.
    EXPECT_EQ(host().env("brenvik_test_empty"), std::optional<std::string>(""));
    EXPECT_EQ(host().env("BRENVIK_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(host().env(""), std::nullopt);
}

TEST(WindowsHost, ProbesFilesAndFolders) {
    TempDir folder;
    const fs::path file = folder / utf8_path("Gr\xc3\xbc\xc3\x9f"
                                             "e \xe2\x9c\x93.txt");
    write_file(file, "x");
    const fs::path subfolder = folder / "sub folder";
    fs::create_directory(subfolder);
    const fs::path missing = folder / "missing.txt";

    const struct {
        fs::path path;
        bool exists, is_file, is_directory;
    } cases[]{
        {file, true, true, false},
        {subfolder, true, false, true},
        {missing, false, false, false},
        {utf8_path(utf8(file)), true, true, false}, // the same file named in UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.path));
        EXPECT_EQ(host().exists(c.path), c.exists);
        EXPECT_EQ(host().is_file(c.path), c.is_file);
        EXPECT_EQ(host().is_directory(c.path), c.is_directory);
    }
}

TEST(WindowsHost, FindsExecutablesAlongThePathWithTheirExtensions) {
    TempDir first;
    TempDir second;
    // The same name lies in both folders, so the result shows whether the order of PATH is
    // respected.
    write_file(first / "brenvik-tool.exe", "");
    write_file(second / "brenvik-tool.exe", "");
    write_file(second / "brenvik-script.cmd", "");
    write_file(first / "brenvik-plain", "");
    fs::create_directory(first / "brenvik-folder.exe");
    // The doubled semicolon makes an empty entry between the folders. The search has to get past
    // it to find brenvik-script in the second one.
    const ScopedEnvironment path(L"PATH", first.path().native() + L";;" + second.path().native());
    // Fixed here so that the extensions configured on the machine cannot change the outcome.
    const ScopedEnvironment extensions(L"PATHEXT", L".COM;.EXE;.BAT;.CMD");

    const struct {
        std::string name;
        std::optional<fs::path> expected;
    } cases[]{
        {"brenvik-tool", first / "brenvik-tool.exe"},
        {"brenvik-tool.exe", first / "brenvik-tool.exe"},
        {"brenvik-script", second / "brenvik-script.CMD"},
        {"brenvik-plain", std::nullopt},  // no executable extension
        {"brenvik-folder", std::nullopt}, // a folder is no program
        {"brenvik-missing", std::nullopt},
        {"", std::nullopt},
        {utf8(second / "brenvik-tool.exe"), second / "brenvik-tool.exe"},
        {utf8(second / "brenvik-tool"), second / "brenvik-tool.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<fs::path> found = host().find_executable(c.name);
        // Stops the test on a mismatch, which also guarantees that expected holds a path when it
        // is dereferenced below.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            // Compares the files and not their spelling. The table expects brenvik-script.CMD,
            // with the extension as PATHEXT writes it, while the file was created as
            // brenvik-script.cmd.
            EXPECT_TRUE(fs::equivalent(*found, *c.expected)) << utf8(*found);
        }
    }
}

TEST_F(RegistryTest, SetsReadsAndDeletesAStringValueOfTheCurrentUser) {
    // SetUp has removed the test key, so the host must create three levels of keys before it can
    // write the value.
    const std::string key = utf8(TEST_KEY) + "\\Nested\\Gr\xc3\xbc\xc3\x9f"
                                             "e";
    const std::string name = "Value \xe2\x9c\x93";
    const std::string data = "\"C:\\Program Files\\Gr\xc3\xbc\xc3\x9f"
                             "e\\x.exe\" --flag";

    host().registry_set_string(key, name, data);

    // Read without the host, since a conversion mistake made alike in its writing and its reading
    // would cancel out and go unseen.
    const auto raw = raw_value(HKEY_CURRENT_USER, 0, widen(key), widen(name));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->data, string_bytes(widen(data)));
    EXPECT_EQ(host().registry_read(RegistryHive::CurrentUser, RegistryView::Default, key, name),
              data);

    host().registry_set_string(key, name, "replaced");
    EXPECT_EQ(host().registry_read(RegistryHive::CurrentUser, RegistryView::Default, key, name),
              "replaced");

    // Deletion is checked three ways: an existing value goes, a missing value is no error, and a
    // missing key is no error and is not created by the attempt.
    host().registry_delete_value(key, name);
    EXPECT_FALSE(raw_value(HKEY_CURRENT_USER, 0, widen(key), widen(name)).has_value());
    EXPECT_EQ(host().registry_read(RegistryHive::CurrentUser, RegistryView::Default, key, name),
              std::nullopt);
    EXPECT_NO_THROW(host().registry_delete_value(key, name)) << "missing value";
    EXPECT_NO_THROW(host().registry_delete_value(key + "\\No Such Key", name)) << "missing key";
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, 0, widen(key + "\\No Such Key")));
}

TEST_F(RegistryTest, ReadsOnlyStringValuesAndTheDefaultValueVerbatim) {
    const std::wstring key = TEST_KEY + L"\\Values";
    set_string(HKEY_CURRENT_USER, 0, key, L"", L"\"C:\\Quoted Path\\app.exe\"");
    set_string(HKEY_CURRENT_USER, 0, key, L"expandable", L"%SystemRoot%\\notepad.exe",
               REG_EXPAND_SZ);
    // Stored as its four raw bytes. They are no text, so reading the value as a string must give
    // nullopt, although the value does exist.
    const DWORD number = 7;
    set_raw_value(HKEY_CURRENT_USER, 0, key, L"number", REG_DWORD,
                  std::vector<BYTE>(reinterpret_cast<const BYTE*>(&number),
                                    reinterpret_cast<const BYTE*>(&number) + sizeof number));
    // This key exists but has just a named value, so its default value is unset. That case differs
    // from a key that is missing altogether, and both must read as nullopt.
    set_string(HKEY_CURRENT_USER, 0, TEST_KEY + L"\\No Default", L"named", L"x");

    const auto read = [](const std::wstring& key_name, const std::string& value_name) {
        return host().registry_read(RegistryHive::CurrentUser, RegistryView::Default,
                                    utf8(key_name), value_name);
    };
    EXPECT_EQ(read(key, ""), "\"C:\\Quoted Path\\app.exe\"");
    // The variable reference comes back as written; expanding it is not part of registry_read.
    EXPECT_EQ(read(key, "expandable"), "%SystemRoot%\\notepad.exe");
    EXPECT_EQ(read(key, "number"), std::nullopt);
    EXPECT_EQ(read(key, "missing"), std::nullopt);
    EXPECT_EQ(read(TEST_KEY + L"\\No Default", ""), std::nullopt);
    EXPECT_EQ(read(TEST_KEY + L"\\No Such Key", ""), std::nullopt);

    // Existence, by contrast, does not depend on the type.
    const auto exists = [](const std::wstring& key_name, const std::string& value_name) {
        return host().registry_value_exists(RegistryHive::CurrentUser, RegistryView::Default,
                                            utf8(key_name), value_name);
    };
    EXPECT_TRUE(exists(key, ""));
    EXPECT_TRUE(exists(key, "number"));
    EXPECT_FALSE(exists(key, "missing"));
    EXPECT_FALSE(exists(TEST_KEY + L"\\No Default", ""));
    EXPECT_FALSE(exists(TEST_KEY + L"\\No Such Key", "named"));
}

TEST_F(RegistryTest, ReadsEachViewOfTheMachinesKeys) {
    // The same key and value name get a different text in each view, so a read that reached the
    // wrong view would return the other text. Writing to the machine's hive needs administrator
    // rights.
    set_string(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, TEST_KEY, L"view", L"64-bit");
    set_string(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, TEST_KEY, L"view", L"32-bit");
    EXPECT_EQ(host().registry_read(RegistryHive::LocalMachine, RegistryView::Bits64, utf8(TEST_KEY),
                                   "view"),
              "64-bit");
    EXPECT_EQ(host().registry_read(RegistryHive::LocalMachine, RegistryView::Bits32, utf8(TEST_KEY),
                                   "view"),
              "32-bit");
    EXPECT_EQ(host().registry_read(RegistryHive::CurrentUser, RegistryView::Default, utf8(TEST_KEY),
                                   "view"),
              std::nullopt);
}

TEST_F(RegistryTest, TheDefaultBrowserOpenerHandsTheAddressToItsRegisteredHandler) {
    TempDir folder;
    const fs::path report = folder / "opened.report";
    set_string(HKEY_LOCAL_MACHINE, 0, TEST_SCHEME_KEY, L"", L"URL:Brenvik Restarter test");
    // The shell treats a class as an address scheme when this value is present; its content does
    // not matter, so it is left empty.
    set_string(HKEY_LOCAL_MACHINE, 0, TEST_SCHEME_KEY, L"URL Protocol", L"");
    // The shell puts the address in place of %1. The quotes keep the program, the report path and
    // the address as one argument each, even when a folder name contains spaces.
    set_string(HKEY_LOCAL_MACHINE, 0, TEST_SCHEME_KEY + L"\\shell\\open\\command", L"",
               L"\"" + print_args().native() + L"\" \"" + report.native() + L"\" \"%1\"");

    // The ampersand would end the command if the address passed through a command interpreter
    // unquoted, and the report would then lack "&b=2".
    const std::string url = utf8(TEST_SCHEME) + "://surf/ann?a=1&b=2";
    host().open_in_default_browser(url);

    // The handler is a separate process, so its report must be waited for before it is read.
    ASSERT_TRUE(file_appears(report));
    EXPECT_EQ(nul_separated_items(report), std::vector<std::string>{url});
}

TEST_F(RegistryTest, AutostartWritesReadsAndDeletesTheRunValue) {
    // The machine may have this value already. It can be deleted here because run_value has saved
    // it and puts it back afterwards.
    delete_value(HKEY_CURRENT_USER, 0, RUN_KEY, L"BrenvikRestarter");
    EXPECT_FALSE(restarter_core::is_autostart_enabled(host()));

    restarter_core::set_autostart(true, host());

    const auto raw = raw_value(HKEY_CURRENT_USER, 0, RUN_KEY, L"BrenvikRestarter");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    // The path is stored in quotes so that a folder name with spaces is not split when the entry
    // is run at login.
    EXPECT_EQ(raw->data, string_bytes(L"\"" + own_executable().native() + L"\""));
    EXPECT_TRUE(restarter_core::is_autostart_enabled(host()));

    restarter_core::set_autostart(false, host());
    EXPECT_FALSE(raw_value(HKEY_CURRENT_USER, 0, RUN_KEY, L"BrenvikRestarter").has_value());
    EXPECT_FALSE(restarter_core::is_autostart_enabled(host()));
    EXPECT_NO_THROW(restarter_core::set_autostart(false, host())) << "nothing left to remove";

    // A value of that name put there by something else counts as on, whatever it holds.
    set_raw_value(HKEY_CURRENT_USER, 0, RUN_KEY, L"BrenvikRestarter", REG_BINARY, {});
    EXPECT_TRUE(restarter_core::is_autostart_enabled(host()));
}

TEST_F(RegistryTest, PerUserAppPathsEntryWinsAndEntriesNamingNoFileAreSkipped) {
    TempDir folder;
    const fs::path user_copy = folder / "user" / "chrome.exe";
    // A non-ASCII folder: the registry's text must reach the file probe intact.
    const fs::path machine_copy = folder / fs::path(u8"m\u00e4chine \u00e9t\u00e9") / "chrome.exe";
    write_file(user_copy, "");
    write_file(machine_copy, "");
    const fs::path missing = folder / "gone" / "chrome.exe";

    // Both entries name existing files at first, so the result depends on precedence alone. The
    // later steps redirect one entry at a time to a missing file, which makes the lookup fall
    // through to the next.
    set_string(HKEY_CURRENT_USER, 0, CHROME_APP_PATHS, L"", user_copy.native());
    set_string(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, CHROME_APP_PATHS, L"", machine_copy.native());
    EXPECT_EQ(_windows_browser_path("Google Chrome", host()), utf8(user_copy));
    EXPECT_THAT(restarter_core::detect_installed_browsers(host()),
                testing::Contains("Google Chrome"));

    set_string(HKEY_CURRENT_USER, 0, CHROME_APP_PATHS, L"", missing.native());
    EXPECT_EQ(_windows_browser_path("Google Chrome", host()), utf8(machine_copy));

    // Only the 32-bit view names a file. (Wine links the two views of App Paths, so this does
    // not tell them apart; it shows that a 32-bit entry is found.)
    set_string(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, CHROME_APP_PATHS, L"", missing.native());
    // Must come after the 64-bit write. Where the two views are linked, the later write replaces
    // the earlier one; in the opposite order both would name the missing file and no browser would
    // be found.
    set_string(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, CHROME_APP_PATHS, L"", user_copy.native());
    EXPECT_EQ(_windows_browser_path("Google Chrome", host()), utf8(user_copy));
}

namespace {

// Arguments that a naive command line would split, merge or alter.
const std::vector<std::string> ROUND_TRIP_ARGUMENTS{
    "plain",
    "",
    "two words",
    "tab\there",
    "line\nbreak",
    "say \"hi\"",
    "\"",
    "\"\"",
    "trailing backslash\\",
    "trailing\\\\",
    "\\\\server\\share\\",
    "C:\\Program Files\\",
    "a\\\"b",
    "a\\\\\"b",
    "\\\"",
    "& | < > ^ % ! ( ) ;",
    "%PATH% $HOME `id`",
    "Gr\xc3\xbc\xc3\x9f"
    "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
    "https://brenvik.example/surf/ann?from=restarter&note=\"two words\"",
    "--flag=value with spaces",
};

} // namespace

TEST(WindowsProcesses, EveryArgumentArrivesAsItWasGiven) {
    TempDir folder;
    const fs::path waited_report = folder / "run_command.report";
    // The first item is the program and the second the file it reports to, so the arguments under
    // test begin at the third.
    std::vector<std::string> argv{utf8(print_args()), utf8(waited_report)};
    argv.insert(argv.end(), ROUND_TRIP_ARGUMENTS.begin(), ROUND_TRIP_ARGUMENTS.end());

    // The child's exit status is the number of arguments it reports, 20 here, so one that is
    // split, merged or dropped already changes the status.
    EXPECT_EQ(host().run_command(argv), static_cast<int>(ROUND_TRIP_ARGUMENTS.size()));
    // The items are separated by nulls because an argument may contain spaces, tabs and line
    // breaks or be empty, but can never contain a null character.
    EXPECT_EQ(nul_separated_items(waited_report), ROUND_TRIP_ARGUMENTS);

    const fs::path started_report = folder / "start_program.report";
    // Unlike run_command, start_program takes the program apart from its arguments, so this list
    // begins with the report file.
    std::vector<std::string> args{utf8(started_report)};
    args.insert(args.end(), ROUND_TRIP_ARGUMENTS.begin(), ROUND_TRIP_ARGUMENTS.end());
    host().start_program(print_args(), args);
    // start_program hands back no exit status, so the report's appearance is the sign that the
    // child has run.
    ASSERT_TRUE(file_appears(started_report));
    EXPECT_EQ(nul_separated_items(started_report), ROUND_TRIP_ARGUMENTS);

    // With no arguments beyond the report's name the status is 0 and the report is empty. The
    // space in the name also checks that this path is quoted.
    const fs::path bare_report = folder / "no arguments.report";
    EXPECT_EQ(host().run_command({utf8(print_args()), utf8(bare_report)}), 0);
    EXPECT_THAT(nul_separated_items(bare_report), IsEmpty());
}

TEST(WindowsProcesses, ChildrenInheritNoHandle) {
    TempDir folder;
    const fs::path probe = folder / "inheritable-probe.txt";
    // The last field marks the handle as inheritable. Without it no child could receive the handle
    // however it was started, and the test would prove nothing.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // An inherited handle has the same number in the child as in the parent, so the number is
    // enough for the child to look for it.
    const std::string number = std::to_string(reinterpret_cast<std::uintptr_t>(handle));

    // The child finds no file behind the handle's number; with the handle it would find this one.
    const fs::path waited_report = folder / "run_command.report";
    host().run_command({utf8(print_args()), utf8(waited_report), "--handle-path", number});
    const fs::path started_report = folder / "start_program.report";
    host().start_program(print_args(), {utf8(started_report), "--handle-path", number});
    ASSERT_TRUE(file_appears(started_report));
    // Closed after both children have been created and have reported. Had it been closed before a
    // child was created, that child would find nothing even if handles were passed on.
    CloseHandle(handle);

    for (const fs::path& report : {waited_report, started_report}) {
        SCOPED_TRACE(utf8(report));
        for (const std::string& file : nul_separated_items(report)) {
            // Looks for the file's own name, so it does not matter in which form the child reports
            // the folder's path.
            EXPECT_THAT(file, Not(HasSubstr("inheritable-probe")));
        }
    }
}

TEST(WindowsProcesses, ProgramsThatCannotStartRaiseProcessStartError) {
    TempDir folder;
    // This file exists and has the right extension, so a check for existence would accept it; the
    // failure appears only when Windows tries to load it.
    write_file(folder / "not-a-program.exe", "this is text, not a program");
    EXPECT_THROW(host().start_program(folder / "missing.exe", {"x"}), ProcessStartError);
    EXPECT_THROW(host().start_program(folder / "not-a-program.exe", {}), ProcessStartError);
    // A bare name, which the search path does not resolve; the next case names a missing file by
    // its full path.
    EXPECT_THROW(host().run_command({"brenvik-no-such-program"}), ProcessStartError);
    EXPECT_THROW(host().run_command({utf8(folder / "missing.exe")}), ProcessStartError);
    // An empty list has no first item to use as the program, and must raise the same error as the
    // other cases.
    EXPECT_THROW(host().run_command({}), ProcessStartError);
}
