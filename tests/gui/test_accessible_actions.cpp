// The window's controls as the accessibility layer drives them (a screen reader, voice control,
// a test tool): every action Qt's accessible interfaces offer must do what the user's own click
// or key does, through the same code.
#include "log_messages.hpp"
#include "open_picker.hpp"
#include "process_events_until.hpp"
#include "restarter_app.hpp"
#include "unanswered_dialog_guard.hpp"

#include "autostart.hpp"
#include "browser_picker.hpp"
#include "dialogs.hpp"
#include "fake_host.hpp"
#include "main_window.hpp"
#include "scripted_dialogs.hpp"
#include "settings.hpp"
#include "temp_dir.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_core::_linux_autostart_path;
using restarter_test::FakeHost;
using restarter_test::open_picker;
using restarter_test::read_file;
using restarter_test::ScriptedDialogs;
using restarter_test::TempDir;
using restarter_test::UnansweredDialogGuard;
using restarter_test::write_file;

using restarter_test::process_events_until;

namespace {

const char* const PENDING_TEXT =
    "Surfs in a real tab instead of an embedded frame, so it also works on sites that block "
    "framing. One-time setup, about 30 seconds.";
const char* const READY_TEXT =
    "Extracted and ready. Click Set up again any time to reopen the browser's extensions page.";

QAccessibleInterface* accessible(QObject* object) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(interface, nullptr) << "no accessible interface";
    return interface;
}

QStringList action_names(QObject* object) {
    QAccessibleActionInterface* actions = accessible(object)->actionInterface();
    return actions != nullptr ? actions->actionNames() : QStringList();
}

// Runs `action` through the control's accessible interface, as an assistive tool does over the
// accessibility bus.
void do_action(QObject* object, const QString& action) {
    QAccessibleActionInterface* actions = accessible(object)->actionInterface();
    ASSERT_NE(actions, nullptr) << "no action interface";
    actions->doAction(action);
}

// The entry `row` of the list a drop-down opens, as the accessibility layer offers it.
QAccessibleInterface* list_entry(QComboBox* combo, int row) {
    QAccessibleInterface* list = accessible(combo)->child(0);
    EXPECT_NE(list, nullptr) << "the drop-down offers no list";
    if (list == nullptr || list->tableInterface() == nullptr) {
        return nullptr;
    }
    return list->tableInterface()->cellAt(row, 0);
}

// The two ways the accessibility layer selects an entry of a drop-down's list: the entry's own
// "Toggle" action (what a screen reader's or voice control's "click" on an entry runs), and the
// list's row selection.
enum class ChoiceWay { EntryToggle, RowSelection };

void choose_through_accessibility(QComboBox* combo, int row, ChoiceWay way) {
    if (way == ChoiceWay::EntryToggle) {
        QAccessibleInterface* entry = list_entry(combo, row);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->actionInterface(), nullptr);
        ASSERT_TRUE(entry->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        entry->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else {
        QAccessibleInterface* list = accessible(combo)->child(0);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->tableInterface(), nullptr);
        ASSERT_TRUE(list->tableInterface()->selectRow(row));
    }
}

// How long a choice may take to show; it takes one pass of the event loop.
constexpr std::chrono::seconds CHOICE_LIMIT(5);

const char* way_name(ChoiceWay way) {
    return way == ChoiceWay::EntryToggle ? "the entry's Toggle" : "the list's row selection";
}

// An installed program (resources beside it, the extension among them) on a throw-away home of
// a fake host. The service address is a closed local port and the first-run offer counts as
// made, so that nothing at start-up shows a box of its own.
class AccessibleActionsTest : public ::testing::Test {
protected:
    TempDir root;
    FakeHost host{"Linux"};
    ScriptedDialogs dialogs;
    QPointer<MainWindow> window;
    RestarterApp* app = nullptr;

    fs::path home = root / "home";

    AccessibleActionsTest() {
        host.executable = root / "bin" / "BrenvikRestarter";
        host.home = home;
        host.path_executables["firefox"] = "/usr/bin/firefox";
        host.path_executables["chromium"] = "/usr/bin/chromium";
        const fs::path resources = root / "share" / "brenvik-restarter";
        write_file(resources / "icon.png", "png");
        write_file(resources / "browser-extension" / "manifest.json", "{}");
        write_config(R"("username": "ann")");
    }

    ~AccessibleActionsTest() override {
        if (app != nullptr) {
            app->stop_event->set();
            ++*app->watchdog_generation;
        }
        delete window.data();
    }

    fs::path config_path() const { return home / ".brenvik-restarter" / "config.json"; }
    fs::path install_dir() const { return home / ".brenvik-restarter" / "extension"; }

