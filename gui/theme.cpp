#include "theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <utility>

// Q_INIT_RESOURCE declares a function, which must happen outside any namespace.
static void load_theme_images() {
    // Registers the compiled-in images that the sheet addresses as :/theme/...; when the resources
    // sit in a static library, the linker may drop their automatic registration unless something
    // calls this.
    Q_INIT_RESOURCE(theme);
}

namespace restarter_gui {

namespace {

// The application style sheet. Fusion draws whatever a rule leaves open; every rule names the
// widget class it is for, since a rule for all widgets would paint over every palette. A widget
// without a style name takes its class's rule; a named style ("Muted.TLabel") adds its own
// declarations on top and keeps the class rule's others. {NAME} stands for a palette colour,
// {SANS} and {MONO} for the chosen font families.
constexpr const char* STYLE_SHEET_TEMPLATE = R"css(
QMainWindow { background: {COLOR_BG}; }

.QFrame { background: {COLOR_BG}; }
QFrame[styleName="Header.TFrame"] { background: {COLOR_SURFACE}; }

QLabel { background: {COLOR_BG}; color: {COLOR_TEXT}; font-family: "{SANS}"; font-size: 11pt; }
QLabel[styleName="Muted.TLabel"] { color: {COLOR_TEXT_MUTED}; font-size: 9pt; }
QLabel[styleName="Section.TLabel"] {
    color: {COLOR_PRIMARY}; font-family: "{MONO}"; font-size: 10pt; font-weight: bold;
}
QLabel[styleName="Header.TLabel"] {
    background: {COLOR_SURFACE}; color: {COLOR_TEXT};
    font-family: "{MONO}"; font-size: 14pt; font-weight: bold;
}
QLabel[styleName="Status.TLabel"] {
    color: {COLOR_TEXT_MUTED}; font-family: "{MONO}"; font-size: 9pt;
}
QLabel[styleName="StatusDotRunning.TLabel"] {
    color: {COLOR_SUCCESS}; font-size: 12pt; font-weight: bold;
}
QLabel[styleName="StatusDotStopped.TLabel"] {
    color: {COLOR_TEXT_MUTED}; font-size: 12pt; font-weight: bold;
}

/* The entries share the drop-down's font, so that the stacked fields of the form match; their
   side padding is 2px less because a line edit keeps 2px of its own around the text. */
QLineEdit {
    background: {COLOR_SURFACE_ALT}; color: {COLOR_TEXT};
    border: 1px solid {COLOR_BORDER_STRONG}; padding: 6px 4px;
    font-family: "{SANS}"; font-size: 10pt;
    selection-background-color: {COLOR_PRIMARY}; selection-color: {COLOR_ON_PRIMARY};
}
QLineEdit:focus { border-color: {COLOR_PRIMARY}; }

/* A list-style popup (combobox-popup: 0) is the one that honours the selection colours. Its
   entries are drawn in the drop-down's own font, so the list's font is set here. */
QComboBox {
    background: {COLOR_SURFACE_ALT}; color: {COLOR_TEXT};
    border: 1px solid {COLOR_BORDER_STRONG}; padding: 6px;
    combobox-popup: 0; font-family: "{SANS}"; font-size: 10pt;
}
/* Read-only, focused or not, the field keeps its colours; only the outline shows the focus. */
QComboBox:!editable { background: {COLOR_SURFACE_ALT}; color: {COLOR_TEXT}; }
QComboBox:focus { border-color: {COLOR_PRIMARY}; }
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right;
    width: 20px; background: {COLOR_SURFACE_ALT}; border: none;
}
/* A styled drop-down button draws no arrow of its own. */
QComboBox::down-arrow { image: url(:/theme/combo-arrow.png); width: 9px; height: 5px; }
QComboBox QAbstractItemView {
    background: {COLOR_SURFACE_ALT}; color: {COLOR_TEXT};
    border: 1px solid {COLOR_BORDER_STRONG}; outline: 0;
    selection-background-color: {COLOR_PRIMARY}; selection-color: {COLOR_ON_PRIMARY};
    font-family: "{SANS}"; font-size: 10pt;
}
/* Items with nothing to paint would fall back to Fusion, which ignores the padding. */
QComboBox QAbstractItemView::item {
    background: {COLOR_SURFACE_ALT}; color: {COLOR_TEXT}; min-height: 24px; padding: 0px 6px;
}
QComboBox QAbstractItemView::item:selected {
    background: {COLOR_PRIMARY}; color: {COLOR_ON_PRIMARY};
}

/* Keyboard focus shows on the square, in place of Fusion's faint rectangle (outline: none). */
QCheckBox {
    background: {COLOR_BG}; color: {COLOR_TEXT}; font-family: "{SANS}"; font-size: 10pt;
    spacing: 8px; outline: none;
}
QCheckBox:hover { background: {COLOR_BG}; }
/* A styled indicator draws no check mark of its own. */
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid {COLOR_BORDER_STRONG}; }
QCheckBox::indicator:checked {
    background: {COLOR_PRIMARY}; border-color: {COLOR_PRIMARY};
    image: url(:/theme/check.png);
}
QCheckBox::indicator:unchecked { background: {COLOR_SURFACE_ALT}; }
QCheckBox::indicator:focus { border-color: {COLOR_PRIMARY}; }
/* An accent outline would vanish on the accent square: a light one shows, with a dark gap (the
   unpainted padding) between it and the square, which keeps its size. */
