#include "dialogs.hpp"

#include "browser_picker.hpp"

#include <QMessageBox>

namespace restarter_gui {

namespace {

// A modal box on the heap rather than the stack: while it waits, posted calls run, and one of
// them may destroy the window that owns the box (an update that ends the program, say). The
// window then deletes the box with itself, exec() returns "rejected", and nothing is freed
// twice. A box that closes normally deletes itself.
int run_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                    const QString& text, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton default_button) {
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    // Texts carry versions, notes and error descriptions from outside; left to guess, Qt would
    // render markup in them as rich text, links included.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(default_button);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box->exec();
}

} // namespace

void MessageBoxDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    run_message_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    run_message_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok,
                    QMessageBox::Ok);
}

bool MessageBoxDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_message_box(parent, QMessageBox::Question, title, text,
                           QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> MessageBoxDialogs::pick_browser(QWidget* parent,
                                                       const QStringList& candidates) {
    return run_browser_picker(parent, candidates);
}

} // namespace restarter_gui
