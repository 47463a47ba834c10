/*
 * Repeats one operation many times in a single process and fails if descriptors, threads, child
 * processes or resident memory have grown. Both tests run a few rounds first, take a baseline, run
 * many more rounds and compare. One works a ConfigStore through save and reload; the other works a
 * ModelDownloadRunner against a small shell script and, once the runner is destroyed, compares
 * again with counts taken before it existed.
 */
#include "HardeningSupport.h"
#include "config/ConfigStore.h"
#include "download/ModelDownloadRunner.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HardeningSupport;

class LongRunsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadSaveCyclesKeepMemoryFlat();
    void downloadsLeaveNothingBehind();
};

void LongRunsTest::loadSaveCyclesKeepMemoryFlat()
{
    QTemporaryDir dir(memoryTempTemplate(QStringLiteral("murmex-cycles")));
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    QVERIFY(writeFile(path, baseText()));
    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));

    // The edits repeat with periods 7, 2 and 10, so the file changes between rounds but never
    // grows with i: i = 13 gives lang-6, "shift+super, esc" and 0.3.
    auto cycle = [&store](int i) {
        ConfigDraft draft = store.draft();
        draft.language = QStringLiteral("lang-%1").arg(i % 7);
        draft.trigger = i % 2 ? QStringLiteral("shift+super, esc") : QStringLiteral("f9");
        draft.vadThreshold = (i % 10) / 10.0;
        store.setDraft(draft);
        store.save();
        if (store.status() != u"Saved")
            return false;
        store.load();
        return store.status() == u"Loaded config.toml" && store.draft().language == draft.language;
    };
    // Warm up first: Qt's own caches (codecs, locale data) fill on first use and stay.
    for (int i = 0; i < 200; ++i)
        QVERIFY(cycle(i));
    const qint64 residentBefore = residentBytes();
    const QStringList fdsBefore = openFileDescriptors();
    const qsizetype threadsBefore = threadCount();
    for (int i = 0; i < 2000; ++i)
        QVERIFY2(cycle(i),
                 qPrintable(QStringLiteral("cycle %1: %2").arg(i).arg(store.errorMessage().value_or(store.status()))));
    // These comparisons come before the sanitizer skip, so a sanitizer build still checks
    // descriptors, threads and leftover files.
    QCOMPARE(openFileDescriptors(), fdsBefore);
    QCOMPARE(threadCount(), threadsBefore);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
    if (underMemoryKeepingSanitizer())
        QSKIP("the sanitizer keeps freed memory of its own; under ASan its leak check covers this run instead");
    // 2 MiB over 2000 cycles lets a steady leak of about 1 KiB a cycle show up.
    const qint64 growth = residentBytes() - residentBefore;
    QVERIFY2(growth < (qint64(2) << 20), qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(growth / 1024)));
}

// Every run starts a child, a pipe and its reading on the runner's worker thread; 500 runs in a row must
// end with the same descriptors, threads and children as after the first few, and none once the runner is gone.
void LongRunsTest::downloadsLeaveNothingBehind()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tool = dir.filePath(QStringLiteral("murmex"));
    const QString runs = dir.filePath(QStringLiteral("runs"));
    // The script adds its third argument to the runs file, one line per run, so that runs can be
    // counted afterwards. Its output mixes carriage returns, a newline and text on stderr.
    QVERIFY(writeFile(tool,
                      "#!/bin/sh\necho \"$3\" >> '" + QFile::encodeName(runs)
                          + "'\nprintf 'fetching %s\\r 50%%\\r100%%\\n' \"$3\"\nprintf 'noise\\n' >&2\n"));
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QStringList fdsAtStart = openFileDescriptors();
    const qsizetype threadsAtStart = threadCount();
    {
        ModelDownloadRunner runner;
        runner.setToolPath(tool);
        QString lastStatus;
        connect(&runner, &ModelDownloadRunner::statusChanged, this, [&lastStatus](const QString &s) { lastStatus = s; });
        auto download = [&](int round) {
            if (!runner.start(QStringLiteral("model-%1").arg(round)))
                return false;
            // isRunning is tested before each wait, so a run that has already ended costs no wait.
            // Without any signal the loop gives up after 1200 waits of 100 ms, two minutes.
            QSignalSpy idle(&runner, &ModelDownloadRunner::runningChanged);
            // The final status comes in the same call as runningChanged(false).
            for (int waited = 0; runner.isRunning() && waited < 1200; ++waited)
                idle.wait(100);
            return !runner.isRunning() && lastStatus == u"Model is ready";
        };
        for (int round = 0; round < 5; ++round)
            QVERIFY2(download(round), qPrintable(lastStatus));
        const QStringList fdsBefore = openFileDescriptors();
        const qsizetype threadsBefore = threadCount();
        for (int round = 0; round < 500; ++round)
            QVERIFY2(download(round), qPrintable(QStringLiteral("run %1: %2").arg(round).arg(lastStatus)));
        // 5 warm-up runs and 500 counted ones: a start that ran no tool, or ran it twice, changes
        // the sum.
        QCOMPARE(fileBytes(runs).count('\n'), 505);
        QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 120'000);
        QCOMPARE(openFileDescriptors(), fdsBefore);
        QCOMPARE(threadCount(), threadsBefore);
    }
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(openFileDescriptors(), fdsAtStart);
    // The thread count is polled because the system may list a thread for a moment after it was
    // joined.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsAtStart, 120'000);
}

QTEST_GUILESS_MAIN(LongRunsTest)
#include "tst_longruns.moc"
