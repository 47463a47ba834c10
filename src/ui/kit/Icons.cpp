#include "ui/kit/Icons.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>

#include <array>
#include <cstring>
#include <limits>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that has to resolve at
// global scope.
static void initKitIcons()
{
    Q_INIT_RESOURCE(kit_icons);
}

namespace kit {

namespace {

struct Symbol {
    const char *name;
    // Shorter lists are filled up with nullptr, which themed() skips.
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

// The result points into the static table, so it stays valid and is not to be freed; nullptr for
// an unknown name.
const Symbol *find(const QString &name)
{
    for (const Symbol &s : symbols) {
        if (name == QLatin1String(s.name))
            return &s;
    }
    return nullptr;
}

// The names a lookup of symbol may try: each theme name, and each shorter name cut at a dash, which Qt also
// finds ("a-b" where the theme only has "a").
QList<QByteArray> lookedUpNames()
{
    QList<QByteArray> names;
    for (const Symbol &s : symbols) {
        for (const char *themeName : s.themeNames) {
            for (QByteArray name = themeName ? QByteArray(themeName) : QByteArray(); !name.isEmpty();) {
                if (!names.contains(name))
                    names << name;
                const qsizetype dash = name.lastIndexOf('-');
                name.truncate(dash > 0 ? dash : 0);
            }
        }
    }
    return names;
}

// A theme folder's icon-theme.cache, trusted as Qt trusts it: version 1, and no folder it lists newer than it.
// Read only for the names the kit looks up, then let go.
class IconCache {
public:
    explicit IconCache(const QString &dir)
        : m_file(dir + QStringLiteral("/icon-theme.cache"))
    {
        const QFileInfo info(m_file.fileName());
        if (!info.exists() || info.lastModified() < QFileInfo(dir).lastModified() || !m_file.open(QIODevice::ReadOnly))
            return;
        m_size = quint32(qMin<qint64>(m_file.size(), std::numeric_limits<quint32>::max()));
        m_data = m_file.map(0, m_size);
        if (!m_data || m_size < 12 || read16(0) != 1)
            return;
        m_valid = true;
        const quint32 list = read32(8);
        const quint32 count = read32(list);
        for (quint32 i = 0; i < count && m_valid; ++i) {
            const quint32 at = read32(list + 4 + 4 * i);
            if (!m_valid || !terminated(at)
                || info.lastModified()
                    < QFileInfo(dir + QLatin1Char('/') + QString::fromUtf8(reinterpret_cast<const char *>(m_data + at)))
                          .lastModified())
                m_valid = false;
        }
    }

    bool isValid() const { return m_valid; }

    // False also where the cache turns out broken on the way; isValid() tells then.
    bool contains(const QByteArray &name)
    {
        if (!m_valid || name.isEmpty())
            return false;
        quint32 hash = quint32(qint32(static_cast<signed char>(name.at(0))));
        for (qsizetype i = 1; i < name.size(); ++i)
            hash = (hash << 5) - hash + quint32(qint32(static_cast<signed char>(name.at(i))));
        const quint32 table = read32(4);
        const quint32 buckets = read32(table);
        if (!m_valid || buckets == 0)
            return (m_valid = false);
        // An empty bucket or the chain's end points past the file (0xffffffff); a chain that loops ends at the
        // number of entries the file could hold.
        quint32 entry = read32(table + 4 + (hash % buckets) * 4);
        for (quint32 steps = 0; m_valid && entry > 0 && quint64(entry) + 12 <= m_size && steps < m_size / 12; ++steps) {
            const quint32 at = read32(entry + 4);
            if (m_valid && terminated(at) && name == reinterpret_cast<const char *>(m_data + at))
                return true;
            entry = read32(entry);
        }
        return false;
    }

private:
    bool terminated(quint32 at) const { return at < m_size && std::memchr(m_data + at, 0, m_size - at); }
    quint16 read16(quint32 at)
    {
        if (quint64(at) + 2 > m_size)
            return (m_valid = false);
        return quint16(m_data[at] << 8 | m_data[at + 1]);
    }
    quint32 read32(quint32 at)
    {
        if (quint64(at) + 4 > m_size)
            return (m_valid = false);
        return quint32(m_data[at]) << 24 | quint32(m_data[at + 1]) << 16 | quint32(m_data[at + 2]) << 8
            | quint32(m_data[at + 3]);
    }

