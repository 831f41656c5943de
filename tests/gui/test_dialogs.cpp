// The real message boxes, answered from inside their nested event loops.
#include "dialogs.hpp"
#include "unanswered_dialog_guard.hpp"

#include "shown_text.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using restarter_gui::MessageBoxDialogs;
using restarter_test::UnansweredDialogGuard;

namespace {

struct BoxCall {
    std::string name;
    std::function<bool(MessageBoxDialogs&, QWidget*)> show; // true when the answer was yes
};

const BoxCall BOX_CALLS[] = {
    {"error",
     [](MessageBoxDialogs& dialogs, QWidget* parent) {
         dialogs.show_error(parent, "Brenvik Restarter", "Something failed.");
         return false;
     }},
    {"information",
     [](MessageBoxDialogs& dialogs, QWidget* parent) {
         dialogs.show_info(parent, "Finish setting up the extension", "Almost there.");
         return false;
     }},
    {"question",
     [](MessageBoxDialogs& dialogs, QWidget* parent) {
         return dialogs.ask_yes_no(parent, "Update available", "Install it now?");
     }},
};

QMessageBox* open_box() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

} // namespace

TEST(MessageBoxDialogsTest, TheQuestionGivesTheAnswerAndEveryBoxIsGoneAfterwards) {
    for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
        QWidget window;
        window.show();
        QString seen_title;
        QTimer::singleShot(0, [&] {
            if (QMessageBox* box = open_box()) {
                seen_title = box->windowTitle();
                box->button(answer)->click();
            }
        });

        MessageBoxDialogs dialogs;
        const UnansweredDialogGuard guard("the question box");
        EXPECT_EQ(dialogs.ask_yes_no(&window, "Update available", "Install it now?"),
                  answer == QMessageBox::Yes);
        EXPECT_EQ(seen_title, "Update available");
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());
    }
}

// A posted call may destroy the window while one of its boxes waits (an installed update ends
// the program that way); the box goes with the window and the call returns no.
TEST(MessageBoxDialogsTest, AWindowDestroyedWhileItsBoxWaitsTakesTheBoxAlong) {
    for (const BoxCall& call : BOX_CALLS) {
        SCOPED_TRACE(call.name);
        QPointer<QWidget> window = new QWidget;
        window->show();
        QPointer<QMessageBox> box;
        bool found = false;
        QTimer::singleShot(0, [&] {
            box = open_box();
            found = !box.isNull();
            delete window.data();
        });

        MessageBoxDialogs dialogs;
        const UnansweredDialogGuard guard("the " + call.name + " box");
        EXPECT_FALSE(call.show(dialogs, window));
        EXPECT_TRUE(found);
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(box.isNull());
    }
}

namespace {

// Opens `call`'s dialog and never answers it; only the guard can end the wait.
void wait_on_an_unanswered(const BoxCall& call) {
    QWidget window;
    window.show();
    const UnansweredDialogGuard guard("the unanswered " + call.name,
                                      std::chrono::milliseconds(200));
    MessageBoxDialogs dialogs;
    call.show(dialogs, &window);
}

} // namespace

// A dialog whose answer never comes fails the test and is closed, instead of waiting until
// ctest's timeout. The picker is a plain widget rather than a QDialog, and is closed as one.
TEST(UnansweredDialogGuardTest, FailsTheTestAndClosesTheDialog) {
    std::vector<BoxCall> calls(std::begin(BOX_CALLS), std::end(BOX_CALLS));
    calls.push_back({"picker", [](MessageBoxDialogs& dialogs, QWidget* parent) {
                         return dialogs.pick_browser(parent, {"Firefox"}).has_value();
                     }});
    for (const BoxCall& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_NONFATAL_FAILURE(wait_on_an_unanswered(call),
                                "was still waiting for its answer after 200 ms");
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Versions, notes and error descriptions come from outside: a box shows their markup as the
// characters it is made of, and none of it can be clicked.
TEST(MessageBoxDialogsTest, EveryBoxShowsOutsideTextAsPlainText) {
    const QString version = R"(1.3.0<br><a href="https://x.example">x</a>)";
    const struct {
        const char* kind;
        std::function<void(MessageBoxDialogs&, QWidget*)> show;
    } cases[] = {
        {"error",
         [&](MessageBoxDialogs& d, QWidget* p) { d.show_error(p, "Update failed", version); }},
        {"information", [&](MessageBoxDialogs& d, QWidget* p) { d.show_info(p, "Info", version); }},
        {"question",
         [&](MessageBoxDialogs& d, QWidget* p) { d.ask_yes_no(p, "Update available", version); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        QWidget window;
        window.show();
        QString shown;
        int links = -1;
        QTimer::singleShot(0, [&] {
            QMessageBox* box = open_box();
            if (box == nullptr) {
                return;
            }
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            if (label != nullptr) {
                shown = restarter_test::shown_text(label);
                links = restarter_test::links_activated_by_clicks(label);
            }
            box->reject();
        });

        MessageBoxDialogs dialogs;
        c.show(dialogs, &window);

        EXPECT_EQ(shown, version);
        EXPECT_EQ(links, 0);
    }
}
