// Login autostart: the Linux desktop entry on real files in throw-away homes, the Windows Run
// value and the macOS launch agent through the fake host.
#include "autostart.hpp"
#include "cannot_run.hpp"
#include "eventually.hpp"
#include "test_helpers.hpp"

#include "fake_host.hpp"
#include "run_mode.hpp"
#include "scoped_environment.hpp"
#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using restarter_core::_linux_autostart_path;
using restarter_core::_macos_launch_agent_path;
using restarter_core::_startup_command_args;
using restarter_core::Error;
using restarter_core::is_autostart_enabled;
using restarter_core::RegistryHive;
using restarter_core::RegistryView;
using restarter_core::set_autostart;
using restarter_test::FakeHost;
using restarter_test::read_file;
using restarter_test::ScopedEnvironment;
using restarter_test::StartedProgram;
using restarter_test::TempDir;
using restarter_test::utf8_path;
using restarter_test::write_file;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

using restarter_test::file_appears;

using restarter_test::command_lines;

namespace {

using Call = std::vector<std::string>;

// The complete expected file, compared byte for byte. exec_value is inserted as it stands, so a
// caller passes it already quoted and escaped, which keeps the expected escaping independent of
// the code under test.
std::string desktop_entry_with_exec(const std::string& exec_value) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Brenvik Restarter\n"
           "Comment=Automatically restart your Brenvik surf session at login\n"
           "Exec=" +
           exec_value +
           "\n"
           "Terminal=false\n"
           "Hidden=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Hive, view, key and value name joined by '|', the form in which the fake host's
// registry_snapshot() keys its map.
const std::string RUN_SLOT =
    "HKCU|default|Software\\Microsoft\\Windows\\CurrentVersion\\Run|BrenvikRestarter";

// A host of `system` whose home is a fresh temporary folder.
struct HostWithHome {
    // Declared before the host and therefore destroyed after it, so the folder that host.home
    // names lasts as long as the host does.
    TempDir home;
    FakeHost host;

    explicit HostWithHome(const std::string& system, const std::string& executable = "")
        : host(system) {
        host.home = home.path();
        host.executable = utf8_path(executable);
    }
};

} // namespace

// Checks each platform twice in the same folder. Without a resource file the run counts as a
// development run; creating icon.png in the resource folder turns it into a packaged one. The
// command must be the same single element both times.
TEST(RelaunchCommand, IsTheExecutableAloneInPackagedAndDevelopmentRuns) {
    for (const std::string system : {"Linux", "Darwin", "Windows"}) {
        SCOPED_TRACE(system);
        TempDir root;
        FakeHost host(system);
        // The resource folder is worked out from the executable's path, so the macOS case uses the
        // layout of an application bundle and the others a plain bin folder.
        host.executable = system == "Darwin"
                              ? root / "Brenvik Restarter.app/Contents/MacOS/BrenvikRestarter"
                              : root / "bin" / "BrenvikRestarter";
        const std::string executable_text = host.executable.string();

        EXPECT_FALSE(restarter_core::current_run_mode(host).packaged);
        EXPECT_THAT(_startup_command_args(host), ElementsAre(executable_text));

        write_file(restarter_core::packaged_resource_dir(host.executable, host) / "icon.png",
                   "png");
        EXPECT_TRUE(restarter_core::current_run_mode(host).packaged);
        EXPECT_THAT(_startup_command_args(host), ElementsAre(executable_text));
    }
}

