#pragma once

#include "ui/kit/FocusRingStyle.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

// What a widget test measures must not come from the desktop it runs on: a platform theme (gtk3, qt6ct) or a
// style plugin (Adwaita) brings its own style, fonts, icons, and palettes per widget class.
namespace pinned {

// The classes a platform theme gives palettes of their own (QApplicationPrivate::initializeWidgetPalettesFromTheme).
inline constexpr const char *themedClasses[] = {
    "QToolButton",      "QAbstractButton", "QCheckBox", "QRadioButton", "QHeaderView", "QAbstractItemView",
    "QMessageBoxLabel", "QTabBar",         "QLabel",    "QGroupBox",    "QMenu",       "QMenuBar",
    "QTextEdit",        "QTextControl",    "QLineEdit",
};

// The palette of the application and of every themed widget class.
inline void setPalette(const QPalette &palette)
{
    QApplication::setPalette(palette);
    for (const char *className : themedClasses)
        QApplication::setPalette(palette, className);
}

// A light palette of fixed colours; a style's standard palette may follow the desktop's colour scheme.
inline QPalette lightPalette()
{
    QPalette p(QColor(239, 239, 239));
    p.setColor(QPalette::Window, QColor(239, 239, 239));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    return p;
}

// Fusion with the kit's focus rings, as the program draws them; the light palette (or the one given),
// DejaVu Sans at pointSize, and no icon theme.
inline void pinLook(qreal pointSize = 10, const QPalette *palette = nullptr)
{
    QApplication::setStyle(new kit::FocusRingStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    setPalette(palette ? *palette : lightPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(pointSize);
    QApplication::setFont(font);
    // An empty name would fall back to the desktop's icon theme; a theme that is nowhere leaves the bundled symbols.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("murmex-pinned"));
}

} // namespace pinned