QCheckBox::indicator:checked:focus {
    border-color: {COLOR_TEXT}; padding: 1px; width: 12px; height: 12px; background-clip: content;
}

/* Among equally specific rules the later one wins: disabled is written after hover so that a
   disabled button under the pointer keeps its disabled colours. Keyboard focus shows in place
   of Fusion's faint rectangle: as the accent outline of a secondary button, and as the ring a
   primary button paints on its fill (paint_focus_ring). */
QPushButton[styleName="Primary.TButton"] {
    background: {COLOR_PRIMARY}; color: {COLOR_ON_PRIMARY};
    font-family: "{SANS}"; font-size: 10pt; font-weight: bold;
    border: 0px; padding: 9px 18px; outline: none;
}
QPushButton[styleName="Primary.TButton"]:hover { background: {COLOR_PRIMARY_HOVER}; }
QPushButton[styleName="Primary.TButton"]:disabled {
    background: {COLOR_BORDER}; color: {COLOR_TEXT_MUTED};
}
QPushButton[styleName="Secondary.TButton"] {
    background: {COLOR_SURFACE_ALT}; color: {COLOR_TEXT};
    font-family: "{SANS}"; font-size: 10pt; font-weight: bold;
    border: 1px solid {COLOR_BORDER_STRONG}; padding: 9px 18px; outline: none;
}
QPushButton[styleName="Secondary.TButton"]:focus { border-color: {COLOR_PRIMARY}; }
QPushButton[styleName="Secondary.TButton"]:hover { background: {COLOR_SURFACE_HI}; }
QPushButton[styleName="Secondary.TButton"]:disabled {
    background: {COLOR_SURFACE}; color: {COLOR_TEXT_MUTED};
}

/* The boxes' buttons look like the window's secondary buttons, whose focus outline stands out
   from their fill; Fusion's own outline on its lighter default button would not. */
QMessageBox QPushButton {
    background: {COLOR_SURFACE_ALT}; color: {COLOR_TEXT};
    font-family: "{SANS}"; font-size: 10pt; font-weight: bold;
    border: 1px solid {COLOR_BORDER_STRONG}; padding: 6px 18px; outline: none;
}
QMessageBox QPushButton:focus { border-color: {COLOR_PRIMARY}; }
QMessageBox QPushButton:hover { background: {COLOR_SURFACE_HI}; }

