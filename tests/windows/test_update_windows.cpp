// The Windows update installation with the real signature check and the real host: test
// installers signed in set-up (make_signed_installers.sh), under a throw-away authority that
// trust_root.exe made a trusted root before these tests ran.
#include "eventually.hpp"
#include "fake_host.hpp"
#include "platform/host.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "update/authenticity.hpp"
#include "update/update.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using restarter_core::Error;
using restarter_core::verify_windows_installer;
using restarter_test::FakeHost;
using restarter_test::TempDir;
using testing::HasSubstr;
using testing::StartsWith;

using restarter_test::file_appears;

using restarter_test::error_of;
using restarter_test::nul_separated_items;

namespace {

// The publisher this build trusts (RESTARTER_UPDATE_PUBLISHER), in whose name
// make_signed_installers.sh signed the installers, as Windows writes a certificate's subject.
constexpr const char* TEST_PUBLISHER = RESTARTER_TEST_PUBLISHER;

fs::path own_executable() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

// Whether another program gets `file` opened with `access`, itself sharing everything.
bool opens_with(const fs::path& file, DWORD access) {
    const HANDLE handle =
        CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

// A copy of one of the test installers, alone in a folder, where it would leave its note.
class InstallerCopy {
public:
    explicit InstallerCopy(const char* name) {
        fs::copy_file(own_executable().parent_path() / "update-installers" / name, path());
    }
    fs::path path() const { return folder_ / "BrenvikRestarterSetup.exe"; }
    fs::path note() const { return folder_ / "installer-ran.txt"; }

private:
    TempDir folder_;
};

TEST(WindowsUpdateInstall, TheConfiguredPublishersInstallerIsStartedSilently) {
    const InstallerCopy installer("signed.exe");

    restarter_core::_install_windows_update(installer.path());

    ASSERT_TRUE(file_appears(installer.note()));
    EXPECT_EQ(nul_separated_items(installer.note()), std::vector<std::string>{"/S"});
}

// A genuine installer of an older release is signed as well as the newest: the version its
// version resource names must be newer than the running one, or it is not started.
TEST(WindowsUpdateInstall, OnlyAnInstallerOfANewerVersionIsStarted) {
    const std::string running = restarter_core::APP_VERSION;
    const std::string refused = "The downloaded installer was not started: ";
    const struct {
        const char* installer;
        std::string error;
    } cases[] = {
        {"signed-older.exe",
         refused + "it is version 0.9.0, which is not newer than the running version " + running +
             "."},
        {"signed-equal.exe", refused + "it is version " + running +
                                 ", which is not newer than the running version " + running + "."},
        {"signed-unversioned.exe", refused + "it carries no product version."},
        {"signed.exe", "(no error)"},
    };
    std::vector<std::unique_ptr<InstallerCopy>> copies;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installer);
        const auto& copy = copies.emplace_back(std::make_unique<InstallerCopy>(c.installer));
        bool released = false;

        EXPECT_EQ(error_of([&] {
                      restarter_core::_install_windows_update(
                          copy->path(), restarter_core::real_host(), [&] { released = true; });
                  }),
                  c.error);

        EXPECT_EQ(released, c.error == "(no error)") << "the guard goes only for a start";
    }
    // The newer one was started; by the time its note is there, a started older one's would be
    // too.
    ASSERT_TRUE(file_appears(copies.back()->note()));
    for (std::size_t i = 0; i + 1 < copies.size(); ++i) {
        EXPECT_FALSE(fs::exists(copies[i]->note())) << copies[i]->path();
    }
}

