#include "log_messages.hpp"
#include "open_picker.hpp"
#include "process_events_until.hpp"
#include "restarter_app.hpp"
#include "unanswered_dialog_guard.hpp"

#include "browser_picker.hpp"
#include "extension.hpp"
#include "fake_host.hpp"
#include "https_server.hpp"
#include "main_window.hpp"
#include "scripted_dialogs.hpp"
#include "settings.hpp"
#include "temp_dir.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_test::FakeHost;
using restarter_test::open_picker;
using restarter_test::read_file;
using restarter_test::ScriptedDialogs;
using restarter_test::ShownDialog;
using restarter_test::TempDir;
using restarter_test::TestServer;
using restarter_test::UnansweredDialogGuard;
using restarter_test::write_file;

using restarter_test::process_events_until;
using ::testing::HasSubstr;

namespace {

// The expected wordings are written out here in full, so a changed text in the program fails these
// tests until it is changed here too.
const char* const NO_FILES_TEXT = "Extension files not found in this build.";
const char* const PENDING_TEXT =
    "Surfs in a real tab instead of an embedded frame, so it also works on sites that block "
    "framing. One-time setup, about 30 seconds.";
const char* const READY_TEXT =
    "Extracted and ready. Click Set up again any time to reopen the browser's extensions page.";
const char* const FIRST_RUN_QUESTION =
    "Set up the Brenvik browser extension now? It surfs in a real tab instead of an embedded "
    "frame, so it also works on sites that block framing \u2014 takes about 30 seconds.\n\nYou "
    "can always do this later from the Browser Extension section.";

// Runs the event loop until a timer started now with `delay_ms` has fired, so that every
// timer due earlier has fired as well.
void process_events_past(int delay_ms) {
    bool fired = false;
    QTimer::singleShot(delay_ms, [&fired] { fired = true; });
    // A fatal assertion is possible because this function returns void. It leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(process_events_until([&fired] { return fired; }));
}

// A fake host that also remembers every search-path lookup, to tell whether detection ran.
class LookupRecordingHost : public FakeHost {
public:
    using FakeHost::FakeHost;

    // Notes the name first and then answers as the plain fake does, so recording does not change
    // what is found, and failed lookups are recorded too.
    std::optional<fs::path> find_executable(const std::string& name) const override {
        std::lock_guard lock(lookups_mutex_);
        lookups_.push_back(name);
        return FakeHost::find_executable(name);
    }
    // Returns a copy made under the lock, so a caller can loop over it while further lookups are
    // added.
    std::vector<std::string> lookups() const {
        std::lock_guard lock(lookups_mutex_);
        return lookups_;
    }
    void forget_lookups() {
        std::lock_guard lock(lookups_mutex_);
        lookups_.clear();
    }

private:
    // Both members are mutable because find_executable() is const yet has to record; the mutex is
    // held wherever `lookups_` is touched.
    mutable std::mutex lookups_mutex_;
    mutable std::vector<std::string> lookups_;
};

// The browser-specific parts of the box that ends a setup.
struct FinishSteps {
    std::string first;
    std::string second;
    // Follows step 3, which is the same for all browsers and so is part of finish_text() itself.
    std::string closing;
};

// Builds the complete expected text, so tests compare the whole box and not fragments of it.
// Folder and browser name are inserted as given; only the two steps and the closing line differ
// between browsers.
std::string finish_text(const std::string& folder, const std::string& browser,
                        const FinishSteps& steps) {
    return "The extension folder is ready and its path is already on your clipboard:\n\n" + folder +
           "\n\nIn the " + browser + " tab that just opened:\n1. " + steps.first + "\n2. " +
           steps.second + "\n3. Paste the path (\u2318V / Ctrl+V) and confirm\n\n" + steps.closing;
}

const FinishSteps LOAD_UNPACKED_STEPS{
    "Turn on Developer mode (top-right switch)", "Click \"Load unpacked\" and select the folder",
    "That's it \u2014 browsers don't allow installing extensions silently, this last click is the "
    "only manual step."};
// Firefox's about:debugging has no Developer mode switch, and forgets a temporary add-on when
// Firefox quits.
const FinishSteps FIREFOX_STEPS{
    "Make sure \"This Firefox\" is selected (left sidebar)",
    "Click \"Load Temporary Add-on\u2026\" and pick manifest.json from the folder",
    "Firefox removes a temporary add-on when it quits: after each Firefox restart, click Set up "
    "again and repeat these steps."};

// An installed program in a temporary folder (<root>/bin/BrenvikRestarter, resources in
// <root>/share/brenvik-restarter with the extension), a home folder of its own and a local
// service for the base URL, so that nothing leaves the machine.
class ExtensionSetupTest : public ::testing::Test {
protected:
    TempDir root;
    LookupRecordingHost host{"Linux"};
    ScriptedDialogs dialogs;
    TestServer service{restarter_test::TLS_WHERE_AVAILABLE};
    // Becomes null when a test deletes the window, so the destructor can delete it again without
    // harm.
    QPointer<MainWindow> window;
    RestarterApp* app = nullptr;

