#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The toml-test corpus (valid/ with the values as JSON beside each file, invalid/): Debian's copy in
// golang-github-burntsushi-toml-dev always, and the shared one beside the checkout where it exists
// (MURMEX_SHARED_DIR says where that is).
struct TomlCorpus {
    QString name;
    QString root;
    // The corpus's files of TOML 1.0, where it holds those of a later TOML too; nothing: every file is.
    std::optional<QSet<QString>> toml10;

    bool isToml10(const QString &file) const { return !toml10 || toml10->contains(file); }

    // The .toml files of TOML 1.0 under valid/ or invalid/, sorted; none when the folder is missing.
    QStringList files(const QString &kind) const
    {
        QStringList found;
        for (QDirIterator it(root + u'/' + kind, {QStringLiteral("*.toml")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString file = it.next();
            if (isToml10(file))
                found << file;
        }
        found.sort();
        return found;
    }
};

inline QList<TomlCorpus> tomlCorpora()
{
    // Debian 13's copy holds TOML 1.1 files as well; the build lists its TOML 1.0 files, as the corpus's own
    // list of versions names them (cmake/TomlTestCorpus.cmake). An unreadable list leaves the corpus empty.
    QSet<QString> listed;
    QFile list(QStringLiteral(MURMEX_TOML_TEST_LIST));
    if (list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QByteArray &line : list.readAll().split('\n')) {
            if (!line.isEmpty())
                listed.insert(QFile::decodeName(line));
        }
    }
    QList<TomlCorpus> corpora{{QStringLiteral("package"), QStringLiteral(MURMEX_TOML_TEST_DIR), listed}};
    // The shared copy holds TOML 1.0 alone.
    const QByteArray shared = qgetenv("MURMEX_SHARED_DIR");
    const QString sharedCorpus = (shared.isEmpty() ? QStringLiteral(MURMEX_SHARED_DIR) : QString::fromLocal8Bit(shared))
        + u"/toml-corpus";
    if (QFileInfo(sharedCorpus + u"/valid").isDir())
        corpora.append({QStringLiteral("shared"), sharedCorpus, std::nullopt});
    return corpora;
}
