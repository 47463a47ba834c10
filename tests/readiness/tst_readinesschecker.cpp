#include "HangingProbe.h"
#include "ReadinessFixture.h"
#include "readiness/ReadinessChecker.h"

#include <QSignalSpy>
#include <QTest>

#include <future>

Q_DECLARE_METATYPE(ReadinessCheck::Hotkey)
Q_DECLARE_METATYPE(ReadinessCheck::Typing)

// The probe's own limit is 10 s; a checker that waited for it would keep its owner that long.
constexpr int boundMs = 5000;

class TestReadinessChecker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersEachCheck();
    void destroyedWhileTheProbeHangs();
};

void TestReadinessChecker::answersEachCheck()
{
    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.addDevice(QStringLiteral("event3"), ReadinessFixture::keyboardKeys, ReadinessFixture::readable));
    ReadinessSources sources = fixture.sources();
    int probes = 0;
    sources.defaultMicrophone = [&probes] { return std::optional(QStringLiteral("Mic %1").arg(++probes)); };

    ReadinessChecker checker;
    checker.setSources(sources);
    QSignalSpy hotkey(&checker, &ReadinessChecker::hotkeyChecked);
    QSignalSpy typing(&checker, &ReadinessChecker::typingChecked);
    QSignalSpy microphone(&checker, &ReadinessChecker::microphoneChecked);
    checker.check();
    QTRY_COMPARE_WITH_TIMEOUT(microphone.size(), 1, 60000);
    QCOMPARE(hotkey.size(), 1);
    QCOMPARE(hotkey.at(0).at(0).value<ReadinessCheck::Hotkey>(), ReadinessCheck::Hotkey::Ready);
    QCOMPARE(typing.at(0).at(0).value<ReadinessCheck::Typing>(), ReadinessCheck::Typing::Missing);
    QCOMPARE(microphone.at(0).at(0).value<std::optional<QString>>(), std::optional(QStringLiteral("Mic 1")));

    // A second run on the same thread answers again.
    checker.check();
    QTRY_COMPARE_WITH_TIMEOUT(microphone.size(), 2, 60000);
    QCOMPARE(microphone.at(1).at(0).value<std::optional<QString>>(), std::optional(QStringLiteral("Mic 2")));
}

// Closing the window must not wait for a sound server that never answers: the checker goes at once, kills the
// probe, and its worker answers no more.
void TestReadinessChecker::destroyedWhileTheProbeHangs()
{
    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    HangingProbe probe;
    QVERIFY(probe.isValid());
    ReadinessSources sources = fixture.sources();
    sources.audioProbe = probe.path();

    auto *checker = new ReadinessChecker;
    checker->setSources(sources);
    QSignalSpy typing(checker, &ReadinessChecker::typingChecked);
    int answersAfterwards = 0;
    connect(checker, &ReadinessChecker::microphoneChecked, this, [&] { ++answersAfterwards; });
    checker->check();
    QTRY_VERIFY_WITH_TIMEOUT(probe.started(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(typing.size(), 1, 60000);

    // Watched from another thread, so that a destructor that blocks cannot hide how long the probe lived.
    auto ended = std::async(std::launch::async, [&probe] { return probe.waitForEnd(boundMs); });
    delete checker;
    QVERIFY2(ended.get(), "the probe lived on after the checker was destroyed");
    QCoreApplication::processEvents();
    QCOMPARE(answersAfterwards, 0);
}

QTEST_GUILESS_MAIN(TestReadinessChecker)
#include "tst_readinesschecker.moc"
