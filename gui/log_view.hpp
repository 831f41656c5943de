// The log view: a read-only text view whose text keeps a padding from the border on every side
// while the scroll bar runs along the border (a style-sheet padding would inset the scroll bar
// too), and which paints the theme's focus ring in that padding while it has the focus.
#pragma once

#include <QPlainTextEdit>

namespace restarter_gui {

class LogView : public QPlainTextEdit {
public:
    explicit LogView(int padding);

    // Ten lines tall by preference. The log is the last thing in the window, so when the
    // window is too short for everything it is the log that gives way, down to a few lines,
    // and the form above keeps its size.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The frame's own paint event, which a scroll area does not route through paintEvent (that
    // one paints the text, in the viewport).
    bool event(QEvent* event) override;

private:
    int lines_tall(int lines) const;

    int padding_;
};

} // namespace restarter_gui
