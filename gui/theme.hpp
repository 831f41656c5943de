// The palette, the fonts and the named widget styles of the dark look.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;
class QWidget;

namespace restarter_gui {

inline constexpr const char* COLOR_BG = "#07080b";
inline constexpr const char* COLOR_SURFACE = "#12151b";
inline constexpr const char* COLOR_SURFACE_ALT = "#1b1f27";
inline constexpr const char* COLOR_SURFACE_HI = "#232833";
inline constexpr const char* COLOR_BORDER = "#2b313b";
inline constexpr const char* COLOR_BORDER_STRONG = "#444c5a";
inline constexpr const char* COLOR_TEXT = "#f2f4f8";
inline constexpr const char* COLOR_TEXT_MUTED = "#a4aebc";
inline constexpr const char* COLOR_PRIMARY = "#f7a81e";
inline constexpr const char* COLOR_PRIMARY_HOVER = "#ffbb33";
inline constexpr const char* COLOR_ON_PRIMARY = "#140f04";
inline constexpr const char* COLOR_SUCCESS = "#c2f24d";

// Font families in order of preference, and the toolkit font used when none is installed.
inline const QStringList SANS_FONT_PREFERENCES{"Helvetica Neue", "Helvetica", "Segoe UI",
                                               "DejaVu Sans"};
inline const QStringList MONO_FONT_PREFERENCES{"Menlo", "Consolas", "DejaVu Sans Mono",
                                               "Courier New"};

// The dynamic property that carries a widget's style name ("Primary.TButton", ...); the style
// sheet selects on it.
inline constexpr const char* STYLE_NAME_PROPERTY = "styleName";

// Gives `widget` the named style and redraws it with that style.
void set_style_name(QWidget* widget, const QString& style_name);
QString style_name(const QWidget* widget);

// The first family of `preferred` that is installed (compared exactly), else `fallback`.
QString _pick_font(const QStringList& preferred, const QString& fallback);
// The toolkit's standard user-interface and fixed-width families.
QString default_sans_family();
QString default_mono_family();

// The keyboard-focus ring that the theme paints itself where its style sheet leaves a control
// none that can be seen: START and the picker's Continue, on whose accent fill an outline at the
// edge would meet the dark body, and the log, whose border the look keeps subdued. The ring is
// FOCUS_RING_WIDTH pixels wide, inside the control, and its colour stands out from the fill on
// both of its sides.
inline constexpr int FOCUS_RING_WIDTH = 2;
// Paints the ring along the inside of `outer`.
void paint_focus_ring(QPainter& painter, const QRect& outer, const QColor& color);

// Sets up the application-wide look; call before any widget but the main window exists.
void _configure_style(QWidget* root, const QString& sans_font, const QString& mono_font);

} // namespace restarter_gui