    fs::path resources = root / "share" / "brenvik-restarter";
    fs::path source = resources / "browser-extension";
    fs::path home = root / "home";

    // Lays out the installed program before any window exists. The two manifests differ in content
    // so that a test can tell which one ended up in a copy.
    ExtensionSetupTest() {
        host.executable = root / "bin" / "BrenvikRestarter";
        host.home = home;
        write_file(resources / "icon.png", "png");
        write_file(source / "manifest.json", R"({"for": "chromium"})");
        write_file(source / "manifest.firefox.json", R"({"for": "firefox"})");
        write_file(source / "content.js", "// content\n");
        restarter_test::trust_test_ca();
        service.start();
        // The clipboard belongs to the whole process, not to the fixture. A known text lets the
        // failing cases prove that the setup left it alone.
        QGuiApplication::clipboard()->setText("before the setup");
    }

    // Deleted in the body, while `host`, `dialogs` and `service` are still alive, because the app
    // was given pointers to the first two.
    ~ExtensionSetupTest() override { delete window.data(); }

    fs::path config_path() const { return home / ".brenvik-restarter" / "config.json"; }
    fs::path install_dir() const { return home / ".brenvik-restarter" / "extension"; }

    // The settings file with the local service; the first-run offer counts as made unless the
    // members say otherwise.
    void write_config(const std::string& members) {
        // For example, the members `"browser": "Firefox"` give an object with base_url, then
        // extension_prompted set to true, then browser. The flag is added only when the members do
        // not name it, so the key never appears twice.
        std::string text = "{\"base_url\": \"" + service.origin() + "\"";
        if (members.find("extension_prompted") == std::string::npos) {
            text += ", \"extension_prompted\": true";
        }
        // With empty members nothing is added after the flag, which keeps a stray comma out of the
        // JSON.
        write_file(config_path(), text + (members.empty() ? "" : ", " + members) + "}");
    }

    // What the setup put on the log queue, taken before the pump shows it.
    std::vector<std::string> queued_log() const { return app->log_queue->take_all(); }

    // Overwrites `window` without deleting an earlier one, so a test that opens a second window
    // must delete the first itself. Recorded dialogs are kept as well.
    void open_window() {
        window = new MainWindow;
        app = new RestarterApp(window, {.host = &host, .dialogs = &dialogs});
    }

    void installed(std::initializer_list<const char*> commands) {
        for (const char* command : commands) {
            // A Linux path of the fake host, spelt the same in the Windows build.
            host.path_executables[command] = std::string("/usr/bin/") + command;
        }
    }

    QStringList log_messages() const { return restarter_test::log_messages(*app->log_text); }

    // Puts a marker on the log queue and waits until the pump shows it, so that everything
    // queued before it is in the log.
    QStringList drained_log() {
        // Use this once per window: a marker left in the log by an earlier call would satisfy the
        // wait before newer lines had arrived.
        app->log_queue->put("-- marker --");
        EXPECT_TRUE(process_events_until([&] { return log_messages().contains("-- marker --"); }));
        QStringList messages = log_messages();
        messages.removeAll("-- marker --");
        return messages;
    }

