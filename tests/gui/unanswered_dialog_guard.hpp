// Bounds a test's wait inside a dialog's nested event loop. The test answers the dialog from a
// timer or a posted call; should that answer never reach it, the nested loop would wait until
// ctest's timeout. After `limit` the guard fails the test, saying which dialog went unanswered,
// and closes every open dialog so that the nested loop returns and the test ends.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace restarter_test {

class UnansweredDialogGuard {
public:
    explicit UnansweredDialogGuard(std::string what,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20))
        : what_(std::move(what)), limit_(limit) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { expire(); });
        timer_.start(limit_);
    }
    UnansweredDialogGuard(const UnansweredDialogGuard&) = delete;
    UnansweredDialogGuard& operator=(const UnansweredDialogGuard&) = delete;

private:
    void expire() {
        if (!expired_) {
            expired_ = true;
            ADD_FAILURE() << what_ << " was still waiting for its answer after " << limit_.count()
                          << " ms; the guard closed it so that the test could end";
            timer_.setInterval(std::chrono::milliseconds(100)); // dialogs opened after it, too
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->windowType() != Qt::Dialog) {
                continue;
            }
            if (auto* dialog = qobject_cast<QDialog*>(widget)) {
                dialog->done(QDialog::Rejected);
            } else {
                widget->close();
            }
        }
    }

    std::string what_;
    std::chrono::milliseconds limit_;
    QTimer timer_;
    bool expired_ = false;
};

} // namespace restarter_test