// Takes each configuration home through the whole cycle: off, on, off, and off once more. An
// XDG_CONFIG_HOME that is set but empty must behave like an unset one and lead to .config under
// the home folder.
TEST(LinuxAutostart, WritesTheDesktopEntryInTheConfigurationHomeAndRemovesIt) {
    const std::string executable = "/opt/brenvik/bin/BrenvikRestarter";
    const struct {
        const char* name;
        std::optional<std::string> xdg_config_home; // relative to the test's folder
        fs::path expected_folder;                   // relative to the test's folder
    } cases[]{
        {"unset", std::nullopt, fs::path("home") / ".config" / "autostart"},
        {"set but empty", "", fs::path("home") / ".config" / "autostart"},
        {"set", "xdg config", fs::path("xdg config") / "autostart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        FakeHost host("Linux");
        host.home = folder / "home";
        host.executable = executable;
        if (c.xdg_config_home) {
            // An empty setting is passed on as it is. Joining it to the folder would produce a
            // non-empty path, and the case would no longer test what its name says.
            host.environment["XDG_CONFIG_HOME"] =
                c.xdg_config_home->empty() ? "" : (folder / *c.xdg_config_home).string();
        }
        const fs::path entry = folder / c.expected_folder / "com.brenvik.restarter.desktop";
        EXPECT_EQ(_linux_autostart_path(host), entry);
        EXPECT_FALSE(is_autostart_enabled(host));

        set_autostart(true, host);
        EXPECT_EQ(read_file(entry), desktop_entry_with_exec(executable));
        EXPECT_TRUE(is_autostart_enabled(host));

        set_autostart(false, host);
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_FALSE(is_autostart_enabled(host));
        EXPECT_NO_THROW(set_autostart(false, host)) << "disabling twice";
        // On Linux the registration is just a file, so neither switching on nor switching off may
        // try to start a program.
        EXPECT_THAT(host.attempted(), IsEmpty());
    }
}

// The Exec line as a session's launcher reads it: the key file unescapes "\\" first, then the
// command line is split on unquoted spaces, and "%%" is a literal percent sign.
TEST(LinuxAutostart, ExecLineQuotesAndEscapesWhatThePathHolds) {
    // Two layers of escaping add up here. In back\slash the quoting of the command line turns the
    // one backslash into two, and the key file doubles each of those, which leaves four in the
    // file. A double quote gains one backslash from the quoting, written as two. A percent sign is
    // only doubled, so 100% becomes 100%%. Spaces, '&', ';' and an apostrophe need just the
    // surrounding quotes, and the non-ASCII letters need nothing.
    const struct {
        std::string executable;
        std::string exec_value;
    } cases[]{
        {"/opt/brenvik/bin/BrenvikRestarter", "/opt/brenvik/bin/BrenvikRestarter"},
        {"/home/ann/My Apps/BrenvikRestarter", "\"/home/ann/My Apps/BrenvikRestarter\""},
        {"/home/ann/100%/BrenvikRestarter", "\"/home/ann/100%%/BrenvikRestarter\""},
        {"/home/ann/say \"hi\"/BrenvikRestarter",
         "\"/home/ann/say \\\\\"hi\\\\\"/BrenvikRestarter\""},
        {"/home/ann/$HOME/BrenvikRestarter", "\"/home/ann/\\\\$HOME/BrenvikRestarter\""},
        {"/home/ann/`id`/BrenvikRestarter", "\"/home/ann/\\\\`id\\\\`/BrenvikRestarter\""},
        {"/home/ann/back\\slash/BrenvikRestarter",
         "\"/home/ann/back\\\\\\\\slash/BrenvikRestarter\""},
        {"/home/ann/a&b;c/BrenvikRestarter", "\"/home/ann/a&b;c/BrenvikRestarter\""},
        {"/home/ann/it's/BrenvikRestarter", "\"/home/ann/it's/BrenvikRestarter\""},
        {"/home/ann/Grüße/BrenvikRestarter", "/home/ann/Grüße/BrenvikRestarter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        HostWithHome linux_host("Linux", c.executable);
        set_autostart(true, linux_host.host);
        EXPECT_EQ(read_file(_linux_autostart_path(linux_host.host)),
                  desktop_entry_with_exec(c.exec_value));
    }
}

// Found by fuzzing the entry: an empty element vanished from the Exec line (and took the space
// before the next one with it), and vectors the format cannot carry were written anyway.
TEST(LinuxAutostart, EveryElementSurvivesOrTheEntryIsRefused) {
    // Cuts the value out of the entry. The leading newline makes the search match at the start of
    // a line, and the 6 skips the six characters of "\nExec=", so start is the first character of
    // the value; the next newline ends it.
    const auto exec_of = [](const std::vector<std::string>& args) {
        const std::string entry = restarter_core::_linux_desktop_entry(args);
        const std::size_t start = entry.find("\nExec=") + 6;
        return entry.substr(start, entry.find('\n', start) - start);
    };
    // An empty argument has to be written as a pair of quotes to keep its place. Without them the
    // launcher would see two elements here instead of three.
    EXPECT_EQ(exec_of({"/bin/app", "", "x"}), "/bin/app \"\" x");
    EXPECT_EQ(exec_of({"", "x"}), "\"\" x");

    // Vectors that must be refused, each with a part of the expected message. The explicit length
    // 3 keeps the NUL byte inside the string, which would otherwise end at "a". The byte E9 opens
    // a three-byte UTF-8 sequence that the following '/' breaks off.
    const struct {
        std::vector<std::string> args;
        std::string fragment;
    } refused[]{
        {{}, "needs a command to start"},
        {{"/bin/app", std::string("a\0b", 3)}, "can't start \"a\\x00b\""},
        {{"/home/caf\xE9/app"}, "can't start \"/home/caf\\xE9/app\""},
        {{"/bin/\xED\xA0\x80"}, "only UTF-8 text"}, // a surrogate
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.fragment);
        try {
            restarter_core::_linux_desktop_entry(c.args);
            // Reached only if no exception was thrown. It marks the test as failed but lets the
            // remaining vectors run.
            ADD_FAILURE() << "written";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.fragment));
        }
    }
}

