#include "HardeningSupport.h"
#include "ProbeDraft.h"
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "config/ConfigWriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HardeningSupport;

class CrashSafeSaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedSavesLeaveOldOrNewText_data();
    void killedSavesLeaveOldOrNewText();
    void laterEditIsNotUndone();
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

// A process that saves once kills itself at its first call that changes a file, then, run after run, at
// the second, the third, and so on, until a run gets to the end of its save: every point of the save is
// one run. Whenever it dies, the file must hold the old text or the new one, whole (for a file with several
// names, once the next load has run), and what a killed save leaves must go with the next save.
void CrashSafeSaveTest::killedSavesLeaveOldOrNewText()
{
    QFETCH(bool, hardLink);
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

    // Far more calls than any save makes; reaching it means the probe never got to its end.
    constexpr int mostCalls = 10'000;
    int firstSeen = 0;
    int secondSeen = 0;
    int killedInsideSave = 0;
    int tornBeforeLoad = 0;
    int killAt = 1;
    for (;; ++killAt) {
        QVERIFY2(killAt < mostCalls, "the save never ran to its end");
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MURMEX_KILL_AT"), QString::number(killAt));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(STORE_PROBE), {QStringLiteral("save-once"), path});
        QVERIFY2(probe.waitForFinished(-1), qPrintable(probe.errorString()));
        const QString context = QStringLiteral("killed at call %1: ").arg(killAt);
        if (probe.exitStatus() == QProcess::NormalExit) {
            const QByteArray output = probe.readAllStandardOutput();
            QVERIFY2(probe.exitCode() == 0 && output == "Saved|\n", qPrintable(context + QString::fromUtf8(output)));
            QCOMPARE(fileBytes(path), secondText);
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
            break;
        }
        QVERIFY2(probe.exitCode() == SIGKILL,
                 qPrintable(context + QStringLiteral("died of signal %1").arg(probe.exitCode())));

        const QStringList left = entries(dir.path());
        // A killed save may leave its own file beside the configuration, but never two.
        QVERIFY2(left.size() <= 2, qPrintable(context + left.join(u' ')));
        killedInsideSave += left.size() > 1;
        if (hardLink) {
            const QByteArray killed = fileBytes(path);
            tornBeforeLoad += killed != firstText && killed != secondText;
            ConfigStore next(path);
            QVERIFY2(next.status().startsWith(u"Loaded "), qPrintable(context + next.errorMessage().value_or(QString())));
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
            QCOMPARE(fileBytes(alias), fileBytes(path));
        }
        const QByteArray onDisk = fileBytes(path);
        QVERIFY2(onDisk == firstText || onDisk == secondText,
                 qPrintable(context + QStringLiteral("the file holds %1 bytes that are neither text").arg(onDisk.size())));
        (onDisk == firstText ? firstSeen : secondSeen) += 1;

        // The next save takes away whatever this one left.
        ConfigStore store(path);
        store.save();
        QCOMPARE(store.status(), QStringLiteral("Saved"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
        QVERIFY(writeFile(path, firstText));
    }
    qInfo("a save has %d points to be killed at (calls that change files, half-done writes); killed there, it "
          "left a file beside the configuration %d times, %d of them in the middle of writing in place",
          killAt - 1, killedInsideSave, tornBeforeLoad);
    // Kills before the new text was in place and after it.
    QVERIFY2(firstSeen > 0 && secondSeen > 0,
             qPrintable(QStringLiteral("old %1, new %2").arg(firstSeen).arg(secondSeen)));
    if (hardLink) {
        QCOMPARE(fileBytes(alias), fileBytes(path));
        struct stat one = {};
        struct stat other = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &one), 0);
        QCOMPARE(::stat(QFile::encodeName(alias).constData(), &other), 0);
        QCOMPARE(one.st_ino, other.st_ino);
    }
}

// An in-place save killed at any point before its write has begun, then a hand edit of the same length
// that makes the first of the save's changes, a minute later: the next load keeps the edit, which looks
// like a cut-short write but came after the save's time. The minute is the copy's time set back by one.
void CrashSafeSaveTest::laterEditIsNotUndone()
{
    QTemporaryDir dir(memoryTempTemplate(QStringLiteral("murmex-later")));
    QVERIFY(dir.isValid());
    QTemporaryDir aliasDir(memoryTempTemplate(QStringLiteral("murmex-later-alias")));
    QVERIFY(aliasDir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    const QString alias = aliasDir.filePath(QStringLiteral("alias.toml"));
    const QString copy = dir.filePath(QStringLiteral(".config.toml.murmex-backup"));
    const QString base = QString::fromUtf8(baseText());
    const QByteArray firstText = ConfigWriter::savedText(ConfigReader::parse(base), base).toUtf8();
    const ConfigDraft second = otherDraft(ConfigReader::parse(QString::fromUtf8(firstText)));
    const QByteArray secondText = ConfigWriter::savedText(second, QString::fromUtf8(firstText)).toUtf8();
    qsizetype firstChange = 0;
    while (firstText[firstChange] == secondText[firstChange])
        ++firstChange;
    QByteArray edited = firstText;
    edited[firstChange] = secondText[firstChange];
    QVERIFY(writeFile(path, firstText));
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(alias).constData()), 0);

    int editedWithCopy = 0;
    for (int killAt = 1;; ++killAt) {
        QVERIFY2(killAt < 10'000, "the save never ran to its end");
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MURMEX_KILL_AT"), QString::number(killAt));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(STORE_PROBE), {QStringLiteral("save-once"), path});
        QVERIFY2(probe.waitForFinished(-1), qPrintable(probe.errorString()));
        if (probe.exitStatus() == QProcess::NormalExit)
            break;
        const QString context = QStringLiteral("killed at call %1: ").arg(killAt);
        if (fileBytes(path) == firstText) {
            QVERIFY(writeFile(path, edited));
            if (QFile::exists(copy)) {
                ++editedWithCopy;
                struct stat info = {};
                QCOMPARE(::stat(QFile::encodeName(copy).constData(), &info), 0);
                const timespec earlier[2] = {{info.st_mtim.tv_sec - 60, info.st_mtim.tv_nsec},
                                             {info.st_mtim.tv_sec - 60, info.st_mtim.tv_nsec}};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), earlier, 0), 0);
            }
            ConfigStore next(path);
            QVERIFY2(next.status().startsWith(u"Loaded "), qPrintable(context + next.errorMessage().value_or(QString())));
            QVERIFY2(fileBytes(path) == edited, qPrintable(context + QStringLiteral("the later edit was undone")));
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
        } else {
            ConfigStore next(path);
        }
        QVERIFY(writeFile(path, firstText));
        ConfigStore reset(path);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
    }
    // Some kill points leave the copy beside a file that the save had not written yet.
    QVERIFY(editedWithCopy > 0);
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
        first.start(QStringLiteral(STORE_PROBE),
                    {QStringLiteral("edit-once"), path, QStringLiteral("language"), language});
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
                 qPrintable(
                     QStringLiteral("round %1: language %2, size %3").arg(round).arg(saved.language, saved.modelSize)));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
    }
}

QTEST_GUILESS_MAIN(CrashSafeSaveTest)
#include "tst_crashsafesave.moc"