    QFile m_file;
    const uchar *m_data = nullptr;
    quint32 m_size = 0;
    bool m_valid = false;
};

// The icon names the current theme chain could hold, read once per theme setting. Without them Qt would answer
// for each name itself: in a theme without icon-theme.cache by probing every directory of the theme for the name
// and each shorter name cut at a dash, about as much work as reading all of the theme's files once; in one with
// a cache by parsing the theme's whole index first (hicolor lists hundreds of directories), which costs more than
// the window's first drawing. Either way the names are read here once, and Qt is asked only for those present.
class ThemeFiles {
public:
    // True only means that Qt is worth asking, so themed() still checks with hasThemeIcon().
    // "cpu-symbolic" is looked up whole, then as "cpu", so a theme with just cpu.svg passes.
    bool mayHold(const QString &iconName)
    {
        refresh();
        // Without a complete index no name can be ruled out.
        if (!m_indexed)
            return true;
        // Qt also finds "a-b" where the theme only has "a".
        for (QString name = iconName;;) {
            if (m_names.contains(name))
                return true;
            const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
            // No dash, or only a leading one, leaves no shorter name to try.
            if (dash <= 0)
                return false;
            name.truncate(dash);
        }
    }

private:
    void refresh()
    {
        // Theme names and search paths together form the key of the index: it stands while they
        // are the same.
        const QString setting = QIcon::themeName() + QLatin1Char('\n') + QIcon::fallbackThemeName() + QLatin1Char('\n')
            + QIcon::themeSearchPaths().join(QLatin1Char('\n')) + QLatin1Char('\n')
            + QIcon::fallbackSearchPaths().join(QLatin1Char('\n'));
        if (setting == m_setting)
            return;
        // Stored before indexing, so that a chain where index() gives up is not walked again at
        // each lookup.
        m_setting = setting;
        m_names.clear();
        m_indexed = index();
    }

    bool index()
    {
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QList<QByteArray> wanted = lookedUpNames();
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
                pending << parents(dir + QStringLiteral("/index.theme"));
                IconCache cache(dir);
                for (const QByteArray &name : wanted) {
                    if (cache.contains(name))
                        m_names.insert(QString::fromLatin1(name));
                }
                // Qt reads the folders themselves where a cache is missing, stale or broken.
                if (!cache.isValid())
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
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Only the Inherits lines count, of an index that may list hundreds of directories.
        const QByteArray content = file.readAll();
        QStringList names;
        for (qsizetype at = content.indexOf("Inherits="); at >= 0; at = content.indexOf("Inherits=", at + 1)) {
            if (at > 0 && content.at(at - 1) != '\n')
                continue;
            const qsizetype end = content.indexOf('\n', at);
            const QByteArray value = content.mid(at + 9, end < 0 ? -1 : end - at - 9);
            for (const QByteArray &name : value.split(','))
                names << QString::fromUtf8(name.trimmed());
        }
        return names;
    }

    void addFiles(const QString &dir)
    {
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString fileName = it.nextFileInfo().fileName();
            const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
            // Only the last suffix is cut, so "cpu.svg" gives "cpu"; files without a dot, or with
            // only a leading one, are left out.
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
    // The static registers the resources once, before the first ":/" path is used; the comma
    // expression gives it a value to hold.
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
    // An unknown name gives false, since it has no drawing either.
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
    // Drawn at device resolution to stay sharp: side 16 at a ratio of 1.5 gives 24 pixels. A very
    // small ratio still gives one pixel.
    const int devicePixels = qMax(1, qRound(side * devicePixelRatio));
    pixmap = QPixmap(devicePixels, devicePixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        source.paint(&painter, pixmap.rect());
        // SourceIn keeps the alpha of what is painted and replaces its colour, so the fill colours
        // the icon's shape and leaves the transparent ground clear.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    // Set after painting: with the ratio in place, the painter would scale pixmap.rect(), already
    // in device pixels, once more.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace kit