    // Writes the settings file and returns its text.
    std::string write_config(const std::string& members) {
        const std::string text =
            R"({"base_url": "http://127.0.0.1:9", "extension_prompted": true, )" + members + "}";
        write_file(config_path(), text);
        return text;
    }

    void open_window() {
        delete window.data();
        dialogs.shown.clear();
        window = new MainWindow;
        app = new RestarterApp(window, {.host = &host, .dialogs = &dialogs});
        window->show();
    }

    // What the log shows once everything queued so far has been drained into it.
    QStringList drained_log() {
        const QString marker = QString("-- marker %1 --").arg(++markers_);
        app->log_queue->put(marker.toStdString());
        EXPECT_TRUE(process_events_until(
            [&] { return restarter_test::log_messages(*app->log_text).contains(marker); }));
        QStringList messages = restarter_test::log_messages(*app->log_text);
        messages.removeIf([](const QString& line) { return line.startsWith("-- marker "); });
        return messages;
    }

private:
    int markers_ = 0;
};

// What a toggle of the autostart box leaves behind: the box, the registration, the settings
// file, the log and the boxes shown.
struct ToggleOutcome {
    bool checked;
    bool registered;
    std::string settings_file;
    QStringList log;
    std::vector<std::string> boxes;

    bool operator==(const ToggleOutcome& other) const {
        return checked == other.checked && registered == other.registered &&
               settings_file == other.settings_file && log == other.log && boxes == other.boxes;
    }
};

void PrintTo(const ToggleOutcome& outcome, std::ostream* out) {
    *out << "{box " << (outcome.checked ? "on" : "off") << ", "
         << (outcome.registered ? "registered" : "not registered") << ", settings "
         << outcome.settings_file << ", log [" << outcome.log.join(" | ").toStdString()
         << "], boxes [";
    for (const std::string& box : outcome.boxes) {
        *out << box << "; ";
    }
    *out << "]}";
}

} // namespace

// Readable failure messages for labels.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// The box's accessible Toggle registers, saves and logs exactly as a click does, and fails as a
// click fails: box put back, the error box, nothing saved or logged. Setting the box from code
// still runs nothing.
TEST_F(AccessibleActionsTest, CheckBoxToggleActsAsAClick) {
    const struct {
        const char* name;
        bool registered_before;
        bool registration_fails;
    } cases[] = {
        {"enabling", false, false},
        {"disabling", true, false},
        {"enabling where the autostart folder cannot be made", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ToggleOutcome> outcomes;
        std::string settings_written;
        for (const bool through_accessibility : {false, true}) {
            SCOPED_TRACE(through_accessibility ? "accessible Toggle" : "click");
            fs::remove_all(home);
            settings_written = write_config(R"("username": "ann", "theme": "dark")");
            if (c.registered_before) {
                restarter_core::set_autostart(true, host);
            }
            if (c.registration_fails) {
                write_file(_linux_autostart_path(host).parent_path(), "a file, not a folder");
            }
            open_window();
            QCheckBox* box = app->autostart_check;
            ASSERT_EQ(box->isChecked(), c.registered_before);
            const std::string settings_before = read_file(config_path());

            // From code: nothing is registered, saved or logged, and no box is shown.
            box->setChecked(!c.registered_before);
            box->setChecked(c.registered_before);
            EXPECT_EQ(fs::is_regular_file(_linux_autostart_path(host)), c.registered_before);
            EXPECT_EQ(read_file(config_path()), settings_before);
            EXPECT_TRUE(drained_log().isEmpty());
            EXPECT_TRUE(dialogs.shown.empty());

            int clicks = 0;
            QObject::connect(box, &QCheckBox::clicked, [&clicks] { ++clicks; });
            if (through_accessibility) {
                ASSERT_TRUE(action_names(box).contains(QAccessibleActionInterface::toggleAction()));
                do_action(box, QAccessibleActionInterface::toggleAction());
                EXPECT_EQ(clicks, 0) << "the click comes once the action has returned";
                ASSERT_TRUE(process_events_until([&clicks] { return clicks > 0; }));
            } else {
                box->click();
            }
            EXPECT_EQ(clicks, 1);

            ToggleOutcome outcome{box->isChecked(),
                                  fs::is_regular_file(_linux_autostart_path(host)),
                                  read_file(config_path()),
                                  drained_log(),
                                  {}};
            for (const auto& shown : dialogs.shown) {
                outcome.boxes.push_back(shown.kind + ": " + shown.text.substr(0, 36));
            }
            outcomes.push_back(outcome);
        }
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[1], outcomes[0]) << "the accessible Toggle and the click differ";

        const ToggleOutcome& toggled = outcomes[1];
        if (c.registration_fails) {
            EXPECT_EQ(toggled.checked, c.registered_before) << "box put back";
            ASSERT_EQ(toggled.boxes.size(), 1u);
            EXPECT_EQ(toggled.boxes[0], "error: Could not update autostart setting:\n");
            EXPECT_TRUE(toggled.log.isEmpty());
            EXPECT_EQ(toggled.settings_file, settings_written) << "nothing saved";
        } else {
            const bool now = !c.registered_before;
            EXPECT_EQ(toggled.checked, now);
            EXPECT_EQ(toggled.registered, now);
            EXPECT_EQ(load_config(host)["autostart"], now);
            EXPECT_EQ(load_config(host)["theme"], "dark");
            EXPECT_EQ(toggled.log, QStringList{now ? "Autostart enabled." : "Autostart disabled."});
            EXPECT_TRUE(toggled.boxes.empty());
        }
    }
}

