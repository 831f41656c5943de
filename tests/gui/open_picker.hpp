// Finding the browser picker while it is open, for tests that answer it from inside its nested
// event loop.
#pragma once

#include <QApplication>
#include <QWidget>

namespace restarter_test {

// The picker on screen, found by its title, or null.
inline QWidget* open_picker() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == "Which browser?") {
            return widget;
        }
    }
    return nullptr;
}

} // namespace restarter_test
