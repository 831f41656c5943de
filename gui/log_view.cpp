#include "log_view.hpp"

#include "theme.hpp"

#include <QPainter>
#include <QScrollBar>

namespace restarter_gui {

LogView::LogView(int padding) : padding_(padding) {
    setViewportMargins(padding, padding, padding, padding);
}

QSize LogView::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), lines_tall(10)};
}

QSize LogView::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), lines_tall(2)};
}

int LogView::lines_tall(int lines) const {
    return lines * fontMetrics().lineSpacing() + 2 * (padding_ + frameWidth());
}

bool LogView::event(QEvent* event) {
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint && hasFocus()) {
        // Just inside the border, around the text and up to the scroll bar.
        QRect ring = contentsRect();
        if (const QScrollBar* bar = verticalScrollBar(); bar->isVisible()) {
            ring.setRight(bar->mapTo(this, QPoint(0, 0)).x() - 1);
        }
        QPainter painter(this);
        paint_focus_ring(painter, ring, QColor(COLOR_PRIMARY));
    }
    return handled;
}

} // namespace restarter_gui
