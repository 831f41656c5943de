// Posting calls from worker threads to a QObject on the GUI thread, for as long as it exists.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

namespace restarter_gui {

// The target's `destroyed` signal closes the poster under the lock that every post holds, so no
// worker posts to an object that is going away; a call posted before that is dropped by Qt
// together with the object's other pending events.
//
// Qt hands a posted call to the GUI thread through its own event queue. Each call takes the
// posting lock once more before it touches anything the worker gave it: that orders everything
// the worker did before posting (filling in the call's arguments among it) before the call
// itself, in a way that tools which check for data races can see, whether or not they see inside
// Qt. The lock is one for all posters because the call can reach nothing of its own before it
// holds the lock.
class GuiPoster {
public:
    static std::shared_ptr<GuiPoster> for_object(QObject* target) {
        auto poster = std::make_shared<GuiPoster>(target);
        QObject::connect(target, &QObject::destroyed, [poster] { poster->close(); });
        return poster;
    }

    explicit GuiPoster(QObject* target) : target_(target) {}

    template <typename Call> void post(Call&& call) {
        const std::lock_guard lock(mutex_);
        if (target_ != nullptr) {
            QMetaObject::invokeMethod(
                target_,
                [call = std::forward<Call>(call)]() mutable {
                    { const std::lock_guard handed_over(mutex_); }
                    call();
                },
                Qt::QueuedConnection);
        }
    }

private:
    void close() {
        const std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

    // Trivially destructible, so workers that outlive static destruction may still take it.
    static inline std::mutex mutex_;
    QObject* target_;
};

} // namespace restarter_gui
