// The browser catalogue, detection and launch, run for every platform through the fake host.
#include "browsers.hpp"
#include "cannot_run.hpp"
#include "fake_host.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using restarter_test::command_lines;

namespace {

using restarter_core::_windows_browser_path;
using restarter_core::BROWSER_CHOICES;
using restarter_core::detect_installed_browsers;
using restarter_core::Error;
using restarter_core::open_url;
using restarter_core::ProcessStartError;
using restarter_core::RegistryHive;
using restarter_core::RegistryView;
using restarter_test::FakeHost;
using restarter_test::StartedProgram;
using restarter_test::TempDir;
using testing::ElementsAre;
using testing::IsEmpty;

// One recorded start: the program followed by its arguments.
using Call = std::vector<std::string>;
using Labels = std::vector<std::string>;

// Contains '&', double quotes and a space, so a launch that split the address or passed it through
// a shell would not record it as one intact argument.
const std::string URL = "https://brenvik.example/surf/ann?from=restarter&note=\"two words\"";
// The program name under which the fake host records a call of the platform's own opener, so that
// such calls can be compared like ordinary starts.
const std::string DEFAULT_OPENER = "<default-browser>";
// Ends in a backslash; the tests append the name of the executable to get the full key.
const std::string APP_PATHS = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

const std::string CHROME_PROGRAM_FILES =
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
const std::string CHROME_PROGRAM_FILES_X86 =
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";
const std::string FIREFOX_PROGRAM_FILES = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";
const std::string FIREFOX_PROGRAM_FILES_X86 =
    "C:\\Program Files (x86)\\Mozilla Firefox\\firefox.exe";
// Edge differs from the other two browsers in the order of its fixed folders: the x86 one is tried
// first, as the resolution table below expects.
const std::string EDGE_PROGRAM_FILES =
    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string EDGE_PROGRAM_FILES_X86 =
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";

// A Linux search path on which each of `commands` lives in /usr/bin.
void put_on_path(FakeHost& host, const std::set<std::string>& commands) {
    for (const std::string& command : commands) {
        // Hosts of other platforms use this helper too. There a path under /usr/bin in a result
        // tells that the search path supplied it, and its absence that the search path was not
        // consulted.
        host.path_executables[command] = "/usr/bin/" + command;
    }
}

// macOS tests lay out the application folders themselves; a real /Applications would
// show through the fake's file probes.
bool has_real_applications_folder() {
    std::error_code error;
    // The overload with an error code returns false when the folder cannot be examined, where the
    // other one would throw out of the test.
    return std::filesystem::exists("/Applications", error);
}

// The list of choices depends on the platform alone, not on what is installed. An unknown system
// such as FreeBSD is offered the same labels as Windows, although detection finds none of them
// there.
TEST(BrowserCatalogue, OffersThePlatformsLabelsWithSystemDefaultFirst) {
    const struct {
        std::string system;
        Labels expected;
    } cases[]{
        {"Linux", {"System Default", "Google Chrome", "Firefox", "Chromium"}},
        {"Darwin", {"System Default", "Google Chrome", "Firefox", "Microsoft Edge", "Safari"}},
        {"Windows", {"System Default", "Google Chrome", "Firefox", "Microsoft Edge"}},
        {"FreeBSD", {"System Default", "Google Chrome", "Firefox", "Microsoft Edge"}},
    };
    for (const auto& c : cases) {
        FakeHost host(c.system);
        EXPECT_EQ(BROWSER_CHOICES(host), c.expected) << c.system;
    }
}

TEST(BrowserDetection, WithNothingInstalledFindsOnlySystemDefaultOnEveryPlatform) {
    if (has_real_applications_folder()) {
        RESTARTER_CANNOT_RUN("this machine has a real /Applications folder");
    }
    for (const std::string system : {"Linux", "Darwin", "Windows", "FreeBSD"}) {
        TempDir home;
        FakeHost host(system);
        host.home = home.path();
        // Gives the Windows case a per-user folder to look in as well, so that finding nothing
        // covers that location too.
        host.environment["LocalAppData"] = "C:\\Users\\ann\\AppData\\Local";
        EXPECT_EQ(detect_installed_browsers(host), Labels{"System Default"}) << system;
    }
}

TEST(BrowserDetection, ListsEveryInstalledBrowserOnceInTableOrder) {
    FakeHost linux_host("Linux");
    // Chrome and Chromium are each present under both of their command names, and each label may
    // still appear only once. Chromium is also named first here but has to come last in the
    // result.
    put_on_path(linux_host, {"chromium-browser", "chromium", "firefox", "google-chrome-stable",
                             "google-chrome"});
    EXPECT_EQ(detect_installed_browsers(linux_host),
              (Labels{"System Default", "Google Chrome", "Firefox", "Chromium"}));

    FakeHost mac_host("Darwin");
    TempDir home;
    mac_host.home = home.path();
    // Installs every application twice, for the whole machine and for the user, which must not
    // list it twice. A real /Applications folder does no harm in this test, since all four known
    // browsers are expected anyway.
    for (const std::string app : {"Safari", "Microsoft Edge", "Firefox", "Google Chrome"}) {
        mac_host.virtual_directories.insert("/Applications/" + app + ".app");
        std::filesystem::create_directories(home / "Applications" / (app + ".app"));
    }
    EXPECT_EQ(detect_installed_browsers(mac_host),
              (Labels{"System Default", "Google Chrome", "Firefox", "Microsoft Edge", "Safari"}));

    FakeHost windows_host("Windows");
    // Chrome sits in both Program Files folders and must be listed once. Firefox is only in the
    // x86 folder and counts just the same.
    windows_host.virtual_files = {EDGE_PROGRAM_FILES, FIREFOX_PROGRAM_FILES_X86,
                                  CHROME_PROGRAM_FILES, CHROME_PROGRAM_FILES_X86};
    EXPECT_EQ(detect_installed_browsers(windows_host),
              (Labels{"System Default", "Google Chrome", "Firefox", "Microsoft Edge"}));
}

TEST(BrowserDetection, UnknownPlatformFindsNothingAndLaunchesGoStraightToTheDefaultOpener) {
    FakeHost host("FreeBSD");
    // Everything the three known platforms look for is in place, so a probe borrowed from one of
    // them would betray itself by finding something.
    put_on_path(host, {"google-chrome", "firefox", "chromium", "xdg-open", "chrome.exe"});
    host.virtual_files = {CHROME_PROGRAM_FILES, FIREFOX_PROGRAM_FILES, EDGE_PROGRAM_FILES};
    host.virtual_directories = {"/Applications/Google Chrome.app", "/Applications/Firefox.app"};

    EXPECT_EQ(detect_installed_browsers(host), Labels{"System Default"});
    for (const std::string choice : {"Google Chrome", "Firefox", "Chromium", "System Default"}) {
        open_url(URL, choice, host);
    }
    // Four launches give exactly four calls of the default opener. Not even xdg-open is tried,
    // although it is on the search path.
    EXPECT_THAT(command_lines(host.attempted()),
                ElementsAre(Call{DEFAULT_OPENER, URL}, Call{DEFAULT_OPENER, URL},
                            Call{DEFAULT_OPENER, URL}, Call{DEFAULT_OPENER, URL}));
}

// A browser may be installed under its second command name only. Detection has to accept that
// name, and the launch has to start the same command instead of insisting on the first.
TEST(LinuxBrowsers, SecondCommandNameAloneIsDetectedAndLaunched) {
    const struct {
        std::string command;
        std::string label;
    } cases[]{
        {"google-chrome-stable", "Google Chrome"},
        {"chromium-browser", "Chromium"},
    };
    for (const auto& c : cases) {
        FakeHost host("Linux");
        put_on_path(host, {c.command, "xdg-open"});
        EXPECT_EQ(detect_installed_browsers(host), (Labels{"System Default", c.label}));

        open_url(URL, c.label, host);
        EXPECT_THAT(command_lines(host.attempted()),
                    ElementsAre(Call{"/usr/bin/" + c.command, URL}))
            << c.label;
    }
}

// Each row gives a choice, the commands on the search path, the programs that refuse to start, and
// the attempts expected in order, refused ones included. When both Chrome commands refuse, three
// attempts are recorded: the two commands and then xdg-open. The default opener comes last, when
// xdg-open is missing or refuses as well.
TEST(LinuxBrowsers, LaunchFallsBackFromCommandToCommandThenXdgOpenThenTheDefaultOpener) {
    const struct {
        std::string name;
        std::string choice;
        std::set<std::string> on_path;
        // Holds resolved paths, not command names, because the fake compares them with the program
        // it is asked to start.
        std::set<std::string> refused;
        std::vector<Call> expected;
    } cases[]{
        {"chosen browser starts",
         "Chromium",
         {"chromium", "chromium-browser", "xdg-open"},
         {},
         {{"/usr/bin/chromium", URL}}},
        {"first command refuses, second starts",
         "Chromium",
         {"chromium", "chromium-browser", "xdg-open"},
         {"/usr/bin/chromium"},
         {{"/usr/bin/chromium", URL}, {"/usr/bin/chromium-browser", URL}}},
        {"every command refuses",
         "Google Chrome",
         {"google-chrome", "google-chrome-stable", "xdg-open"},
         {"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable"},
         {{"/usr/bin/google-chrome", URL},
          {"/usr/bin/google-chrome-stable", URL},
          {"/usr/bin/xdg-open", URL}}},
        {"every command refuses and xdg-open is missing",
         "Firefox",
         {"firefox"},
         {"/usr/bin/firefox"},
         {{"/usr/bin/firefox", URL}, {DEFAULT_OPENER, URL}}},
        {"every command refuses and so does xdg-open",
         "Firefox",
         {"firefox", "xdg-open"},
         {"/usr/bin/firefox", "/usr/bin/xdg-open"},
         {{"/usr/bin/firefox", URL}, {"/usr/bin/xdg-open", URL}, {DEFAULT_OPENER, URL}}},
        {"chosen browser not installed", "Firefox", {"xdg-open"}, {}, {{"/usr/bin/xdg-open", URL}}},
        {"System Default",
         "System Default",
         {"firefox", "xdg-open"},
         {},
         {{"/usr/bin/xdg-open", URL}}},
        {"empty choice", "", {"firefox", "xdg-open"}, {}, {{"/usr/bin/xdg-open", URL}}},
        {"System Default without xdg-open",
         "System Default",
         {"firefox"},
         {},
         {{DEFAULT_OPENER, URL}}},
        {"System Default with xdg-open refusing",
         "System Default",
         {"xdg-open"},
         {"/usr/bin/xdg-open"},
         {{"/usr/bin/xdg-open", URL}, {DEFAULT_OPENER, URL}}},
        {"label of another platform",
         "Safari",
         {"safari", "xdg-open"},
         {},
         {{"/usr/bin/xdg-open", URL}}},
        {"label of another platform without xdg-open",
         "Microsoft Edge",
         {"microsoft-edge"},
         {},
         {{DEFAULT_OPENER, URL}}},
    };
    for (const auto& c : cases) {
        FakeHost host("Linux");
        put_on_path(host, c.on_path);
        host.refuse_to_start = c.refused;
        // A refused start leads to the next candidate and must not reach the caller as an
        // exception.
        EXPECT_NO_THROW(open_url(URL, c.choice, host)) << c.name;
        EXPECT_EQ(command_lines(host.attempted()), c.expected) << c.name;
    }
}

TEST(LinuxBrowsers, DefaultArgumentMeansSystemDefault) {
    FakeHost host("Linux");
    // Firefox is on the path as well, yet the address goes to xdg-open: the system default does
    // not pick a browser by itself.
    put_on_path(host, {"xdg-open", "firefox"});
    open_url(URL, restarter_core::SYSTEM_DEFAULT_BROWSER, host);
    EXPECT_THAT(command_lines(host.started()), ElementsAre(Call{"/usr/bin/xdg-open", URL}));
}

TEST(MacBrowsers, ApplicationFolderInTheUsersApplicationsCounts) {
    // With a real folder in place, browsers installed on the machine would be detected along with
    // the ones laid out here and the exact comparison would fail.
    if (has_real_applications_folder()) {
        RESTARTER_CANNOT_RUN("this machine has a real /Applications folder");
    }
    TempDir home;
    FakeHost host("Darwin");
    host.home = home.path();
    std::filesystem::create_directories(home / "Applications" / "Firefox.app");
    // A plain file with an application's name is no application.
    restarter_test::write_file(home / "Applications" / "Safari.app", "not a bundle");
    // Firefox exists in the user's folder and Edge in the machine's, so the expected list proves
    // that both places are searched. Safari stays out because its entry is a file and not a
    // folder.
    host.virtual_directories.insert("/Applications/Microsoft Edge.app");

    EXPECT_EQ(detect_installed_browsers(host),
              (Labels{"System Default", "Firefox", "Microsoft Edge"}));
}

TEST(MacBrowsers, ChosenBrowserIsOpenedByNameEvenWhenAbsentWithoutFallBack) {
    FakeHost host("Darwin");
    put_on_path(host, {"xdg-open"});
    // No application was laid out, so Edge counts as not installed. The open command itself starts
    // without trouble, which is why the launch ends there; nothing checks beforehand whether the
    // application exists.
    open_url(URL, "Microsoft Edge", host);
    EXPECT_THAT(command_lines(host.attempted()),
                ElementsAre(Call{"/usr/bin/open", "-a", "Microsoft Edge", URL}));
}

TEST(MacBrowsers, RefusedOpenCommandAndSystemDefaultUseTheDefaultOpener) {
    FakeHost host("Darwin");
    put_on_path(host, {"xdg-open", "open"});
    // Only this absolute path refuses. Putting open on the search path above makes no difference,
    // since the launch names the path directly.
    host.refuse_to_start = {"/usr/bin/open"};
    open_url(URL, "Safari", host);
    open_url(URL, "System Default", host);
    open_url(URL, "Chromium", host);
    // Three launches make four attempts. Safari is tried and refused before the opener takes over,
    // while System Default and Chromium, which has no entry on macOS, go to the opener at once.
    EXPECT_THAT(command_lines(host.attempted()),
                ElementsAre(Call{"/usr/bin/open", "-a", "Safari", URL}, Call{DEFAULT_OPENER, URL},
                            Call{DEFAULT_OPENER, URL}, Call{DEFAULT_OPENER, URL}));
}

// One App Paths registration of a table row. The hive and the view say where it is stored, and the
// data is the path it names; the key follows from the row's label in the loop below.
struct RegistryEntry {
    RegistryHive hive;
    RegistryView view;
    std::string data;
};

// The first source that names an existing file wins: the user's App Paths entry, the machine's
// 64-bit and then 32-bit view, the fixed install folders, and last the search path. Most rows also
// supply a later source that would match, so a wrong order gives a different path and not just a
// missing one.
TEST(WindowsBrowsers, ResolvesThroughAppPathsThenFixedLocationsThenTheSearchPath) {
    const std::string user_chrome = "D:\\User\\chrome.exe";
    const std::string machine64_chrome = "D:\\Machine64\\chrome.exe";
    const std::string machine32_chrome = "D:\\Machine32\\chrome.exe";
    const std::string local_chrome =
        "C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe";
    const RegistryHive CU = RegistryHive::CurrentUser;
    const RegistryHive LM = RegistryHive::LocalMachine;

    const struct {
        std::string name;
        std::string label;
        std::vector<RegistryEntry> app_paths;
        std::set<std::string> files;
        // Paths that exist as folders. An entry pointing at one of them must be passed over like
        // an entry whose file is missing.
        std::set<std::string> folders;
        // Without a value the variable stays unset, and the fixed location under it must then be
        // left out even if a file lies there.
        std::optional<std::string> local_app_data;
        bool on_search_path;
        // No value means that the label leads to no program at all.
        std::optional<std::string> expected;
    } cases[]{
        {"per-user entry beats the machine's",
         "Google Chrome",
         {{CU, RegistryView::Default, user_chrome}, {LM, RegistryView::Bits64, machine64_chrome}},
         {user_chrome, machine64_chrome, CHROME_PROGRAM_FILES},
         {},
         std::nullopt,
         true,
         user_chrome},
        {"per-user entry naming a missing file is skipped",
         "Google Chrome",
         {{CU, RegistryView::Default, user_chrome}, {LM, RegistryView::Bits64, machine64_chrome}},
         {machine64_chrome, machine32_chrome},
         {},
         std::nullopt,
         true,
         machine64_chrome},
        {"per-user entry naming a folder is skipped",
         "Google Chrome",
         {{CU, RegistryView::Default, user_chrome}, {LM, RegistryView::Bits32, machine32_chrome}},
         {machine32_chrome},
         {user_chrome},
         std::nullopt,
         true,
         machine32_chrome},
        {"empty values are skipped, 64-bit view before 32-bit view",
         "Google Chrome",
         {{CU, RegistryView::Default, ""},
          {LM, RegistryView::Bits64, machine64_chrome},
          {LM, RegistryView::Bits32, machine32_chrome}},
         {machine64_chrome, machine32_chrome},
         {},
         std::nullopt,
         false,
         machine64_chrome},
        {"missing 64-bit file moves on to the 32-bit view",
         "Google Chrome",
         {{LM, RegistryView::Bits64, machine64_chrome},
          {LM, RegistryView::Bits32, machine32_chrome}},
         {machine32_chrome, CHROME_PROGRAM_FILES},
         {},
         std::nullopt,
         false,
         machine32_chrome},
        {"values are taken verbatim: a quoted path names no file",
         "Google Chrome",
         {{CU, RegistryView::Default, "\"" + user_chrome + "\""}},
         {user_chrome, CHROME_PROGRAM_FILES_X86},
         {},
         std::nullopt,
         false,
         CHROME_PROGRAM_FILES_X86},
        {"per-user entry is read without a view",
         "Google Chrome",
         {{CU, RegistryView::Bits64, user_chrome}, {LM, RegistryView::Default, machine64_chrome}},
         {user_chrome, machine64_chrome},
         {},
         std::nullopt,
         true,
         "/usr/bin/chrome.exe"},
        {"Chrome in both Program Files folders",
         "Google Chrome",
         {},
         {CHROME_PROGRAM_FILES_X86, CHROME_PROGRAM_FILES},
         {},
         std::nullopt,
         true,
         CHROME_PROGRAM_FILES},
        {"Firefox in both Program Files folders",
         "Firefox",
         {},
         {FIREFOX_PROGRAM_FILES_X86, FIREFOX_PROGRAM_FILES},
         {},
         std::nullopt,
         true,
         FIREFOX_PROGRAM_FILES},
        {"Edge in both Program Files folders",
         "Microsoft Edge",
         {},
         {EDGE_PROGRAM_FILES, EDGE_PROGRAM_FILES_X86},
         {},
         std::nullopt,
         true,
         EDGE_PROGRAM_FILES_X86},
        {"Chrome under LocalAppData",
         "Google Chrome",
         {},
         {local_chrome},
         {},
         "C:\\Users\\ann\\AppData\\Local",
         false,
         local_chrome},
        {"Chrome under LocalAppData with the variable unset",
         "Google Chrome",
         {},
         {local_chrome},
         {},
         std::nullopt,
         false,
         std::nullopt},
        {"only on the search path",
         "Firefox",
         {},
         {},
         {},
         std::nullopt,
         true,
         "/usr/bin/firefox.exe"},
        {"nowhere", "Microsoft Edge", {}, {}, {}, std::nullopt, false, std::nullopt},
        {"label without an executable", "Chromium", {}, {}, {}, std::nullopt, true, std::nullopt},
        {"label of another platform", "Safari", {}, {}, {}, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeHost host("Windows");
        // Labels other than Firefox and Edge fall to chrome.exe. For Chromium and Safari the name
        // is never used, because their rows list no registry entries.
        const std::string exe = c.label == "Firefox"          ? "firefox.exe"
                                : c.label == "Microsoft Edge" ? "msedge.exe"
                                                              : "chrome.exe";
        for (const RegistryEntry& entry : c.app_paths) {
            host.set_registry_value(entry.hive, entry.view, APP_PATHS + exe, "", entry.data);
        }
        host.virtual_files = c.files;
        host.virtual_directories = c.folders;
        if (c.local_app_data) {
            host.environment["LocalAppData"] = *c.local_app_data;
        }
        if (c.on_search_path) {
            // Programs matching Chromium and Safari are on the path too. Their rows still expect
            // no result, so a label missing from the Windows table must not be looked up by its
            // own name.
            for (const std::string name : {"chrome.exe", "firefox.exe", "msedge.exe", "Chromium",
                                           "chromium.exe", "Safari", "safari.exe"}) {
                host.path_executables[name] = "/usr/bin/" + name;
            }
        }
        EXPECT_EQ(_windows_browser_path(c.label, host), c.expected) << c.name;
    }
}

// The registry entry, the fixed file and the search path would each yield Chrome on Windows. On a
// Linux host none of them may be used.
TEST(WindowsBrowsers, NoRegistryOrWindowsPathsOffWindows) {
    FakeHost host("Linux");
    host.set_registry_value(RegistryHive::CurrentUser, RegistryView::Default,
                            APP_PATHS + "chrome.exe", "", CHROME_PROGRAM_FILES);
    host.virtual_files = {CHROME_PROGRAM_FILES};
    host.path_executables["chrome.exe"] = "/usr/bin/chrome.exe";
    EXPECT_EQ(_windows_browser_path("Google Chrome", host), std::nullopt);
}

TEST(WindowsBrowsers, EveryResolutionReadsTheEnvironmentAndDiskAgain) {
    const std::string local_chrome = "E:\\Profiles\\ann\\Google\\Chrome\\Application\\chrome.exe";
    FakeHost host("Windows");
    host.virtual_files = {local_chrome};
    // The file is already there, but without LocalAppData its folder is unknown, so Chrome is not
    // found yet.
    EXPECT_EQ(detect_installed_browsers(host), Labels{"System Default"});

    // Only the environment changes between the two calls on the same host. A result or variable
    // remembered from the first call would keep Chrome hidden.
    host.environment["LocalAppData"] = "E:\\Profiles\\ann";
    EXPECT_EQ(detect_installed_browsers(host), (Labels{"System Default", "Google Chrome"}));
    EXPECT_EQ(_windows_browser_path("Google Chrome", host), local_chrome);
}

TEST(WindowsBrowsers, LaunchResolvesAgainAndPassesTheAddressAsTheOnlyArgument) {
    const std::string moved_chrome = "D:\\Apps\\Chrome\\chrome.exe";
    FakeHost host("Windows");
    put_on_path(host, {"xdg-open"});
    host.virtual_files = {CHROME_PROGRAM_FILES};
    ASSERT_EQ(detect_installed_browsers(host), (Labels{"System Default", "Google Chrome"}));

    // Chrome moves after detection; the launch must find it where it is now.
    host.virtual_files = {moved_chrome};
    // The assignment above replaced the whole set of files, so the old location is gone and this
    // entry is the only way to the new one. A path kept from detection would lead to a missing
    // file.
    host.set_registry_value(RegistryHive::CurrentUser, RegistryView::Default,
                            APP_PATHS + "chrome.exe", "", moved_chrome);
    open_url(URL, "Google Chrome", host);
    // One attempt with the address as a single argument, its space and quotes untouched; xdg-open
    // on the search path plays no part on Windows.
    EXPECT_THAT(command_lines(host.attempted()), ElementsAre(Call{moved_chrome, URL}));
}

TEST(WindowsBrowsers, MissingLackingOrRefusedBrowserGoesToTheDefaultOpener) {
    FakeHost host("Windows");
    put_on_path(host, {"xdg-open", "chromium"});
    host.virtual_files = {FIREFOX_PROGRAM_FILES};
    host.refuse_to_start = {FIREFOX_PROGRAM_FILES};

    open_url(URL, "Microsoft Edge", host); // not installed
    open_url(URL, "Chromium", host);       // no entry on Windows
    open_url(URL, "Firefox", host);        // refuses to start
    open_url(URL, "", host);
    // Four launches make five attempts, since only Firefox is found and tried before it refuses.
    // The chromium command on the search path is ignored, because Windows has no entry for that
    // label.
    EXPECT_THAT(command_lines(host.attempted()),
                ElementsAre(Call{DEFAULT_OPENER, URL}, Call{DEFAULT_OPENER, URL},
                            Call{FIREFOX_PROGRAM_FILES, URL}, Call{DEFAULT_OPENER, URL},
                            Call{DEFAULT_OPENER, URL}));
}

// Falling back is meant for a program that refuses to start. Other errors have to reach the
// caller, whether they arise in a chosen browser, in xdg-open or in the macOS open command.
TEST(BrowserLaunch, FailureOtherThanARefusedStartPropagatesWithoutFallBack) {
    const struct {
        std::string system;
        std::string choice;
        std::string failing_program;
    } cases[]{
        {"Linux", "Firefox", "/usr/bin/firefox"},
        {"Linux", "System Default", "/usr/bin/xdg-open"},
        {"Darwin", "Safari", "/usr/bin/open"},
        {"Windows", "Firefox", FIREFOX_PROGRAM_FILES},
    };
    for (const auto& c : cases) {
        FakeHost host(c.system);
        put_on_path(host, {"firefox", "xdg-open"});
        host.virtual_files = {FIREFOX_PROGRAM_FILES};
        // Makes the fake raise a plain Error for this program, unlike refuse_to_start, which
        // stands for a refused start.
        host.fail_with_error = {c.failing_program};

        bool propagated = false;
        try {
            open_url(URL, c.choice, host);
        } catch (const ProcessStartError&) {
            ADD_FAILURE() << "the fake raised a plain Error";
        } catch (const Error&) {
            propagated = true;
        }
        EXPECT_TRUE(propagated) << c.system << " " << c.choice;
        EXPECT_THAT(command_lines(host.started()), IsEmpty()) << c.system << " " << c.choice;
        // The failing program is the only one attempted. A second entry would mean that the error
        // had been treated like a refusal.
        EXPECT_EQ(host.attempted().size(), 1u) << c.system << " " << c.choice;
    }
}

TEST(BrowserLaunch, ConcurrentLaunchesFromSeveralThreadsAreAllCarriedOut) {
    FakeHost host("Linux");
    put_on_path(host, {"firefox", "chromium-browser", "xdg-open"});
    host.refuse_to_start = {"/usr/bin/chromium-browser"};
    // The four choices take different routes. Firefox starts directly, Chromium refuses and falls
    // back to xdg-open, System Default goes to xdg-open, and so does Google Chrome, which is not
    // on the path and adds no attempt of its own.
    const Labels choices{"Firefox", "Chromium", "System Default", "Google Chrome"};

    std::vector<std::thread> threads;
    for (const std::string& choice : choices) {
        threads.emplace_back([&host, choice] {
            for (int i = 0; i < 25; ++i) {
                open_url(URL, choice, host);
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads have to end before the records are counted, and before the host they hold by
        // reference goes out of scope.
        thread.join();
    }
    // Every launch ends in exactly one started program; Chromium's refusal adds attempts.
    EXPECT_EQ(host.started().size(), 100u);
    // Four threads with 25 launches each start 100 programs, and the 25 refused Chromium attempts
    // bring the total to 125. A record lost between threads would lower one of the counts.
    EXPECT_EQ(host.attempted().size(), 125u);
}

} // namespace