    static QString extracted_line(const fs::path& folder) {
        return QString::fromStdString("Extension extracted to " + folder.string() +
                                      " \u2014 folder path copied to clipboard.");
    }

    std::vector<restarter_test::StartedProgram> started() const { return host.started(); }
};

} // namespace

// Readable failure messages for labels.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace restarter_test {
// Lives in the namespace of StartedProgram because googletest finds comparison and printing
// functions through the argument's own namespace.
bool operator==(const StartedProgram& a, const StartedProgram& b) {
    return a.program == b.program && a.args == b.args;
}
void PrintTo(const StartedProgram& started, std::ostream* out) {
    *out << started.program;
    // Brackets around each argument make empty ones and ones with spaces visible in a failure
    // message.
    for (const std::string& arg : started.args) {
        *out << " [" << arg << "]";
    }
}
void PrintTo(const ShownDialog& shown, std::ostream* out) {
    *out << shown.kind << " \"" << shown.title << "\": " << shown.text;
}
} // namespace restarter_test

TEST_F(ExtensionSetupTest, StatusSaysWhetherTheFilesAreThereAndExtracted) {
    struct Case {
        const char* name;
        // Runs before the window opens, so the status under test is the one worked out at
        // start-up.
        std::function<void()> prepare;
        const char* text;
        bool button_enabled;
    };
    const Case cases[] = {
        {"no extension in this build", [this] { fs::remove_all(source); }, NO_FILES_TEXT, false},
        {"a plain file in place of the extension",
         [this] {
             // The folder has to go first, since a plain file cannot take its name while it
             // exists.
             fs::remove_all(source);
             write_file(source, "not a folder");
         },
         NO_FILES_TEXT, false},
        {"not extracted yet", [] {}, PENDING_TEXT, true},
        // Only the install folder itself counts, not the copies in it.
        {"extracted", [this] { fs::create_directories(install_dir()); }, READY_TEXT, true},
    };
    write_config("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        open_window();
        EXPECT_EQ(app->extension_status_label->text().toStdString(), c.text);
        EXPECT_EQ(app->extension_btn->isEnabled(), c.button_enabled);
        delete window.data();
        // Undoes whatever the row prepared: the source is rebuilt as a folder, with a single
        // manifest, and the install folder is removed, so the next row starts from "not extracted
        // yet".
        fs::remove_all(source);
        fs::remove_all(install_dir());
        write_file(source / "manifest.json", "{}");
    }

    // A selection in the browser list looks again.
    open_window();
    EXPECT_EQ(app->extension_status_label->text().toStdString(), PENDING_TEXT);
    fs::create_directories(install_dir());
    // The signal is sent by hand because Qt emits it for a user's choice even when the index stays
    // the same, while setting the same index from code would emit nothing.
    emit app->browser_combo->activated(0);
    EXPECT_EQ(app->extension_status_label->text().toStdString(), READY_TEXT);
    fs::remove_all(source);
    emit app->browser_combo->activated(0);
    EXPECT_EQ(app->extension_status_label->text().toStdString(), NO_FILES_TEXT);
    EXPECT_FALSE(app->extension_btn->isEnabled());
}