// Enables twice without disabling in between. The comparison covers the whole file, so nothing of
// the first path may be left behind or appended to.
TEST(LinuxAutostart, EnablingReplacesAnEarlierEntryWithTheCurrentLocation) {
    HostWithHome linux_host("Linux", "/old/place/BrenvikRestarter");
    set_autostart(true, linux_host.host);
    linux_host.host.executable = "/new/place/BrenvikRestarter";
    set_autostart(true, linux_host.host);
    EXPECT_EQ(read_file(_linux_autostart_path(linux_host.host)),
              desktop_entry_with_exec("/new/place/BrenvikRestarter"));
}

TEST(LinuxAutostart, EntryDeletedOutsideTheProgramCountsAsOff) {
    HostWithHome linux_host("Linux", "/opt/brenvik/bin/BrenvikRestarter");
    set_autostart(true, linux_host.host);
    // Removes the file behind the program's back. The answer has to come from the disk, not from a
    // memory of the last set_autostart call.
    fs::remove(_linux_autostart_path(linux_host.host));
    EXPECT_FALSE(is_autostart_enabled(linux_host.host));
}

TEST(LinuxAutostart, OnlyAFileCountsAsARegistration) {
    HostWithHome linux_host("Linux", "/opt/brenvik/bin/BrenvikRestarter");
    // Creates a folder at the very path of the entry, so a test for mere existence would wrongly
    // report autostart as on.
    fs::create_directories(_linux_autostart_path(linux_host.host));
    EXPECT_FALSE(is_autostart_enabled(linux_host.host));
}

TEST(LinuxAutostart, FailuresPropagateWithTheirDescription) {
    HostWithHome blocked_folder("Linux", "/opt/brenvik/bin/BrenvikRestarter");
    // The autostart folder itself is a regular file here, so creating the folder is the step that
    // fails, before any entry could be written.
    write_file(blocked_folder.home / ".config" / "autostart", "a file where the folder belongs");
    try {
        set_autostart(true, blocked_folder.host);
        ADD_FAILURE() << "enabling under a file succeeded";
    } catch (const Error& failure) {
        EXPECT_THAT(failure.what(), StartsWith("Could not create "));
        EXPECT_THAT(failure.what(), HasSubstr("autostart"));
    }

    HostWithHome folder_in_the_way("Linux", "/opt/brenvik/bin/BrenvikRestarter");
    const fs::path entry = _linux_autostart_path(folder_in_the_way.host);
    // Turns the entry's path into a folder with something in it. Removing an empty folder could
    // succeed, whereas one with content makes the removal fail.
    write_file(entry / "something", "keeps the folder from being removed");
    try {
        set_autostart(false, folder_in_the_way.host);
        ADD_FAILURE() << "disabling over a non-empty folder succeeded";
    } catch (const Error& failure) {
        EXPECT_THAT(failure.what(), StartsWith("Could not remove "));
    }
    // Uses the same folder again, which the failed removal has left in place; now opening the
    // entry for writing is what fails.
    try {
        set_autostart(true, folder_in_the_way.host);
        ADD_FAILURE() << "writing over a folder succeeded";
    } catch (const Error& failure) {
        EXPECT_THAT(failure.what(), StartsWith("Could not write "));
    }
}

