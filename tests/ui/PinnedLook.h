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

// A dark palette of fixed colours.
inline QPalette darkPalette()
{
    QPalette p(QColor(50, 50, 50));
    p.setColor(QPalette::Window, QColor(50, 50, 50));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::Highlight, QColor(10, 100, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(235, 235, 235, 128));
    return p;
}

// The colours the Adwaita style gives its light and dark palettes (adwaita-qt).
inline QPalette adwaitaPalette(bool dark)
{
    const QColor window = dark ? QColor(0x35, 0x35, 0x35) : QColor(0xf6, 0xf5, 0xf4);
    const QColor text = dark ? QColor(0xee, 0xee, 0xec) : QColor(0x2e, 0x34, 0x36);
    QPalette p(window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, dark ? QColor(0x2d, 0x2d, 0x2d) : QColor(Qt::white));
    p.setColor(QPalette::AlternateBase, dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xf8, 0xf8, 0xf7));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xf6, 0xf5, 0xf4));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, dark ? QColor(0x15, 0x53, 0x9e) : QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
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
