// The message boxes the window shows, behind one interface so that tests can answer them.
#pragma once

#include <QString>

class QWidget;

namespace restarter_gui {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    // A yes/no question; true for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Real, modal message boxes.
class MessageBoxDialogs : public Dialogs {
public:
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
};

} // namespace restarter_gui
