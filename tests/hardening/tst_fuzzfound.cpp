#include "FuzzChecks.h"
#include "TomlOracle.h"
#include "config/TomlCorpus.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

// Replays inputs through the fuzz targets' checks with the project's own compiler: every input the fuzzers
// once broke (tests/fixtures/fuzz-found), the fixtures, and the TOML corpus's valid files. Inputs under
// tests/fixtures/fuzz-found/open/ break a check still and are expected to fail until their fault is fixed; those
// under open/oracle/ are the oracle library's own faults, which a newer release of it may have mended.
// The oracle's "is TOML" is held to the toml-test corpora, whose folders say which files are TOML, and to texts
// that a strict reader (Python's tomllib) judges as given here, where toml11 judges otherwise.
class FuzzFoundTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void inputHoldsEveryInvariant_data();
    void inputHoldsEveryInvariant();
    void oracleJudgesTheCorpusAsItsFolders_data();
    void oracleJudgesTheCorpusAsItsFolders();
    void oracleJudgesWhereToml11Errs_data();
    void oracleJudgesWhereToml11Errs();
    void refusalOfDeepNestingIsNoFault();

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
    // Inputs that the oracle's own library (toml11) judges wrongly wait in open/oracle/: the suite does not
    // judge by them, whichever toml11 the release has, since a newer one may have mended the fault.
    if (path.contains(u"/fuzz-found/open/oracle/")) {
        if (broken)
            QSKIP(qPrintable(u"the oracle's library still errs here: " + *broken));
        return;
    }
    // Inputs of the program's faults not fixed yet wait in open/; a pass there means the file can move up.
    if (path.contains(u"/fuzz-found/open/"))
        QEXPECT_FAIL("", "a known fault, not fixed yet", Abort);
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
}

void FuzzFoundTest::oracleJudgesTheCorpusAsItsFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("toml");
    int rows = 0;
    for (const TomlCorpus &corpus : tomlCorpora()) {
        const QString &root = corpus.root;
        for (const QString &kind : {QStringLiteral("valid"), QStringLiteral("invalid")}) {
            QDirIterator it(root + u'/' + kind, {QStringLiteral("*.toml")}, QDir::Files, QDirIterator::Subdirectories);
            QStringList files;
            while (it.hasNext())
                files << it.next();
            files.sort();
            for (const QString &file : files) {
                // Valid files of a later TOML (1.1: "\e", times without seconds) are none to a TOML 1.0 reader
                // (tomllib), nor to the oracle.
                const bool toml = kind == u"valid" && corpus.isToml10(file);
                QTest::newRow(qPrintable(file.mid(root.size() - root.section(u'/', -1).size()))) << file << toml;
                ++rows;
            }
        }
    }
    if (!rows)
        QSKIP("neither the toml-test corpus nor the shared corpus is installed");
}

void FuzzFoundTest::oracleJudgesTheCorpusAsItsFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, toml);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const bool valid = TomlOracle::parsed(file.readAll(), &error).has_value();
    QVERIFY2(valid == toml, qPrintable(valid ? QStringLiteral("taken for TOML") : u"refused: " + error));
}