/* Once any part of a scroll bar is styled, every part must be. */
QScrollBar[styleName="Vertical.TScrollbar"]:vertical {
    background: {COLOR_BG}; border: 1px solid {COLOR_BORDER};
    width: 14px; margin: 14px 0px 14px 0px;
}
QScrollBar[styleName="Vertical.TScrollbar"]::handle:vertical {
    background: {COLOR_SURFACE_ALT}; border: 1px solid {COLOR_BORDER}; min-height: 24px;
}
QScrollBar[styleName="Vertical.TScrollbar"]::sub-line:vertical {
    subcontrol-origin: margin; subcontrol-position: top; height: 14px;
    background: {COLOR_SURFACE_ALT}; border: 1px solid {COLOR_BORDER};
}
QScrollBar[styleName="Vertical.TScrollbar"]::add-line:vertical {
    subcontrol-origin: margin; subcontrol-position: bottom; height: 14px;
    background: {COLOR_SURFACE_ALT}; border: 1px solid {COLOR_BORDER};
}
QScrollBar[styleName="Vertical.TScrollbar"]::up-arrow:vertical {
    image: url(:/theme/scroll-up.png); width: 7px; height: 4px;
}
QScrollBar[styleName="Vertical.TScrollbar"]::down-arrow:vertical {
    image: url(:/theme/scroll-down.png); width: 7px; height: 4px;
}
QScrollBar[styleName="Vertical.TScrollbar"]::add-page:vertical,
QScrollBar[styleName="Vertical.TScrollbar"]::sub-page:vertical { background: none; }
)css";

// Fills the template by plain text replacement, with no parsing of the CSS. The closing brace is
// part of each placeholder, so {COLOR_SURFACE} cannot match inside {COLOR_SURFACE_ALT}, and the
// order of the rows does not matter.
QString style_sheet(const QString& sans_font, const QString& mono_font) {
    // A colour placeholder used in the template needs a row here: without one it stays in the
    // sheet as literal text, which is not a valid colour.
    const std::pair<const char*, const char*> colors[] = {
        {"{COLOR_BG}", COLOR_BG},
        {"{COLOR_SURFACE}", COLOR_SURFACE},
        {"{COLOR_SURFACE_ALT}", COLOR_SURFACE_ALT},
        {"{COLOR_SURFACE_HI}", COLOR_SURFACE_HI},
        {"{COLOR_BORDER}", COLOR_BORDER},
        {"{COLOR_BORDER_STRONG}", COLOR_BORDER_STRONG},
        {"{COLOR_TEXT}", COLOR_TEXT},
        {"{COLOR_TEXT_MUTED}", COLOR_TEXT_MUTED},
        {"{COLOR_PRIMARY}", COLOR_PRIMARY},
        {"{COLOR_PRIMARY_HOVER}", COLOR_PRIMARY_HOVER},
        {"{COLOR_ON_PRIMARY}", COLOR_ON_PRIMARY},
        {"{COLOR_SUCCESS}", COLOR_SUCCESS},
    };
    QString sheet = QString::fromUtf8(STYLE_SHEET_TEMPLATE);
    for (const auto& [placeholder, color] : colors) {
        // Replaces every occurrence at once: after the first row, each "{COLOR_BG}" in the sheet
        // reads "#07080b".
        sheet.replace(QLatin1String(placeholder), QLatin1String(color));
    }
    // The template already puts double quotes around the family, so names with spaces work: Segoe
    // UI gives font-family: "Segoe UI". The name is inserted unescaped and must not contain a
    // double quote itself.
    sheet.replace("{SANS}", sans_font);
    sheet.replace("{MONO}", mono_font);
    return sheet;
}

