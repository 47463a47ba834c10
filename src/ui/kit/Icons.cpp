#include "ui/kit/Icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>

#include <array>

static void initKitIcons()
{
    Q_INIT_RESOURCE(kit_icons);
}

namespace kit {

namespace {

struct Symbol {
    const char *name;
    std::array<const char *, 3> themeNames; // tried in order; symbolic names first so a tint fits them
};

constexpr std::array<Symbol, 11> symbols{{
    {"mic.circle.fill", {"audio-input-microphone-symbolic", "audio-input-microphone", nullptr}},
    {"keyboard", {"input-keyboard-symbolic", "input-keyboard", nullptr}},
    {"cpu", {"cpu-symbolic", "cpu", nullptr}},
    {"text.cursor", {"insert-text-symbolic", "insert-text", nullptr}},
    {"waveform", {"audio-x-generic-symbolic", "audio-x-generic", nullptr}},
    {"gearshape", {"emblem-system-symbolic", "preferences-system-symbolic", "preferences-system"}},
    {"checkmark.seal.fill", {"emblem-ok-symbolic", "emblem-default-symbolic", "emblem-default"}},
    {"checkmark.circle.fill", {"emblem-ok-symbolic", "emblem-default-symbolic", "emblem-default"}},
    {"arrow.down.circle", {"folder-download-symbolic", "folder-download", nullptr}},
    {"lock.shield", {"security-high-symbolic", "security-high", nullptr}},
    {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", "dialog-warning", nullptr}},
}};

const Symbol *find(const QString &name)
{
    for (const Symbol &s : symbols) {
        if (name == QLatin1String(s.name))
            return &s;
    }
    return nullptr;
}

QIcon themed(const Symbol &symbol)
{
    if (QIcon::themeName().isEmpty())
        return {};
    for (const char *themeName : symbol.themeNames) {
        if (themeName && QIcon::hasThemeIcon(QLatin1String(themeName)))
            return QIcon::fromTheme(QLatin1String(themeName));
    }
    return {};
}

QIcon bundled(const Symbol &symbol)
{
    static const bool initialised = (initKitIcons(), true);
    Q_UNUSED(initialised);
    return QIcon(QStringLiteral(":/kit/icons/") + QLatin1String(symbol.name) + QStringLiteral(".svg"));
}

} // namespace

QStringList symbolNames()
{
    QStringList names;
    for (const Symbol &s : symbols)
        names << QLatin1String(s.name);
    return names;
}

QIcon icon(const QString &symbolName)
{
    const Symbol *symbol = find(symbolName);
    if (!symbol)
        return {};
    if (QIcon fromTheme = themed(*symbol); !fromTheme.isNull())
        return fromTheme;
    return bundled(*symbol);
}

bool isBundled(const QString &symbolName)
{
    const Symbol *symbol = find(symbolName);
    return symbol && themed(*symbol).isNull();
}

QPixmap symbolPixmap(const QString &symbolName, int side, const QColor &color, qreal devicePixelRatio)
{
    if (side <= 0)
        return {};
    // Every paint of a symbol asks for its pixmap; the SVG behind it is parsed only once per look.
    const QString key = QStringLiteral("kit-symbol:%1:%2:%3:%4:%5")
                            .arg(symbolName, QString::number(side), QString::number(color.rgba()),
                                 QString::number(devicePixelRatio), QIcon::themeName());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QIcon source = icon(symbolName);
    if (source.isNull())
        return {};
    const int devicePixels = qMax(1, qRound(side * devicePixelRatio));
    pixmap = QPixmap(devicePixels, devicePixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        source.paint(&painter, pixmap.rect());
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace kit