// The browser saved in the settings is supported in each row, so the setup must use it directly,
// even where other browsers are installed or the chosen one is not.
TEST_F(ExtensionSetupTest, ChosenSupportedBrowserIsSetUpWithoutDetection) {
    struct Case {
        const char* browser;
        // Name of the folder below install_dir() whose path goes on the clipboard; Chromium and
        // Edge share the `chrome` copy.
        const char* copy;
        std::vector<const char*> installed;
        restarter_test::StartedProgram page_opened;
        FinishSteps steps;
    };
    const Case cases[] = {
        {"Firefox",
         "firefox",
         {"firefox", "google-chrome"},
         {"/usr/bin/firefox", {"about:debugging#/runtime/this-firefox"}},
         FIREFOX_STEPS},
        {"Chromium",
         "chrome",
         {"chromium", "firefox"},
         {"/usr/bin/chromium", {"chrome://extensions/"}},
         LOAD_UNPACKED_STEPS},
        // A leftover from settings made on another system: the launcher falls back.
        {"Microsoft Edge",
         "chrome",
         {"firefox", "xdg-open"},
         {"/usr/bin/xdg-open", {"edge://extensions/"}},
         LOAD_UNPACKED_STEPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.browser);
        // The host is shared by all rows, so the commands of the previous row must be removed
        // before this row's are added.
        host.path_executables.clear();
        for (const char* command : c.installed) {
            installed({command});
        }
        // Not offered yet: the setup itself records the offer, so the timer asks nothing.
        write_config(std::string("\"browser\": \"") + c.browser +
                     "\", \"extension_prompted\": false");
        fs::remove_all(install_dir());
        dialogs.shown.clear();
        open_window();
        ASSERT_EQ(app->browser_combo->currentText().toStdString(), c.browser);
        // Opening the window may look up programs too; dropping those leaves only the lookups
        // caused by the click.
        host.forget_lookups();
        // The host's list of started programs grows from row to row, so the check below counts
        // from here.
        const std::size_t started_before = started().size();

        app->extension_btn->click();

        // Only the launcher's own lookups: no detection ran.
        for (const std::string& lookup : host.lookups()) {
            // In the Firefox row, `firefox` passes because it gives the opened program's path,
            // while a lookup of `google-chrome` would fail as a sign of detection. In the Edge row
            // only `xdg-open` passes.
            EXPECT_TRUE(lookup == "xdg-open" || c.page_opened.program == "/usr/bin/" + lookup)
                << lookup;
        }
        const fs::path folder = install_dir() / c.copy;
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), folder.string());
        ASSERT_EQ(started().size(), started_before + 1);
        EXPECT_EQ(started().back(), c.page_opened);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, "info");
        EXPECT_EQ(dialogs.shown[0].title, "Finish setting up the extension");
        EXPECT_EQ(dialogs.shown[0].text, finish_text(folder.string(), c.browser, c.steps));
        // The Firefox copy must hold the content of manifest.firefox.json under the name
        // manifest.json; the other copy keeps the plain manifest.
        EXPECT_EQ(read_file(folder / "manifest.json"), std::string(c.copy) == "firefox"
                                                           ? R"({"for": "firefox"})"
                                                           : R"({"for": "chromium"})");
        EXPECT_EQ(app->extension_status_label->text().toStdString(), READY_TEXT);
        EXPECT_EQ(load_config(host)["extension_prompted"], true);
        EXPECT_EQ(drained_log(), QStringList{extracted_line(folder)});
        EXPECT_EQ(dialogs.shown.size(), 1u) << "no first-run offer after a setup";
        delete window.data();
    }
}