// Each text as tomllib judges it, and the value it gives to the one key where toml11 reads a number otherwise.
void FuzzFoundTest::oracleJudgesWhereToml11Errs_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("toml");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value");
    const QString none;
    QTest::newRow("CRLF ending a comment")
        << QByteArray("[hotkeys]\n# note\r\nmode = 'x' # x\r\n") << true << none << 0.0;
    QTest::newRow("lone CR in a comment") << QByteArray("[hotkeys] # a\rb\nmode = 'x'\n") << false << none << 0.0;
    QTest::newRow("lone CR ending a comment") << QByteArray("[hotkeys]\nmode = 'x' # x\r") << false << none << 0.0;
    QTest::newRow("lone CR ending a line") << QByteArray("[hotkeys]\rmode = 'x'\n") << false << none << 0.0;
    QTest::newRow("lone CR in a multi-line string") << QByteArray("a = '''x\ry'''\n") << false << none << 0.0;
    QTest::newRow("CRLF in a multi-line string") << QByteArray("a = '''x\r\ny'''\r\n") << true << none << 0.0;
    QTest::newRow("form feed in a comment") << QByteArray("a = 1 # \f\n") << false << none << 0.0;
    QTest::newRow("delete in a literal string") << QByteArray("a = 'x\x7f'\n") << false << none << 0.0;
    QTest::newRow("tab in a comment") << QByteArray("a = 1 #\tx\n") << true << none << 0.0;
    QTest::newRow("table after its array of tables, CRLF")
        << QByteArray("[[a.b]]\r\nx = 1\r\n[a]\r\ny = 2\r\n") << true << none << 0.0;
    QTest::newRow("table after its array of tables, quoted")
        << QByteArray("[[\"model\".extra]]\n[\"model\"]\nsize = 'x'\n") << true << none << 0.0;
    QTest::newRow("table after its array of tables, mixed line ends")
        << QByteArray("x = 1\n\r\n[[a.b]]\r\n[a]\r\nv = 1") << true << none << 0.0;
    QTest::newRow("table defined twice around an array of tables")
        << QByteArray("[a]\n[[a.b]]\n[a]\n") << false << none << 0.0;
    QTest::newRow("array of tables into a static array") << QByteArray("[a]\nb = []\n[[a.b]]\n") << false << none << 0.0;
    QTest::newRow("array key through a static array")
        << QByteArray("a= []\na.b = [ 1, 2 ] # x\n") << false << none << 0.0;
    QTest::newRow("array key through a static array, inline")
        << QByteArray("t = { a = [], a.b = [1] }\n") << false << none << 0.0;
    QTest::newRow("header into a static array after a quoted triple quote")
        << QByteArray("x = \"'''\"\na = [1]\n[a.b]\n") << false << none << 0.0;
    QTest::newRow("an array and a table of one name in two elements")
        << QByteArray("[[h]]\nx = [1]\n[[h]]\nx = { y = 1 }\n") << true << none << 0.0;
    QTest::newRow("a table into the array of the next element")
        << QByteArray("[[h]]\nx = [1]\n[[h]]\n[h.x.y]\n") << true << none << 0.0;
    QTest::newRow("a table into the array of the same element")
        << QByteArray("[[h]]\nx = [1]\n[h.x.y]\n") << false << none << 0.0;
    QTest::newRow("header in a multi-line string") << QByteArray("a = '''\n[b.c]\n'''\nb = [1]\n") << true << none << 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("float beyond double range")
        << QByteArray("[audio]\nvad_threshold = 1e380\n") << true << QStringLiteral("audio.vad_threshold") << inf;
    QTest::newRow("negative float beyond double range") << QByteArray("[audio]\nvad_threshold = -1_0.5e9_99\n") << true
                                                        << QStringLiteral("audio.vad_threshold") << -inf;
    QTest::newRow("largest double") << QByteArray("[audio]\nvad_threshold = 1.7976931348623157e308\n") << true
                                    << QStringLiteral("audio.vad_threshold") << std::numeric_limits<double>::max();
    QTest::newRow("float below double range")
        << QByteArray("[audio]\nvad_threshold = 1e-400\n") << true << QStringLiteral("audio.vad_threshold") << 0.0;
    // An integer beyond 64 bits: TOML 1.0 would refuse it, tomllib (the dictation tool's reader) reads it whole,
    // toml11 3.7 clamps it; the library reads the nearest double, and so does the oracle.
    const QString threshold = QStringLiteral("audio.vad_threshold");
    QTest::newRow("integer beyond the range of a double")
        << QByteArray("[audio]\nvad_threshold = 1" + QByteArray(400, '0') + "\n") << true << threshold << inf;
    QTest::newRow("least integer") << QByteArray("a = -9_223_372_036_854_775_808\n") << true << none << 0.0;
    QTest::newRow("integer one past 64 bits")
        << QByteArray("[audio]\nvad_threshold = 9223372036854775808\n") << true << threshold << 9223372036854775808.0;
    QTest::newRow("hexadecimal past 64 bits") << QByteArray("[audio]\nvad_threshold = 0x1_0000_0000_0000_0000\n")
                                              << true << threshold << 18446744073709551616.0;
    QTest::newRow("binary past 64 bits") << QByteArray("[audio]\nvad_threshold = 0b1" + QByteArray(64, '0') + "\n")
                                         << true << threshold << 18446744073709551616.0;
    QTest::newRow("float with a leading zero beyond range")
        << QByteArray("[audio]\nvad_threshold = 01e400\n") << false << none << 0.0;
    QTest::newRow("array nested 300 deep")
        << QByteArray("a = " + QByteArray(300, '[') + QByteArray(300, ']') + "\n") << true << none << 0.0;
}

void FuzzFoundTest::oracleJudgesWhereToml11Errs()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, toml);
    QFETCH(QString, key);
    QFETCH(double, value);
    QString error;
    const std::optional<TomlOracle::Value> document = TomlOracle::parsed(text, &error);
    QVERIFY2(document.has_value() == toml,
             qPrintable(document ? QStringLiteral("taken for TOML") : u"refused: " + error));
    if (key.isEmpty())
        return;
    const TomlOracle::Value *found = TomlOracle::find(*document, key.section(u'.', 0, 0), key.section(u'.', 1));
    QVERIFY(found && found->is_floating());
    QCOMPARE(found->as_floating(), value);
}

// A save refused because a value nests deeper than the check reads is documented; the oracle counts the depth
// itself, and the same file with a shallower array must save.
void FuzzFoundTest::refusalOfDeepNestingIsNoFault()
{
    FuzzChecks::Tally tally;
    const QByteArray deep = "[hotkeys]\nmode = 'x'\na = " + QByteArray(300, '[') + QByteArray(300, ']') + "\n";
    const std::optional<QString> broken = FuzzChecks::checkSave(deep, m_scratch.path(), &tally);
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
    QCOMPARE(tally.validToml, 1);
    QCOMPARE(tally.saved, 0);
    QCOMPARE(tally.refused.size(), 1);
    QVERIFY2(tally.refused.firstKey().contains(u"nested too deeply"), qPrintable(tally.refused.firstKey()));
    const QByteArray shallow = "[hotkeys]\nmode = 'x'\na = " + QByteArray(200, '[') + QByteArray(200, ']') + "\n";
    const std::optional<QString> again = FuzzChecks::checkSave(shallow, m_scratch.path(), &tally);
    QVERIFY2(!again, qPrintable(again.value_or(QString())));
    QCOMPARE(tally.saved, 1);
}

QTEST_GUILESS_MAIN(FuzzFoundTest)
#include "tst_fuzzfound.moc"
