#include "config/ConfigWriter.h"
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "HardeningSupport.h"
#include "ProbeDraft.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace HardeningSupport;

class CrashSafeSaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedSavesLeaveOldOrNewText_data();
    void killedSavesLeaveOldOrNewText();
    void concurrentSavesKeepBothChanges();
};

void CrashSafeSaveTest::killedSavesLeaveOldOrNewText_data()
{
    QTest::addColumn<bool>("hardLink");
    // Replaced by a rename: whole at every moment.
    QTest::newRow("one name") << false;
    // Written in place after a copy of both texts reached the disk: the next load puts a cut-short write right.
    QTest::newRow("a second hard link") << true;
}

// A process that saves in a loop is killed at a random moment, round after round. Whenever it dies, the file
// must hold one of the two texts it writes in turns, whole (for a file with several names, once the next load
// has run), and killed saves must not leave files behind.
void CrashSafeSaveTest::killedSavesLeaveOldOrNewText()
{
    QFETCH(bool, hardLink);
    // A kill is about the process, not the disk: a memory file system keeps many saves inside each delay.
    QTemporaryDir dir(memoryTempTemplate(QStringLiteral("murmex-crash")));
    QVERIFY(dir.isValid());
    QTemporaryDir aliasDir(memoryTempTemplate(QStringLiteral("murmex-crash-alias")));
    QVERIFY(aliasDir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    const QString alias = aliasDir.filePath(QStringLiteral("alias.toml"));

    const QString base = QString::fromUtf8(baseText());
    const QByteArray firstText = ConfigWriter::savedText(ConfigReader::parse(base), base).toUtf8();
    const ConfigDraft first = ConfigReader::parse(QString::fromUtf8(firstText));
    const ConfigDraft second = otherDraft(ConfigReader::parse(QString::fromUtf8(firstText)));
    const QByteArray secondText = ConfigWriter::savedText(second, QString::fromUtf8(firstText)).toUtf8();
    QVERIFY(firstText != secondText);
    QCOMPARE(ConfigWriter::savedText(first, QString::fromUtf8(secondText)).toUtf8(), firstText);
    QVERIFY(writeFile(path, firstText));
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(alias).constData()), 0);

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    constexpr int rounds = 200;
    int firstSeen = 0;
    int secondSeen = 0;
    qsizetype mostLeftOver = 0;
    int killedInsideSave = 0;
    int tornBeforeLoad = 0;
    for (int round = 0; round < rounds; ++round) {
        QProcess probe;
        probe.start(QStringLiteral(STORE_PROBE), {QStringLiteral("save-loop"), path});
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        QVERIFY2(probe.waitForReadyRead(30000),
                 qPrintable(QStringLiteral("round %1: no first save: %2").arg(round).arg(QString::fromUtf8(probe.readAllStandardError()))));
        QThread::usleep(random.bounded(20000));
        probe.kill();
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);

        const qsizetype leftOver = entries(dir.path()).size() - 1;
        mostLeftOver = std::max(mostLeftOver, leftOver);
        killedInsideSave += leftOver > 0;
        if (hardLink) {
            const QByteArray killed = fileBytes(path);
            tornBeforeLoad += killed != firstText && killed != secondText;
            ConfigStore next(path);
            QVERIFY2(next.status().startsWith(u"Loaded "), qPrintable(next.errorMessage().value_or(QString())));
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
            QCOMPARE(fileBytes(alias), fileBytes(path));
        }
        const QByteArray onDisk = fileBytes(path);
        QVERIFY2(onDisk == firstText || onDisk == secondText,
                 qPrintable(QStringLiteral("round %1 (seed %2): the file holds %3 bytes that are neither text")
                                .arg(round)
                                .arg(seed)
                                .arg(onDisk.size())));
        (onDisk == firstText ? firstSeen : secondSeen) += 1;
    }
    qInfo("killed inside a save (its temporary file left) in %d of %d rounds, %d of them in the middle of writing "
          "in place", killedInsideSave, rounds, tornBeforeLoad);
    // Both texts turned up, so the kills did land between saves of either draft.
    QVERIFY2(firstSeen > 0 && secondSeen > 0, qPrintable(QStringLiteral("old %1, new %2").arg(firstSeen).arg(secondSeen)));

    // One more save after all that: whatever killed saves left must not remain.
    ConfigStore store(path);
    store.save();
    QCOMPARE(store.status(), QStringLiteral("Saved"));
    // A killed save may leave its temporary file, but only until the next save: never two at once.
    QVERIFY2(mostLeftOver <= 1, qPrintable(QStringLiteral("%1 files beside the configuration at once").arg(mostLeftOver)));
    const QStringList left = entries(dir.path());
    QVERIFY2(left == QStringList{QStringLiteral("config.toml")},
             qPrintable(QStringLiteral("after %1 killed saves and a clean one, %2 files beside the configuration "
                                       "(at most %3 at once during the rounds): %4")
                            .arg(rounds)
                            .arg(left.size() - 1)
                            .arg(mostLeftOver)
                            .arg(left.mid(0, 6).join(u' '))));
    if (hardLink) {
        QCOMPARE(fileBytes(alias), fileBytes(path));
        struct stat one {};
        struct stat other {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &one), 0);
        QCOMPARE(::stat(QFile::encodeName(alias).constData(), &other), 0);
        QCOMPARE(one.st_ino, other.st_ino);
    }
}

// Two programs save the same file at the same moment, each with its own edit, round after round: every
// round, the file ends with both edits.
void CrashSafeSaveTest::concurrentSavesKeepBothChanges()
{
    QTemporaryDir dir(memoryTempTemplate(QStringLiteral("murmex-concurrent")));
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    constexpr int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(writeFile(path, baseText()));
        const QString language = QStringLiteral("l%1").arg(round);
        const QString size = QStringLiteral("s%1").arg(round);
        QProcess first;
        QProcess second;
        first.start(QStringLiteral(STORE_PROBE), {QStringLiteral("edit-once"), path, QStringLiteral("language"), language});
        second.start(QStringLiteral(STORE_PROBE), {QStringLiteral("edit-once"), path, QStringLiteral("modelSize"), size});
        for (QProcess *probe : {&first, &second}) {
            QVERIFY(probe->waitForStarted());
            QVERIFY(probe->waitForReadyRead(30000));
            QCOMPARE(probe->readLine(), QByteArray("loaded\n"));
        }
        first.write("go\n");
        second.write("go\n");
        for (QProcess *probe : {&first, &second}) {
            QVERIFY(probe->waitForFinished(30000));
            QCOMPARE(probe->readAllStandardOutput(), QByteArray("Saved|\n"));
        }
        const ConfigDraft saved = ConfigReader::parse(QString::fromUtf8(fileBytes(path)));
        QVERIFY2(saved.language == language && saved.modelSize == size,
                 qPrintable(QStringLiteral("round %1: language %2, size %3").arg(round).arg(saved.language, saved.modelSize)));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
    }
}

QTEST_GUILESS_MAIN(CrashSafeSaveTest)
#include "tst_crashsafesave.moc"
