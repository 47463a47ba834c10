#include "ui/kit/Icons.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>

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

constexpr std::array<Symbol, 12> symbols{{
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
    {"clock", {"appointment-soon-symbolic", "appointment-soon", nullptr}},
}};

const Symbol *find(const QString &name)
{
    for (const Symbol &s : symbols) {
        if (name == QLatin1String(s.name))
            return &s;
    }
    return nullptr;
}

// The icon names the current theme chain could hold, read once per theme setting. A failed QIcon lookup in a
// theme without icon-theme.cache probes every directory of the theme for the name and each shorter name cut at
// a dash: about as much work as reading all of the theme's files once, which covers every name at a time.
class ThemeFiles {
public:
    bool mayHold(const QString &iconName)
    {
        refresh();
        if (!m_indexed)
            return true;
        // Qt also finds "a-b" where the theme only has "a".
        for (QString name = iconName;;) {
            if (m_names.contains(name))
                return true;
            const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
            if (dash <= 0)
                return false;
            name.truncate(dash);
        }
    }

private:
    void refresh()
    {
        const QString setting = QIcon::themeName() + QLatin1Char('\n') + QIcon::fallbackThemeName() + QLatin1Char('\n')
            + QIcon::themeSearchPaths().join(QLatin1Char('\n')) + QLatin1Char('\n')
            + QIcon::fallbackSearchPaths().join(QLatin1Char('\n'));
        if (setting == m_setting)
            return;
        m_setting = setting;
        m_names.clear();
        m_indexed = index();
    }

    // False where a theme of the chain has a cache, through which Qt answers a miss cheaply.
    bool index()
    {
        const QStringList searchPaths = QIcon::themeSearchPaths();
        QStringList chain;
        QStringList pending{QIcon::themeName(), QIcon::fallbackThemeName(), QStringLiteral("hicolor")};
        while (!pending.isEmpty()) {
            const QString theme = pending.takeFirst();
            if (theme.isEmpty() || chain.contains(theme))
                continue;
            chain << theme;
            for (const QString &path : searchPaths) {
                const QString dir = path + QLatin1Char('/') + theme;
                if (!QFileInfo(dir).isDir())
                    continue;
                if (QFileInfo::exists(dir + QStringLiteral("/icon-theme.cache")))
                    return false;
                pending << parents(dir + QStringLiteral("/index.theme"));
                addFiles(dir);
            }
        }
        for (const QString &path : QIcon::fallbackSearchPaths())
            addFiles(path);
        return true;
    }

    static QStringList parents(const QString &indexFile)
    {
        QFile file(indexFile);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        QStringList names;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QLatin1String("Inherits="))) {
                for (const QString &name : line.mid(9).split(QLatin1Char(',')))
                    names << name.trimmed();
            }
        }
        return names;
    }

    void addFiles(const QString &dir)
    {
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString fileName = it.nextFileInfo().fileName();
            const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
            if (dot > 0)
                m_names.insert(fileName.left(dot));
        }
    }

    QString m_setting;
    QSet<QString> m_names;
    bool m_indexed = false;
};

QIcon themed(const Symbol &symbol)
{
    if (QIcon::themeName().isEmpty())
        return {};
    static ThemeFiles files;
    for (const char *themeName : symbol.themeNames) {
        if (themeName && files.mayHold(QLatin1String(themeName)) && QIcon::hasThemeIcon(QLatin1String(themeName)))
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