TEST(WindowsAutostart, WritesTheRunValueAndRemovesIt) {
    FakeHost host("Windows");
    host.executable = "C:\\Program Files\\Brenvik Restarter\\BrenvikRestarter.exe";
    EXPECT_FALSE(is_autostart_enabled(host));

    set_autostart(true, host);
    // Comparing the whole snapshot also shows that no other value was written. The path is stored
    // in double quotes because it contains spaces, which would otherwise split the command at
    // login.
    EXPECT_EQ(host.registry_snapshot(),
              (std::map<std::string, std::string>{
                  {RUN_SLOT, "\"C:\\Program Files\\Brenvik Restarter\\BrenvikRestarter.exe\""}}));
    EXPECT_TRUE(is_autostart_enabled(host));

    // Enabling from a new location must overwrite the same slot. This path has no space and is
    // quoted all the same.
    host.executable = "D:\\Apps\\BrenvikRestarter.exe";
    set_autostart(true, host);
    EXPECT_EQ(host.registry_snapshot().at(RUN_SLOT), "\"D:\\Apps\\BrenvikRestarter.exe\"");

    set_autostart(false, host);
    EXPECT_THAT(host.registry_snapshot(), IsEmpty());
    EXPECT_FALSE(is_autostart_enabled(host));
    // Neither the value nor (in the fake) the key is there any more: still not an error.
    EXPECT_NO_THROW(set_autostart(false, host));
    EXPECT_THAT(host.attempted(), IsEmpty());
}

TEST(WindowsAutostart, AnyRunValueCountsAsOnAndOtherHivesDoNot) {
    FakeHost host("Windows");
    // A value for the whole machine is not this user's setting, so it must not make autostart look
    // enabled.
    host.set_registry_value(RegistryHive::LocalMachine, RegistryView::Bits64,
                            restarter_core::WINDOWS_RUN_KEY, "BrenvikRestarter", "\"C:\\x.exe\"");
    EXPECT_FALSE(is_autostart_enabled(host));
    // The stored path points somewhere else entirely; the presence of the value decides, not its
    // content.
    host.set_registry_value(RegistryHive::CurrentUser, RegistryView::Default,
                            restarter_core::WINDOWS_RUN_KEY, "BrenvikRestarter",
                            "\"E:\\Somewhere Else\\BrenvikRestarter.exe\"");
    EXPECT_TRUE(is_autostart_enabled(host));
}

TEST(MacAutostart, EnablingBootsOutThenWritesTheAgentAndBootstrapsIt) {
    // The folder name holds '&', '<' and '>', which would break the property list if they were not
    // written as XML entities.
    HostWithHome mac("Darwin",
                     "/Applications/Brenvik & Co <beta>.app/Contents/MacOS/BrenvikRestarter");
    // A distinctive user id, so that the gui/12345 domain in the commands below can only come from
    // the host.
    mac.host.uid = 12345;
    const fs::path agent = mac.home / "Library" / "LaunchAgents" / "com.brenvik.restarter.plist";
    EXPECT_EQ(_macos_launch_agent_path(mac.host), agent);

    set_autostart(true, mac.host);

    EXPECT_EQ(read_file(agent),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "    <key>Label</key>\n"
              "    <string>com.brenvik.restarter</string>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/Applications/Brenvik &amp; Co &lt;beta&gt;.app/Contents/MacOS/"
              "BrenvikRestarter</string>\n"
              "    </array>\n"
              "    <key>RunAtLoad</key>\n"
              "    <true/>\n"
              "</dict>\n"
              "</plist>\n");
    // An agent already loaded under this label would make bootstrap fail, so bootout goes first.
    // Bootout names the service by its label, while bootstrap needs the path of the file that has
    // just been written.
    EXPECT_THAT(command_lines(mac.host.started()),
                ElementsAre(Call{"launchctl", "bootout", "gui/12345/com.brenvik.restarter"},
                            Call{"launchctl", "bootstrap", "gui/12345", agent.string()}));
    EXPECT_TRUE(is_autostart_enabled(mac.host));
}

