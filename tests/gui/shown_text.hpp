// What a person gets from a label: the text it renders, and whether any of it is a link.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

namespace restarter_test {

// The text the label renders, as assistive tools read it: for a label that takes its text as
// rich text this is the rendered document's text (markup gone, line breaks where <br> was),
// otherwise the text as it was set.
inline QString shown_text(QLabel* label) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    return accessible == nullptr ? QString() : accessible->text(QAccessible::Name);
}

// Clicks every other pixel of the label and counts the links that the clicks activate. Links
// are reported rather than opened, so a failing check starts no browser.
inline int links_activated_by_clicks(QLabel* label) {
    label->setOpenExternalLinks(false);
    int activated = 0;
    const auto connection =
        QObject::connect(label, &QLabel::linkActivated, [&activated] { ++activated; });
    for (int y = 0; y < label->height(); y += 2) {
        for (int x = 0; x < label->width(); x += 2) {
            const QPointF at(x, y);
            const QPointF global = label->mapToGlobal(at);
            QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(label, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(label, &release);
        }
    }
    QObject::disconnect(connection);
    return activated;
}

} // namespace restarter_test
