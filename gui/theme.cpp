#include "theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace restarter_gui {

void set_style_name(QWidget* widget, const QString& name) {
    widget->setProperty(STYLE_NAME_PROPERTY, name);
    // Property selectors are only re-evaluated on a fresh polish.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString style_name(const QWidget* widget) {
    return widget->property(STYLE_NAME_PROPERTY).toString();
}

QString _pick_font(const QStringList& preferred, const QString& fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : preferred) {
        if (installed.contains(family, Qt::CaseSensitive)) {
            return family;
        }
    }
    return fallback;
}

QString default_sans_family() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString default_mono_family() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

void _configure_style(QWidget* root, const QString& sans_font, const QString& mono_font) {
    Q_UNUSED(sans_font);
    Q_UNUSED(mono_font);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(COLOR_BG));
    root->setPalette(palette);
}

} // namespace restarter_gui