TEST(MacAutostart, LaunchctlStatusIsIgnored) {
    HostWithHome mac("Darwin", "/Applications/Brenvik Restarter.app/Contents/MacOS/Brenvik");
    // Both launchctl calls report failure. Bootout does so whenever no such agent is loaded, which
    // is the normal state on a first enabling, so the status must not stop the change.
    mac.host.command_status["launchctl"] = 5;
    set_autostart(true, mac.host);
    EXPECT_TRUE(fs::is_regular_file(_macos_launch_agent_path(mac.host)));
    // One bootout and one bootstrap: the failing status of the first did not keep the second from
    // running.
    EXPECT_EQ(mac.host.started().size(), 2U);
    set_autostart(false, mac.host);
    EXPECT_FALSE(fs::exists(_macos_launch_agent_path(mac.host)));
}

TEST(MacAutostart, DisablingBootsOutAndDeletesTheAgentWhetherOrNotItExists) {
    HostWithHome mac("Darwin", "/Applications/Brenvik Restarter.app/Contents/MacOS/Brenvik");
    // This test sets no user id, so 501 is the one the fake host reports by default.
    const Call bootout{"launchctl", "bootout", "gui/501/com.brenvik.restarter"};

    // With no agent file present the bootout is still sent, since an agent can be loaded although
    // its file is gone.
    set_autostart(false, mac.host);
    EXPECT_THAT(command_lines(mac.host.started()), ElementsAre(bootout));
    EXPECT_FALSE(fs::exists(mac.home / "Library")) << "disabling creates nothing";

    write_file(_macos_launch_agent_path(mac.host), "an agent from an older location");
    EXPECT_TRUE(is_autostart_enabled(mac.host));
    set_autostart(false, mac.host);
    // started() keeps growing over the life of the host, so the second disabling shows up as a
    // second bootout after the first.
    EXPECT_THAT(command_lines(mac.host.started()), ElementsAre(bootout, bootout));
    EXPECT_FALSE(fs::exists(_macos_launch_agent_path(mac.host)));
    EXPECT_FALSE(is_autostart_enabled(mac.host));
}

// A launchctl that runs and reports failure is ignored, but one that cannot be started is an
// error. Since bootout is the first step in both directions, the change has to stop before the
// agent file is touched.
TEST(MacAutostart, LaunchctlThatCannotStartFailsTheChangeBeforeAnythingIsWritten) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabling" : "disabling");
        HostWithHome mac("Darwin", "/Applications/Brenvik Restarter.app/Contents/MacOS/Brenvik");
        mac.host.refuse_to_start = {"launchctl"};
        // Disabling needs an agent file beforehand, otherwise there would be nothing to show that
        // the failure left it alone.
        if (!enabled) {
            write_file(_macos_launch_agent_path(mac.host), "registered");
        }
        try {
            set_autostart(enabled, mac.host);
            ADD_FAILURE() << "a launchctl that cannot start went unnoticed";
        } catch (const Error& failure) {
            EXPECT_STREQ(failure.what(), "Could not start launchctl: refused by the fake host");
        }
        // The state must equal the one before the call: off when enabling failed, on when
        // disabling failed.
        EXPECT_EQ(is_autostart_enabled(mac.host), !enabled) << "the registration is unchanged";
    }
}