// START, STOP and Set up offer Press while they are enabled, and Press runs their command once,
// as a click does; a disabled button offers nothing and does nothing.
TEST_F(AccessibleActionsTest, ButtonPressActsAsAClick) {
    open_window();
    int start_clicks = 0;
    int stop_clicks = 0;
    int setup_clicks = 0;
    QObject::connect(app->start_btn, &QPushButton::clicked, [&] { ++start_clicks; });
    QObject::connect(app->stop_btn, &QPushButton::clicked, [&] { ++stop_clicks; });
    QObject::connect(app->extension_btn, &QPushButton::clicked, [&] { ++setup_clicks; });
    const QString press = QAccessibleActionInterface::pressAction();

    // STOP before a run.
    EXPECT_FALSE(action_names(app->stop_btn).contains(press));
    do_action(app->stop_btn, press);
    QApplication::processEvents();

    ASSERT_TRUE(action_names(app->start_btn).contains(press));
    do_action(app->start_btn, press);
    ASSERT_TRUE(process_events_until([&] { return start_clicks > 0; }));
    EXPECT_EQ(app->status_label->text(), "Watching http://127.0.0.1:9/surf/ann ...");
    EXPECT_TRUE(drained_log().contains(
        "Started \u2014 checking every 30s, restarting via System Default."));
    EXPECT_FALSE(app->start_btn->isEnabled());
    EXPECT_FALSE(action_names(app->start_btn).contains(press)) << "START while running";

    ASSERT_TRUE(action_names(app->stop_btn).contains(press));
    do_action(app->stop_btn, press);
    ASSERT_TRUE(process_events_until([&] { return stop_clicks > 0; }));
    EXPECT_EQ(app->status_label->text(), "Stopped.");
    EXPECT_TRUE(app->start_btn->isEnabled());

    ASSERT_TRUE(action_names(app->extension_btn).contains(press));
    do_action(app->extension_btn, press);
    ASSERT_TRUE(process_events_until([&] { return setup_clicks > 0; }));
    // The setup ran for the one browser asked for: the picker, with both detected browsers.
    ASSERT_EQ(dialogs.picker_candidates.size(), 1u);
    EXPECT_EQ(dialogs.picker_candidates[0], (QStringList{"Firefox", "Chromium"}));

    QApplication::processEvents();
    EXPECT_EQ(start_clicks, 1);
    EXPECT_EQ(stop_clicks, 1);
    EXPECT_EQ(setup_clicks, 1);
}

