// The program's QApplication. It installs the program's accessible interfaces. A failure that no
// handler caught ends only the user action it happened in: its description goes to the
// standard error stream and the event loop goes on.
#pragma once

#include <QApplication>

namespace restarter_gui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace restarter_gui
