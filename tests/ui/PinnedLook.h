#pragma once

#include "FocusRingStyle.h"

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
    "QToolButton", "QAbstractButton", "QCheckBox", "QRadioButton", "QHeaderView", "QAbstractItemView",
    "QMessageBoxLabel", "QTabBar", "QLabel", "QGroupBox", "QMenu", "QMenuBar", "QTextEdit", "QTextControl",
    "QLineEdit",
};

// The palette of the application and of every themed widget class.
inline void setPalette(const QPalette &palette)
{
    QApplication::setPalette(palette);
    for (const char *className : themedClasses)
        QApplication::setPalette(palette, className);
}

// Fusion with the kit's focus rings, as the program draws them; Fusion's palette (or the one given), DejaVu Sans at pointSize, and no icon theme.
inline void pinLook(qreal pointSize = 10, const QPalette *palette = nullptr)
{
    QApplication::setStyle(new kit::FocusRingStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    setPalette(palette ? *palette : QApplication::style()->standardPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(pointSize);
    QApplication::setFont(font);
    // An empty name would fall back to the desktop's icon theme; a theme that is nowhere leaves the bundled symbols.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("murmex-pinned"));
}

} // namespace pinned
