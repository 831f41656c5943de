// The message boxes and the browser picker the window shows, behind one interface so that
// tests can answer them.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace restarter_gui {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    // A yes/no question; true for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // Asks which of `candidates` (two or more browser labels) to set the extension up for; the
    // chosen label, or absent when the picker was closed without a choice.
    virtual std::optional<QString> pick_browser(QWidget* parent, const QStringList& candidates) = 0;
};

// Real, modal message boxes and the real picker dialog.
class MessageBoxDialogs : public Dialogs {
public:
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> pick_browser(QWidget* parent, const QStringList& candidates) override;
};

} // namespace restarter_gui
