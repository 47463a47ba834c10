#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

// The toml-test corpus (valid/ with the values as JSON beside each file, invalid/): Debian's copy in
// golang-github-burntsushi-toml-dev always, and the shared one beside the checkout where it exists
// (MURMEX_SHARED_DIR says where that is).
struct TomlCorpus {
    QString name;
    QString root;
    // Files of a later TOML than 1.0, as the corpus's own list of versions names them (no .toml).
    QStringList later;

    // The .toml files under valid/ or invalid/, sorted; none when the folder is missing.
    QStringList files(const QString &kind) const
    {
        QStringList found;
        for (QDirIterator it(root + u'/' + kind, {QStringLiteral("*.toml")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString file = it.next();
            if (!later.contains(QDir(root).relativeFilePath(file).chopped(5)))
                found << file;
        }
        found.sort();
        return found;
    }
};

inline QList<TomlCorpus> tomlCorpora()
{
    // internal/toml-test/version.go beside the tests: "\\e" is TOML 1.1.
    QList<TomlCorpus> corpora{
        {QStringLiteral("package"), QStringLiteral(MURMEX_TOML_TEST_DIR), {QStringLiteral("valid/string/escape-esc")}}};
    const QByteArray shared = qgetenv("MURMEX_SHARED_DIR");
    const QString sharedCorpus = (shared.isEmpty() ? QStringLiteral(MURMEX_SHARED_DIR) : QString::fromLocal8Bit(shared))
        + u"/toml-corpus";
    if (QFileInfo(sharedCorpus + u"/valid").isDir())
        corpora.append({QStringLiteral("shared"), sharedCorpus, {}});
    return corpora;
}
