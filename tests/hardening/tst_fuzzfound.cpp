#include "FuzzChecks.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Replays inputs through the fuzz targets' checks with the project's own compiler: every input the fuzzers
// once broke (tests/fixtures/fuzz-found), the fixtures, and the TOML corpus's valid files. Inputs under
// tests/fixtures/fuzz-found/open/ break a check still and are expected to fail until their fault is fixed.
class FuzzFoundTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void inputHoldsEveryInvariant_data();
    void inputHoldsEveryInvariant();

private:
    QTemporaryDir m_scratch;
    FuzzChecks::Tally m_tally;
};

void FuzzFoundTest::initTestCase()
{
    QVERIFY(m_scratch.isValid());
}

void FuzzFoundTest::cleanupTestCase()
{
    qInfo().noquote() << m_tally.report();
}

void FuzzFoundTest::inputHoldsEveryInvariant_data()
{
    QTest::addColumn<QString>("path");
    const QStringList roots{QStringLiteral(MURMEX_FIXTURES_DIR), QStringLiteral(MURMEX_SOURCE_DIR "/examples"),
                            QStringLiteral(MURMEX_SHARED_DIR "/toml-corpus/valid")};
    for (const QString &root : roots) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &file : files) {
            if (file.endsWith(u".json"))
                continue;
            QTest::newRow(qPrintable(file.mid(root.size() - root.section(u'/', -1).size()))) << file;
        }
    }
}

void FuzzFoundTest::inputHoldsEveryInvariant()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    std::optional<QString> broken;
    if (auto parse = FuzzChecks::checkParse(input))
        broken = u"parse: " + *parse;
    else if (auto replacing = FuzzChecks::checkReplacing(input))
        broken = u"replacing: " + *replacing;
    else if (auto save = FuzzChecks::checkSave(input, m_scratch.path(), &m_tally))
        broken = u"save: " + *save;
    // Inputs of faults not fixed yet wait in open/; a pass there means the file can move up.
    if (path.contains(u"/fuzz-found/open/"))
        QEXPECT_FAIL("", "a known fault, not fixed yet", Abort);
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
}

QTEST_GUILESS_MAIN(FuzzFoundTest)
#include "tst_fuzzfound.moc"