// A choice made in the drop-down's list through the accessibility layer becomes the drop-down's
// value and refreshes the extension section, as a click on the entry does; the list's own
// actions open and close it as a click on the drop-down does.
TEST_F(AccessibleActionsTest, DropDownChoiceThroughTheListIsTheChoice) {
    for (const ChoiceWay way : {ChoiceWay::EntryToggle, ChoiceWay::RowSelection}) {
        for (const bool list_open : {false, true}) {
            SCOPED_TRACE(std::string(way_name(way)) +
                         (list_open ? ", list open" : ", list closed"));
            fs::remove_all(install_dir());
            open_window();
            QComboBox* combo = app->browser_combo;
            ASSERT_EQ(combo->currentText(), "System Default");
            const int firefox = combo->findText("Firefox");
            ASSERT_GT(firefox, 0);
            ASSERT_EQ(app->extension_status_label->text(), PENDING_TEXT);
            // Extracted behind the window's back: only a refresh shows it.
            fs::create_directories(install_dir());
            if (list_open) {
                ASSERT_TRUE(
                    action_names(combo).contains(QAccessibleActionInterface::pressAction()));
                do_action(combo, QAccessibleActionInterface::pressAction());
                ASSERT_TRUE(process_events_until([&] { return combo->view()->isVisible(); }));
            }

            choose_through_accessibility(combo, firefox, way);

            ASSERT_TRUE(process_events_until([&] { return combo->currentText() == "Firefox"; },
                                             CHOICE_LIMIT))
                << "the drop-down still shows " << combo->currentText().toStdString();
            EXPECT_EQ(app->extension_status_label->text(), READY_TEXT) << "section not refreshed";
            EXPECT_TRUE(process_events_until([&] { return !combo->view()->isVisible(); }))
                << "the list stayed open";
            // The choice is the one a run and the setup take.
            EXPECT_EQ(app->_current_settings()["browser"], "Firefox");
            app->extension_btn->click();
            EXPECT_TRUE(dialogs.picker_candidates.empty()) << "Firefox needs no picker";
        }
    }

    // Hovering and moving through the open list only highlight; nothing is chosen until an
    // entry is taken.
    open_window();
    QComboBox* combo = app->browser_combo;
    do_action(combo, QAccessibleActionInterface::showMenuAction());
    ASSERT_TRUE(process_events_until([&] { return combo->view()->isVisible(); }));
    combo->view()->setCurrentIndex(combo->model()->index(combo->findText("Chromium"), 0));
    QApplication::processEvents();
    EXPECT_EQ(combo->currentText(), "System Default");
    EXPECT_TRUE(combo->view()->isVisible());
    do_action(combo, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(process_events_until([&] { return !combo->view()->isVisible(); }));
    EXPECT_EQ(combo->currentText(), "System Default");
}

// The real picker answered through the accessibility layer alone: an entry chosen in its list
// and Continue pressed give that entry, as the mouse would. It reads as a dialog.
TEST(AccessiblePickerTest, ChoiceAndContinueThroughTheAccessibilityLayer) {
    for (const ChoiceWay way : {ChoiceWay::EntryToggle, ChoiceWay::RowSelection}) {
        SCOPED_TRACE(way_name(way));
        QWidget owner;
        owner.show();
        QTimer::singleShot(0, [way] {
            QWidget* picker = nullptr;
            process_events_until([&picker] { return (picker = open_picker()) != nullptr; });
            if (picker == nullptr) {
                return;
            }
            // It reads as the dialog it is, named by its title.
            EXPECT_EQ(accessible(picker)->role(), QAccessible::Dialog);
            EXPECT_EQ(accessible(picker)->text(QAccessible::Name), BROWSER_PICKER_TITLE);
            auto* choice = picker->findChild<QComboBox*>();
            auto* continue_btn = picker->findChild<QPushButton*>();
            if (choice == nullptr || continue_btn == nullptr) {
                return;
            }
            choose_through_accessibility(choice, 2, way);
            // Continue once the choice shows, as a user would.
            process_events_until([choice] { return choice->currentText() == "Chromium"; },
                                 CHOICE_LIMIT);
            do_action(continue_btn, QAccessibleActionInterface::pressAction());
        });
        const UnansweredDialogGuard guard("the browser picker");
        EXPECT_EQ(run_browser_picker(&owner, {"Google Chrome", "Firefox", "Chromium"}),
                  std::optional<QString>("Chromium"));
    }
}

// Every box's buttons answer it through the accessibility layer as their click does.
TEST(AccessibleMessageBoxTest, EveryButtonPressAnswersTheBox) {
    const struct {
        const char* name;
        std::function<bool(MessageBoxDialogs&, QWidget*)> show; // true for yes
        const char* button;
        bool answer;
    } cases[] = {
        {"error",
         [](MessageBoxDialogs& d, QWidget* p) {
             d.show_error(p, "Brenvik Restarter", "Something failed.");
             return false;
         },
         "OK", false},
        {"information",
         [](MessageBoxDialogs& d, QWidget* p) {
             d.show_info(p, "Finish setting up the extension", "Almost there.");
             return false;
         },
         "OK", false},
        {"question, yes",
         [](MessageBoxDialogs& d, QWidget* p) { return d.ask_yes_no(p, "T", "Q?"); }, "&Yes", true},
        {"question, no",
         [](MessageBoxDialogs& d, QWidget* p) { return d.ask_yes_no(p, "T", "Q?"); }, "&No", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        owner.show();
        bool pressed = false;
        QString name;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == c.button) {
                    name = accessible(button)->text(QAccessible::Name);
                    do_action(button, QAccessibleActionInterface::pressAction());
                    pressed = true;
                }
            }
        });
        MessageBoxDialogs dialogs;
        const UnansweredDialogGuard guard(std::string("the ") + c.name + " box");
        EXPECT_EQ(c.show(dialogs, &owner), c.answer);
        EXPECT_TRUE(pressed) << "no button " << c.button;
        EXPECT_EQ(name, QString(c.button).remove('&')) << "the button's accessible name";
    }
}
