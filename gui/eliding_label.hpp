// A one-line label that shows what fits of its text, with "…" in the middle for the rest, so
// that a long text never pushes its row past the window's edge, where it would be cut: the
// status line shows the surf link, which holds the user name. The start and the end stay in
// view; text() stays the whole text, as assistive tools read it, and while it is shortened the
// tool tip shows it whole.
#pragma once

#include <QLabel>

namespace restarter_gui {

class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString shown_text() const;
    // The ellipsis alone: the row shortens this label before it squeezes anything else.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace restarter_gui
