// START and the picker's Continue: a push button in the Primary.TButton style that paints the
// theme's focus ring on its accent fill while it has the keyboard focus.
#pragma once

#include <QPushButton>

namespace restarter_gui {

class PrimaryButton : public QPushButton {
public:
    explicit PrimaryButton(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace restarter_gui
