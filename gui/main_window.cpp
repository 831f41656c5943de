/*
 * Refuses the close event before calling the installed handler; without one, Qt's default closing
 * applies.
 */
#include "main_window.hpp"

#include <QCloseEvent>

namespace restarter_gui {

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!close_handler_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    close_handler_();
}

} // namespace restarter_gui
