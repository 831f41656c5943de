#include "accessibility.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>

namespace restarter_gui {

namespace {

// A button's text as read out: without the '&' that marks its shortcut letter ("&&" is one '&').
QString without_shortcut_marks(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        plain += text[i];
    }
    return plain;
}

// A check box as Qt's own accessible button presents it (role, name, state, actions), except
// that Toggle clicks the box: the user's own click, with the signals it gives.
class AccessibleCheckBox : public QAccessibleWidget {
public:
    explicit AccessibleCheckBox(QCheckBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            QString name = widget()->accessibleName();
            if (name.isEmpty()) {
                name = without_shortcut_marks(box()->text());
            }
            if (!name.isEmpty()) {
                return name;
            }
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = box()->isChecked();
        state.checkStateMixed = box()->checkState() == Qt::PartiallyChecked;
        state.pressed = box()->isDown();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled()) {
            return;
        }
        if (action == toggleAction()) {
            // Once the accessibility layer has its answer, as Qt's own Press does: a click that
            // shows a box would otherwise keep the assistive tool waiting until the box closes.
            QMetaObject::invokeMethod(box(), &QAbstractButton::click, Qt::QueuedConnection);
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    QCheckBox* box() const { return static_cast<QCheckBox*>(widget()); }
};

// Asked for each class of the object's, from the most derived one up.
QAccessibleInterface* program_interface(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("QCheckBox")) {
        if (auto* box = qobject_cast<QCheckBox*>(object)) {
            return new AccessibleCheckBox(box);
        }
    } else if (class_name == QLatin1String("QWidget")) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget != nullptr && widget->isWindow() && widget->windowType() == Qt::Dialog) {
            return new QAccessibleWidget(widget, QAccessible::Dialog); // what a QDialog gets
        }
    }
    return nullptr;
}

} // namespace

void install_accessible_interfaces() {
    // Factories installed later are asked first, so this one comes before Qt's own.
    static const bool installed = [] {
        QAccessible::installFactory(program_interface);
        return true;
    }();
    (void)installed;
}

void choose_on_accessible_selection(QComboBox* combo) {
    QAbstractItemView* list = combo->view();
    QItemSelectionModel* selection = list->selectionModel();
    // The pointer and the keys move the list's current entry together with its selection;
    // the accessibility layer selects an entry and leaves the current one where it was. So once
    // the change has settled (the current entry moves just after the selection), a selected
    // entry that is not the current one was chosen through the accessibility layer.
    QObject::connect(selection, &QItemSelectionModel::selectionChanged, combo, [combo, list] {
        QMetaObject::invokeMethod(
            combo,
            [combo, list] {
                const QModelIndexList selected = list->selectionModel()->selectedRows();
                if (selected.size() != 1 || selected.front() == list->currentIndex()) {
                    return;
                }
                const int row = selected.front().row();
                // What a click on the entry does: the list closes, the entry becomes the
                // choice, and the drop-down reports it as activated.
                list->selectionModel()->setCurrentIndex(selected.front(),
                                                        QItemSelectionModel::NoUpdate);
                combo->hidePopup();
                combo->setCurrentIndex(row);
                emit combo->activated(row);
                emit combo->textActivated(combo->itemText(row));
            },
            Qt::QueuedConnection);
    });
}

} // namespace restarter_gui