TEST_F(ExtensionSetupTest, SecondSetupRebuildsTheCopiesAndPutsTheSamePathOnTheClipboard) {
    installed({"firefox"});
    write_config(R"("browser": "Firefox")");
    open_window();
    app->extension_btn->click();
    // The source has no such file, so it can only disappear if the second setup rebuilds the
    // folder instead of copying over it.
    write_file(install_dir() / "firefox" / "added-by-hand.txt", "gone after the next setup");
    QGuiApplication::clipboard()->setText("something else");

    app->extension_btn->click();

    EXPECT_FALSE(fs::exists(install_dir() / "firefox" / "added-by-hand.txt"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              (install_dir() / "firefox").string());
    EXPECT_EQ(app->extension_status_label->text().toStdString(), READY_TEXT);
    // One line for each of the two setups.
    EXPECT_EQ(drained_log().size(), 2);
}

TEST_F(ExtensionSetupTest, UnsupportedChoiceTakesTheOnlySupportedBrowserWithoutAsking) {
    installed({"chromium"});
    write_config(R"("browser": "System Default")");
    open_window();

    app->extension_btn->click();

    // An empty list means that the picker was never opened: with a single supported browser there
    // is nothing to choose.
    EXPECT_TRUE(dialogs.picker_candidates.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              (install_dir() / "chrome").string());
    ASSERT_FALSE(started().empty());
    EXPECT_EQ(started().back(),
              (restarter_test::StartedProgram{"/usr/bin/chromium", {"chrome://extensions/"}}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              finish_text((install_dir() / "chrome").string(), "Chromium", LOAD_UNPACKED_STEPS));
}

TEST_F(ExtensionSetupTest, SeveralSupportedBrowsersAreOfferedInDetectionOrder) {
    installed({"chromium", "firefox", "google-chrome-stable"});
    // A leftover label that is not supported asks as well; detection runs afresh each time.
    write_config(R"("browser": "Safari")");
    open_window();
    ASSERT_EQ(app->browser_combo->currentText(), "Safari");
    // Scripts one answer only. The second click below finds none left, which counts as closing the
    // picker.
    dialogs.picks = {QString("Firefox")};

    app->extension_btn->click();

    // This order differs from the order in which the commands were installed above, so it comes
    // from the detection. The command `google-chrome-stable` appears under the label Google
    // Chrome.
    const QStringList detected{"Google Chrome", "Firefox", "Chromium"};
    ASSERT_EQ(dialogs.picker_candidates, std::vector<QStringList>{detected});
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              (install_dir() / "firefox").string());
    EXPECT_EQ(started().back(),
              (restarter_test::StartedProgram{"/usr/bin/firefox",
                                              {"about:debugging#/runtime/this-firefox"}}));
    EXPECT_EQ(dialogs.shown.back().text,
              finish_text((install_dir() / "firefox").string(), "Firefox", FIREFOX_STEPS));

    // Taken away while the window is open: the second picker must list two browsers, which a
    // result remembered from the first click would not give.
    host.path_executables.erase("chromium");
    app->extension_btn->click(); // the picker closed without a choice
    EXPECT_EQ(dialogs.picker_candidates.back(), (QStringList{"Google Chrome", "Firefox"}));
}

TEST_F(ExtensionSetupTest, PickerClosedOrNoSupportedBrowserEndsTheSetupWithNothingDone) {
    struct Case {
        const char* name;
        std::vector<const char*> installed;
        std::vector<ShownDialog> shown;
    };
    // The scripted dialogs record a picker as a dialog without title, with the candidates joined
    // by line breaks as its text. In the second row `xdg-open` is installed but is no browser, so
    // no candidate is left.
    const Case cases[] = {
        {"picker closed", {"google-chrome", "firefox"}, {{"picker", "", "Google Chrome\nFirefox"}}},
        {"none installed",
         {"xdg-open"},
         {{"info", "Brenvik Restarter",
           "The browser extension needs Chrome, Edge, or Firefox \u2014 none of those were "
           "found installed. Install one of them, then try again."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.path_executables.clear();
        for (const char* command : c.installed) {
            installed({command});
        }
        // The offer is still open here, so its flag can show that an abandoned setup does not
        // count as one. The test never runs the event loop itself, so the first-run question does
        // not join the expected dialogs.
        write_config(R"("browser": "System Default", "extension_prompted": false)");
        const std::string saved = read_file(config_path());
        dialogs.shown.clear();
        open_window();

        app->extension_btn->click();

        ASSERT_EQ(dialogs.shown.size(), c.shown.size());
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(dialogs.shown[i].kind, c.shown[i].kind);
            EXPECT_EQ(dialogs.shown[i].title, c.shown[i].title);
            EXPECT_EQ(dialogs.shown[i].text, c.shown[i].text);
        }
        EXPECT_FALSE(fs::exists(install_dir()));
        EXPECT_EQ(app->config["extension_prompted"], false);
        EXPECT_EQ(read_file(config_path()), saved);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before the setup");
        EXPECT_TRUE(started().empty());
        EXPECT_EQ(app->extension_status_label->text().toStdString(), PENDING_TEXT);
        EXPECT_TRUE(queued_log().empty());
        delete window.data();
    }
}

TEST_F(ExtensionSetupTest, ExtensionGoneSinceTheLastLookIsAnErrorAndTheSectionStays) {
    installed({"firefox"});
    write_config(R"("browser": "Firefox")");
    open_window();
    // Removed after the window has worked out its status, so the button is still enabled and the
    // click has to discover the loss itself.
    fs::remove_all(source);

    app->extension_btn->click();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Brenvik Restarter");
    EXPECT_EQ(dialogs.shown[0].text, "Couldn't find the bundled extension files in this build.");
    // The status is not worked out again after this error, so label and button keep their state
    // from start-up.
    EXPECT_EQ(app->extension_status_label->text().toStdString(), PENDING_TEXT);
    EXPECT_TRUE(app->extension_btn->isEnabled());
    EXPECT_FALSE(fs::exists(install_dir()));
    EXPECT_TRUE(started().empty());
}

TEST_F(ExtensionSetupTest, FailureEndsTheSetupWithAnErrorBoxAndKeepsWhatWasDone) {
    installed({"firefox"});
    write_config(R"("browser": "Firefox")");

    // The copy fails: nothing after it happens.
    open_window();
    // The `chrome` copy is made before the `firefox` one, so this obstacle stops the setup
    // halfway, with one finished copy on disk.
    write_file(install_dir() / "firefox", "a plain file where a copy belongs");
    const std::string saved = read_file(config_path());
    app->extension_btn->click();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Brenvik Restarter");
    EXPECT_EQ(dialogs.shown[0].text.rfind("Could not set up the browser extension:\n", 0), 0u)
        << dialogs.shown[0].text;
    EXPECT_NE(dialogs.shown[0].text.find("firefox"), std::string::npos) << dialogs.shown[0].text;
    EXPECT_TRUE(fs::is_directory(install_dir() / "chrome")) << "the copy made before stays";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before the setup");
    EXPECT_TRUE(started().empty());
    EXPECT_EQ(read_file(config_path()), saved);
    EXPECT_TRUE(queued_log().empty());
    delete window.data();
    // Clears the obstacle and the leftover copy, so that the second half can get past the copying.
    fs::remove_all(install_dir());

    // The save fails: copies, clipboard and page stay; no log line, refresh or box follows.
    write_config(R"("browser": "Firefox", "extension_prompted": false)");
    dialogs.shown.clear();
    open_window();
    fs::remove(config_path());
    // The file is removed first so that a folder can take its name; the settings then cannot be
    // written there, while the extension folder beside it still can.
    write_file(config_path() / "in-the-way", "a folder where the settings file belongs");

    app->extension_btn->click();

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].text.rfind("Could not set up the browser extension:\n", 0), 0u)
        << dialogs.shown[0].text;
    EXPECT_TRUE(fs::is_directory(install_dir() / "firefox"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              (install_dir() / "firefox").string());
    // Exactly one start in total: the first half failed before any page was opened, so this one
    // belongs to the second half.
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(started()[0].args, std::vector<std::string>{"about:debugging#/runtime/this-firefox"});
    // The flag is set in memory before the save is tried, and the failure does not take it back.
    EXPECT_EQ(app->config["extension_prompted"], true);
    // The copies exist by now, yet the label still shows the old state because the failed save
    // ends the setup before the refresh.
    EXPECT_EQ(app->extension_status_label->text().toStdString(), PENDING_TEXT);
    EXPECT_TRUE(queued_log().empty());
}

TEST_F(ExtensionSetupTest, FirstStartOffersTheSetupOnceAfterSavingThatItDid) {
    installed({"firefox"});
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        // Removes settings and copies of the previous answer, so each answer is tried on a first
        // start.
        fs::remove_all(home);
        // Written directly because write_config() would add the flag as already set; here the key
        // has to be absent.
        write_file(config_path(), "{\"base_url\": \"" + service.origin() +
                                      "\", \"browser\": \"Firefox\", \"username\": \"ann\"}");
        dialogs.shown.clear();
        dialogs.answers = {yes};
        std::optional<bool> saved_while_open;
        // Starts as true, the failing value, so the later check cannot pass unless the callback
        // really ran. The optional above serves the same purpose by starting empty.
        bool extracted_while_open = true;
        // Looks at the disk while the question is still open: the offer must already be saved and
        // nothing extracted yet, whatever the answer will be.
        dialogs.while_open = [&](const ShownDialog& shown) {
            if (shown.kind == "question") {
                saved_while_open = load_config(host)["extension_prompted"] == true;
                extracted_while_open = fs::exists(install_dir());
            }
        };

        open_window();
        EXPECT_TRUE(dialogs.shown.empty()) << "asked later, from a timer";
        ASSERT_TRUE(process_events_until([&] { return !dialogs.shown.empty(); }));
        // Goes on well after the question has appeared, so that a second question or an unwanted
        // setup box would have time to show up.
        process_events_past(600);

        ASSERT_GE(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, "question");
        EXPECT_EQ(dialogs.shown[0].title, "Brenvik Restarter");
        EXPECT_EQ(dialogs.shown[0].text, FIRST_RUN_QUESTION);
        EXPECT_EQ(saved_while_open, std::optional<bool>(true));
        EXPECT_FALSE(extracted_while_open);
        if (yes) {
            ASSERT_EQ(dialogs.shown.size(), 2u);
            EXPECT_EQ(dialogs.shown[1].title, "Finish setting up the extension");
            EXPECT_TRUE(fs::is_directory(install_dir() / "firefox"));
        } else {
            EXPECT_EQ(dialogs.shown.size(), 1u);
            EXPECT_FALSE(fs::exists(install_dir()));
        }
        // The rest of the record is saved as held.
        EXPECT_EQ(load_config(host)["username"], "ann");

        // The next start does not ask again.
        delete window.data();
        dialogs.shown.clear();
        open_window();
        // An absence can only be shown by waiting past the moment at which the question would have
        // come.
        process_events_past(600);
        EXPECT_TRUE(dialogs.shown.empty());
        delete window.data();
    }
}

TEST_F(ExtensionSetupTest, FirstStartWithoutTheFilesAsksNothingAndAsksLater) {
    fs::remove_all(source);
    write_config(R"("extension_prompted": false)");
    const std::string saved = read_file(config_path());

    open_window();
    process_events_past(600);

    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(app->extension_status_label->text().toStdString(), NO_FILES_TEXT);
    EXPECT_FALSE(app->extension_btn->isEnabled());
    // The offer was not recorded as made, which is what allows a later start to make it.
    EXPECT_EQ(read_file(config_path()), saved);

    // Once the files are there, the next start offers the setup.
    delete window.data();
    write_file(source / "manifest.json", "{}");
    open_window();
    process_events_past(600);
    // No answer is scripted, and the question remains the only dialog, so no setup followed it.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "question");
}

TEST_F(ExtensionSetupTest, FirstStartWhoseSaveFailsSkipsTheQuestionQuietly) {
    write_config(R"("extension_prompted": false)");
    open_window();
    // A folder where the settings file belongs: the save before the question fails.
    fs::remove(config_path());
    // Done after the window has read its settings, so only the save that comes before the question
    // is hit.
    write_file(config_path() / "in-the-way", "x");

    // Capturing must begin before the event loop runs, because the failing save happens inside the
    // timer's call. The message goes to stderr as the only trace of the failure.
    testing::internal::CaptureStderr();
    process_events_past(600);
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(dialogs.shown.empty()) << "no question and no box for an offer nobody asked for";
    EXPECT_THAT(errors, HasSubstr("Could not write " + config_path().string()));
    EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(ExtensionSetupTest, InstallFolderIsBesideTheSettingsFile) {
    EXPECT_EQ(restarter_core::EXTENSION_INSTALL_DIR(host), CONFIG_DIR(host) / "extension");
}

// The real picker dialog, answered by timers from inside its nested event loop.
class BrowserPickerTest : public ::testing::Test {
protected:
    // Created with the fixture and shown in the constructor, since the picker is checked to be
    // transient for this window's native handle.
    QPointer<MainWindow> window = new MainWindow;

    BrowserPickerTest() { window->show(); }
    ~BrowserPickerTest() override { delete window.data(); }
};

TEST_F(BrowserPickerTest, ContinueGivesTheSelectedLabel) {
    const QStringList candidates{"Google Chrome", "Firefox", "Chromium"};
    struct Seen {
        bool found = false;
        QWidget* parent = nullptr;
        Qt::WindowModality modality = Qt::NonModal;
        bool transient_for_window = false;
        QStringList items;
        QString preselected;
        QString question;
        QString question_style;
        QString button_style;
        QColor background;
        bool posted_call_ran = false;
    } seen;

    QTimer::singleShot(0, [&] {
        QWidget* picker = open_picker();
        if (picker == nullptr) {
            return;
        }
        seen.found = true;
        seen.parent = picker->parentWidget();
        seen.modality = picker->windowModality();
        seen.transient_for_window =
            picker->windowHandle() != nullptr &&
            picker->windowHandle()->transientParent() == window->windowHandle();
        auto* combo = picker->findChild<QComboBox*>();
        for (int i = 0; i < combo->count(); ++i) {
            seen.items << combo->itemText(i);
        }
        seen.preselected = combo->currentText();
        auto* label = picker->findChild<QLabel*>();
        seen.question = label->text();
        seen.question_style = style_name(label);
        auto* button = picker->findChild<QPushButton*>();
        seen.button_style = style_name(button);
        seen.background = picker->palette().color(QPalette::Window);

        // The dialog binds no keys: Escape answers nothing, nor does Enter anywhere but on
        // Continue itself (which Enter presses, as Space does).
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(picker, &escape);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(combo, &enter);

        // Posted calls run while the picker waits; this one answers it.
        QMetaObject::invokeMethod(
            qApp,
            [&seen, combo, button] {
                seen.posted_call_ran = true;
                combo->setCurrentIndex(2);
                button->click();
            },
            Qt::QueuedConnection);
    });

    MessageBoxDialogs dialogs;
    const UnansweredDialogGuard guard("the browser picker");
    const auto chosen = dialogs.pick_browser(window, candidates);

    ASSERT_TRUE(seen.found);
    EXPECT_EQ(chosen, std::optional<QString>("Chromium"));
    EXPECT_EQ(seen.parent, window.data());
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_TRUE(seen.transient_for_window);
    EXPECT_EQ(seen.items, candidates);
    EXPECT_EQ(seen.preselected, "Google Chrome");
    EXPECT_EQ(seen.question, "Set up the extension for which browser?");
    EXPECT_EQ(seen.question_style, "TLabel");
    EXPECT_EQ(seen.button_style, "Primary.TButton");
    EXPECT_EQ(seen.background, QColor(COLOR_SURFACE));
    EXPECT_TRUE(seen.posted_call_ran);
    EXPECT_EQ(open_picker(), nullptr) << "the picker is gone once answered";
}

TEST_F(BrowserPickerTest, ClosingThePickerGivesNoChoice) {
    // Tells a picker that was closed apart from one that never opened, since both would give no
    // choice.
    bool found = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* picker = open_picker()) {
            found = true;
            picker->close(); // as the window manager's close button does
        }
    });

    const UnansweredDialogGuard guard("the browser picker");
    // Calls the picker function directly, without MessageBoxDialogs in between; closing the widget
    // must end its nested loop and give an empty result.
    const auto chosen = run_browser_picker(window, {"Google Chrome", "Firefox"});

    EXPECT_TRUE(found);
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_EQ(open_picker(), nullptr);
}
