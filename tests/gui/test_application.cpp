// The program's QApplication keeps going after a failure that no handler caught.
#include "application.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Fails on every posted event of its own type.
class FailingReceiver : public QObject {
public:
    // Registered at run time, so the number clashes with no built-in Qt event type.
    static inline const auto kFailingEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

    bool event(QEvent* event) override {
        if (event->type() == kFailingEvent) {
            throw std::runtime_error("Could not open the settings folder: Permission denied");
        }
        return QObject::event(event);
    }
};

} // namespace

TEST(ApplicationTest, AnUncaughtFailureEndsOnlyItsActionAndIsWrittenToStandardError) {
    // Qt delivers events through the application object, so the test stops here if that object is
    // of another class.
    ASSERT_NE(dynamic_cast<restarter_gui::Application*>(QCoreApplication::instance()), nullptr);
    FailingReceiver receiver;
    bool later_call_ran = false;

    testing::internal::CaptureStderr();
    // The event queue takes ownership of the event, and the throw comes only when processEvents()
    // delivers it.
    QCoreApplication::postEvent(&receiver, new QEvent(FailingReceiver::kFailingEvent));
    QTimer::singleShot(0, [&] { later_call_ran = true; });
    // Two passes, so the timer can still fire if the first delivers only the posted event.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::string errors = testing::internal::GetCapturedStderr();

    // The newline in the expected text requires the message to end its line.
    EXPECT_THAT(errors,
                ::testing::HasSubstr("Could not open the settings folder: Permission denied\n"));
    EXPECT_TRUE(later_call_ran);
}
