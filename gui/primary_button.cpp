#include "primary_button.hpp"

#include "theme.hpp"

#include <QPainter>

namespace restarter_gui {

namespace {

// Fill left between the button's edge and the ring, so that the ring reads as a ring on the
// button, in the dark of its text, and the button keeps its outline against the dark body.
constexpr int RING_INSET = 3;

} // namespace

PrimaryButton::PrimaryButton(const QString& text) : QPushButton(text) {
    set_style_name(this, "Primary.TButton");
}

void PrimaryButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        paint_focus_ring(painter, rect().adjusted(RING_INSET, RING_INSET, -RING_INSET, -RING_INSET),
                         QColor(COLOR_ON_PRIMARY));
    }
}

} // namespace restarter_gui
