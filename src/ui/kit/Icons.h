#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

// Symbols by name. Each name maps to icons of like meaning in the freedesktop icon theme; where the current
// theme has none of them, a bundled drawing stands in, so a known name never yields a blank icon.
namespace kit {

// The symbol names the kit knows, e.g. "mic.circle.fill", "checkmark.seal.fill", "arrow.down.circle".
QStringList symbolNames();

// The icon for a symbol name, from the theme or bundled; null only for an unknown name.
QIcon icon(const QString &symbolName);

// True when icon(symbolName) comes from the bundled drawings rather than the icon theme.
bool isBundled(const QString &symbolName);

// The symbol as a one-colour silhouette, side x side device-independent pixels. Null for an unknown name.
QPixmap symbolPixmap(const QString &symbolName, int side, const QColor &color, qreal devicePixelRatio = 1.0);

} // namespace kit
