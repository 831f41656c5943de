// The main window: a QMainWindow whose close request goes to a handler instead of closing.
#pragma once

#include <QMainWindow>

#include <functional>

namespace restarter_gui {

class MainWindow : public QMainWindow {
public:
    using QMainWindow::QMainWindow;
    // Called for the window manager's close request; the handler decides what closing means.
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> close_handler_;
};

} // namespace restarter_gui
