#include "dialogs.hpp"

#include "browser_picker.hpp"

#include <QMessageBox>

namespace restarter_gui {

void MessageBoxDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

void MessageBoxDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

bool MessageBoxDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> MessageBoxDialogs::pick_browser(QWidget* parent,
                                                       const QStringList& candidates) {
    return run_browser_picker(parent, candidates);
}

} // namespace restarter_gui