// The palette behind everything the style sheet leaves to Fusion: message boxes, their
// buttons, selections, disabled text.
QPalette dark_palette() {
    QPalette palette;
    // Without a colour group, setColor writes the role for the active, inactive and disabled
    // states alike. That is why the disabled exceptions have to come after these calls; placed
    // before, they would be overwritten.
    const auto set = [&palette](QPalette::ColorRole role, const char* color) {
        palette.setColor(role, QColor(color));
    };
    set(QPalette::Window, COLOR_BG);
    set(QPalette::WindowText, COLOR_TEXT);
    set(QPalette::Base, COLOR_SURFACE_ALT);
    set(QPalette::AlternateBase, COLOR_SURFACE);
    set(QPalette::Text, COLOR_TEXT);
    set(QPalette::PlaceholderText, COLOR_TEXT_MUTED);
    set(QPalette::Button, COLOR_SURFACE_ALT);
    set(QPalette::ButtonText, COLOR_TEXT);
    set(QPalette::BrightText, COLOR_PRIMARY_HOVER);
    set(QPalette::Light, COLOR_SURFACE_HI);
    set(QPalette::Midlight, COLOR_SURFACE_ALT);
    set(QPalette::Mid, COLOR_BORDER);
    set(QPalette::Dark, COLOR_BORDER_STRONG);
    set(QPalette::Shadow, COLOR_BG);
    set(QPalette::Highlight, COLOR_PRIMARY);
    set(QPalette::HighlightedText, COLOR_ON_PRIMARY);
    set(QPalette::Link, COLOR_PRIMARY);
    set(QPalette::LinkVisited, COLOR_PRIMARY_HOVER);
    set(QPalette::ToolTipBase, COLOR_SURFACE);
    set(QPalette::ToolTipText, COLOR_TEXT);
    // Greys out the three text roles for disabled widgets only: WindowText, for example, stays
    // #f2f4f8 when enabled and becomes #a4aebc when disabled.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(COLOR_TEXT_MUTED));
    }
    // Matches the sheet's disabled secondary button, so that a plain button, such as one in a
    // message box, also sinks to the darker surface when disabled.
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(COLOR_SURFACE));
    return palette;
}

} // namespace

void set_style_name(QWidget* widget, const QString& name) {
    widget->setProperty(STYLE_NAME_PROPERTY, name);
    // A widget not polished yet takes the name with its first polish, when it is first shown
    // or measured; polishing it here too would match every rule against it twice.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) {
        return;
    }
    // Property selectors are only re-evaluated on a fresh polish.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// A widget that was never given a name has no such property; the invalid QVariant then converts to
// an empty string.
QString style_name(const QWidget* widget) {
    return widget->property(STYLE_NAME_PROPERTY).toString();
}

void paint_focus_ring(QPainter& painter, const QRect& outer, const QColor& color) {
    const int w = FOCUS_RING_WIDTH;
    painter.fillRect(QRect(outer.left(), outer.top(), outer.width(), w), color);
    painter.fillRect(QRect(outer.left(), outer.bottom() - w + 1, outer.width(), w), color);
    painter.fillRect(QRect(outer.left(), outer.top() + w, w, outer.height() - 2 * w), color);
    painter.fillRect(QRect(outer.right() - w + 1, outer.top() + w, w, outer.height() - 2 * w),
                     color);
}

// The order of `preferred` decides, not the order of the installed list: with only "DejaVu Sans"
// and "Segoe UI" installed, SANS_FONT_PREFERENCES yields "Segoe UI", which it lists earlier. Qt's
// font database needs the application object to exist first.
QString _pick_font(const QStringList& preferred, const QString& fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : preferred) {
        // An exact match means that "helvetica" would not find "Helvetica", nor would a family
        // name that the system reports with something appended.
        if (installed.contains(family, Qt::CaseSensitive)) {
            return family;
        }
    }
    // Reached for an empty list too; the fallback is returned without checking that it is
    // installed.
    return fallback;
}

// Asks Qt for the platform's general font, so the result varies between systems and is suited to
// being the fallback of _pick_font.
QString default_sans_family() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString default_mono_family() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// The order matters: images before the sheet that refers to them, then the base style, then the
// palette, then the sheet on top.
void _configure_style(QWidget* root, const QString& sans_font, const QString& mono_font) {
    load_theme_images();

    // Works on a copy, since palette() returns a const reference; only the Window role is changed,
    // and the root's other roles stay as they were.
    QPalette root_palette = root->palette();
    root_palette.setColor(QPalette::Window, QColor(COLOR_BG));
    root->setPalette(root_palette);

    // Fusion is the flat base that the style sheet refines. Application-wide, so that the
    // drop-down popups and every later dialog get the same look.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
        // QApplication takes ownership of the new style, so nothing here deletes it.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    }
    // Set after the style, because switching styles can bring in the new style's own standard
    // colours.
    QApplication::setPalette(dark_palette());
    // Replaces any earlier application sheet as a whole rather than adding to it, so a second call
    // with other fonts leaves no old rules behind.
    qApp->setStyleSheet(style_sheet(sans_font, mono_font));
}

} // namespace restarter_gui