// On an unknown platform the call succeeds without effect. The checks cover each of the three ways
// to register: a file in the home folder, a started program and a registry value.
TEST(OtherPlatformAutostart, RegistersNothingAndIsAlwaysOff) {
    HostWithHome other("FreeBSD", "/usr/local/bin/BrenvikRestarter");
    set_autostart(true, other.host);
    EXPECT_FALSE(is_autostart_enabled(other.host));
    set_autostart(false, other.host);
    EXPECT_TRUE(fs::is_empty(other.home.path()));
    EXPECT_THAT(other.host.attempted(), IsEmpty());
    EXPECT_THAT(other.host.registry_snapshot(), IsEmpty());
}

#ifdef __linux__

TEST(LinuxAutostart, RealHostWritesUnderHomeForThisExecutable) {
    TempDir home;
    const ScopedEnvironment home_variable("HOME", home.path().string());
    // Removes the variable for this test. If the environment running the tests had set it, the
    // entry would land there and not under the temporary home.
    const ScopedEnvironment xdg_variable("XDG_CONFIG_HOME", std::nullopt);
    const restarter_core::Host& host = restarter_core::real_host();

    set_autostart(true, host);

    const fs::path entry = home / ".config" / "autostart" / "com.brenvik.restarter.desktop";
    const std::string text = read_file(entry);
    // Expects the path without quotes, so the test depends on its own executable lying at a path
    // that needs no quoting or escaping.
    EXPECT_THAT(text, HasSubstr("\nExec=" + host.executable_path().string() + "\n"));
    EXPECT_TRUE(is_autostart_enabled(host));
    set_autostart(false, host);
    EXPECT_FALSE(fs::exists(entry));
}

// The session's launcher (GLib's, through `gio launch`) starts exactly the registered file,
// whatever its path holds. A '%' is left out: the entry writes it "%%" as the format requires,
// but GLib looks the program up before it turns "%%" back into '%' and so finds no file.
TEST(LinuxAutostart, SessionLauncherStartsTheRegisteredProgramWhateverItsPathHolds) {
    const restarter_core::Host& real = restarter_core::real_host();
    if (!real.find_executable("gio")) {
        RESTARTER_CANNOT_RUN("gio is not installed: an install fault of scripts/setup "
                             "(libglib2.0-bin in scripts/packages/base.txt)");
    }
    // Between them the names cover spaces, double quotes, the characters escaped inside quotes,
    // shell operators and wildcards, a tab and non-ASCII letters.
    for (const std::string folder :
         {"plain", "two words", "say \"hi\"", "$HOME `id` back\\slash \\\\two",
          "it's a&b;c (x) #1 ~ * ? <>| tab\there", "Grüße"}) {
        SCOPED_TRACE(folder);
        TempDir root;
        const fs::path program = root / folder / "BrenvikRestarter";
        const fs::path report = root / "started-as";
        // The script reports the path it was started as. It writes to a .part file and renames it,
        // so the report appears under its final name only once it is complete and the waiting test
        // cannot read half of it.
        write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$BRENVIK_TEST_REPORT.part\" && "
                            "mv \"$BRENVIK_TEST_REPORT.part\" \"$BRENVIK_TEST_REPORT\"\n");
        fs::permissions(program, fs::perms::owner_all);
        // Set in the test's own environment, from which gio and then the script inherit it.
        const ScopedEnvironment report_variable("BRENVIK_TEST_REPORT", report.string());

        // The fake host supplies the home folder and the executable path, so the entry stays
        // inside the temporary folder; the real host is used only to run gio.
        FakeHost host("Linux");
        host.home = root / "home";
        host.executable = program;
        set_autostart(true, host);

        EXPECT_EQ(real.run_command({"gio", "launch", _linux_autostart_path(host).string()}), 0);
        // Stops the test when no report turns up, because the next line would read a missing file.
        // The entry's text is printed to show which escaping failed.
        ASSERT_TRUE(file_appears(report)) << read_file(_linux_autostart_path(host));
        // Equal only if the path came through quoting, key file and launcher unchanged.
        EXPECT_EQ(read_file(report), program.string());
    }
}

#endif