TEST(WindowsUpdateInstall, EveryOtherInstallerIsRefusedWithTheReasonAndNeverStarted) {
    const struct {
        const char* installer;
        std::string reason;
    } cases[] = {
        {"unsigned.exe", "it carries no signature"},
        {"tampered.exe", "its content does not match its signature"},
        {"untrusted-root.exe", "chain does not lead to a trusted root certificate"},
        {"untrusted-root-embedded.exe", "root certificate that is not trusted"},
        {"other-publisher.exe", std::string("it is signed by \"CN=Someone Else, O=Someone Else, "
                                            "C=NO\", not by \"") +
                                    TEST_PUBLISHER + "\""},
    };
    std::vector<std::unique_ptr<InstallerCopy>> copies;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installer);
        const auto& copy = copies.emplace_back(std::make_unique<InstallerCopy>(c.installer));

        const std::string error =
            error_of([&] { verify_windows_installer(copy->path(), TEST_PUBLISHER); });

        EXPECT_THAT(error, StartsWith("The downloaded installer was not started: "));
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(error_of([&] { restarter_core::_install_windows_update(copy->path()); }), error);
    }
    // A started installer would have left its note by now.
    const InstallerCopy control("signed.exe");
    restarter_core::real_host().start_program(control.path(), {"/S"});
    ASSERT_TRUE(file_appears(control.note()));
    for (const auto& copy : copies) {
        EXPECT_FALSE(fs::exists(copy->note())) << copy->path();
    }
}

TEST(WindowsUpdateInstall, ABuildThatNamesNoPublisherRefusesEveryInstaller) {
    const InstallerCopy installer("signed.exe");

    EXPECT_EQ(error_of([&] { verify_windows_installer(installer.path(), ""); }),
              "The downloaded installer was not started: this build of the program names no "
              "publisher whose updates it trusts.");
    EXPECT_FALSE(fs::exists(installer.note()));
}

// Between the check and the start nobody may swap the checked file for another: from before
// the check until the installer's process exists, it can be read but not written, replaced,
// renamed or deleted. Afterwards it is released.
TEST(WindowsUpdateInstall, TheCheckedInstallerCannotBeChangedUntilItHasStarted) {
    const InstallerCopy installer("signed.exe");
    const InstallerCopy swap("unsigned.exe");
    const fs::path renamed = installer.path().parent_path() / "renamed.exe";
    std::vector<std::string> allowed_while_starting;
    bool released = false;
    bool released_before_the_start = false;
    FakeHost host("Windows");
    host.start_handler = [&](const fs::path&, const std::vector<std::string>&) {
        released_before_the_start = released;
        const fs::path& file = installer.path();
        const struct {
            const char* what;
            bool allowed;
        } attempts[] = {
            {"read", opens_with(file, GENERIC_READ)},
            {"write", opens_with(file, GENERIC_WRITE)},
            {"open for deletion", opens_with(file, DELETE)},
            {"replace",
             MoveFileExW(swap.path().c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE},
            {"rename", MoveFileExW(file.c_str(), renamed.c_str(), 0) != FALSE},
            {"delete", DeleteFileW(file.c_str()) != FALSE},
        };
        for (const auto& attempt : attempts) {
            if (attempt.allowed) {
                allowed_while_starting.push_back(attempt.what);
            }
        }
    };

    restarter_core::_install_windows_update(installer.path(), host, [&] { released = true; });

    ASSERT_EQ(restarter_test::command_lines(host.started()),
              (std::vector<std::vector<std::string>>{{installer.path().string(), "/S"}}));
    EXPECT_THAT(allowed_while_starting, testing::ElementsAre("read"));
    EXPECT_TRUE(released_before_the_start) << "the one-copy guard goes before the start";
    EXPECT_TRUE(opens_with(installer.path(), GENERIC_WRITE | DELETE));
}

// An installer that someone else holds open for writing or deleting cannot be held unchanged
// through its check, so it is not started; one that others only read is.
TEST(WindowsUpdateInstall, AnInstallerOthersMayChangeIsNotStarted) {
    const struct {
        const char* holder;
        DWORD access;
        bool started;
    } cases[] = {
        {"writer", GENERIC_WRITE, false},
        {"deleter", DELETE, false},
        {"reader", GENERIC_READ, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        const InstallerCopy installer("signed.exe");
        const HANDLE other = CreateFileW(installer.path().c_str(), c.access,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        FakeHost host("Windows");

        const std::string error =
            error_of([&] { restarter_core::_install_windows_update(installer.path(), host); });
        CloseHandle(other);

        if (c.started) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(host.started().size(), 1U);
        } else {
            EXPECT_THAT(error, StartsWith("The downloaded installer was not started: it could "
                                          "not be opened for its check ("));
            EXPECT_TRUE(host.attempted().empty());
        }
    }
}

} // namespace
