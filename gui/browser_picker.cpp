#include "browser_picker.hpp"

#include "accessibility.hpp"
#include "primary_button.hpp"
#include "theme.hpp"

#include <QComboBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace restarter_gui {

std::optional<QString> run_browser_picker(QWidget* owner, const QStringList& candidates) {
    // A plain top-level widget rather than a QDialog: the picker binds no keys, so neither
    // Escape nor Enter may answer it. As a child of the main window it is transient for it.
    auto* dialog = new QWidget(owner != nullptr ? owner->window() : nullptr, Qt::Dialog);
    dialog->setObjectName("browserPicker");
    dialog->setWindowTitle(BROWSER_PICKER_TITLE);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAutoFillBackground(true);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, QColor(COLOR_SURFACE));
    dialog->setPalette(palette);

    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* question = new QLabel("Set up the extension for which browser?");
    set_style_name(question, "TLabel");
    question->setContentsMargins(16, 16, 16, 8);
    question->setAlignment(Qt::AlignCenter);
    column->addWidget(question, 0, Qt::AlignHCenter);

    auto* choice = new QComboBox; // not editable: a read-only list
    choice->addItems(candidates);
    choice->setCurrentIndex(candidates.isEmpty() ? -1 : 0);
    choose_on_accessible_selection(choice);
    auto* choice_row = new QHBoxLayout;
    choice_row->setContentsMargins(16, 0, 16, 0);
    choice_row->addWidget(choice, 1);
    column->addLayout(choice_row);

    auto* continue_btn = new PrimaryButton("Continue");
    continue_btn->setAutoDefault(true); // Enter on it presses it, as Space does
    column->addSpacing(16);
    column->addWidget(continue_btn, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    std::optional<QString> chosen;
    QObject::connect(continue_btn, &QPushButton::clicked, dialog, [&chosen, choice, dialog] {
        chosen = choice->currentText();
        dialog->close(); // deletes it
    });

    QEventLoop wait_until_gone;
    QObject::connect(dialog, &QObject::destroyed, &wait_until_gone, &QEventLoop::quit);
    dialog->adjustSize();
    dialog->show();
    wait_until_gone.exec();
    return chosen;
}

} // namespace restarter_gui
