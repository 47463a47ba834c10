/*
 * Checks the static ReadinessCheck functions against inputs built for the purpose: key bitmaps, a
 * made-up device tree, a file in place of uinput, and shell scripts in place of the audio probe.
 * The table-driven tests pair a _data function, which fills rows, with a test that fetches them by
 * column name and compares one result. Before any of them, initTestCase tries to give up root for
 * the whole process, since file modes do not hold root back. Rows that depend on a refused access
 * are skipped if that failed.
 */
#include "ReadinessFixture.h"
#include "readiness/ReadinessCheck.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

Q_DECLARE_METATYPE(ReadinessCheck::Hotkey)
Q_DECLARE_METATYPE(ReadinessCheck::Typing)

namespace {

// One input device for a hotkey row, passed on to ReadinessFixture::addDevice. With node false it
// appears in the class folder but has no file in the dev folder.
struct Device {
    const char *name;
    const char *keys;
    QFileDevice::Permissions mode;
    bool node = true;
};

} // namespace
Q_DECLARE_METATYPE(QList<Device>)

class TestReadinessCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void letterKeys_data();
    void letterKeys();
    void hotkey_data();
    void hotkey();
    void typing_data();
    void typing();
    void microphoneFromTheAudioProbe();
    void microphoneFromAProbe_data();
    void microphoneFromAProbe();

private:
    // Stays false until initTestCase has run; the hotkey and typing tests read it to decide
    // whether to skip.
    bool m_ordinaryUser = false;
};

void TestReadinessCheck::initTestCase()
{
    // The change cannot be undone, so it comes before any temporary folder is made: the folders
    // then belong to the user who later reads them.
    m_ordinaryUser = ReadinessFixture::runAsOrdinaryUser();
}

void TestReadinessCheck::letterKeys_data()
{
    QTest::addColumn<QByteArray>("bitmap");
    QTest::addColumn<bool>("letters");

    // The words are as wide as a long, and the last one holds the lowest key codes. The letter
    // rows lie at bits 16-25, 30-38 and 44-50, 26 bits together, which gives 7f07fc3ff0000.
    // Turning its c into 8 clears bit 30 alone, and that is enough for false. In 32-bit words the
    // same bits are split as 7f07f and c3ff0000.
    if (sizeof(long) == 8) {
        QTest::newRow("full keyboard") << QByteArray(ReadinessFixture::keyboardKeys) << true;
        QTest::newRow("letters alone") << QByteArray("7f07fc3ff0000") << true;
        QTest::newRow("one letter short") << QByteArray("7f07f83ff0000") << false;
        QTest::newRow("letters in a higher word") << QByteArray("7f07fc3ff0000 0") << false;
        QTest::newRow("line break and blanks") << QByteArray("  0 fffffffffffffffe\n") << true;
    } else {
        // A 32-bit reader gets the same bitmap in 32-bit words.
        QTest::newRow("full keyboard") << QByteArray("feffffdf fffeffff ffffffff fffffffe") << true;
        QTest::newRow("letters alone") << QByteArray("7f07f c3ff0000") << true;
    }
    // These rows suit both word sizes, because their last word is zero, absent or unparsable, so
    // no letter bit is found there.
    QTest::newRow("mouse") << QByteArray(ReadinessFixture::mouseKeys) << false;
    QTest::newRow("power button") << QByteArray(ReadinessFixture::powerButtonKeys) << false;
    QTest::newRow("no keys") << QByteArray("0\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not hexadecimal") << QByteArray("fffffffffffffffe zz") << false;
}

void TestReadinessCheck::letterKeys()
{
    QFETCH(QByteArray, bitmap);
    QFETCH(bool, letters);
    QCOMPARE(ReadinessCheck::reportsLetterKeys(bitmap), letters);
}

void TestReadinessCheck::hotkey_data()
{
    QTest::addColumn<QList<Device>>("devices");
    QTest::addColumn<bool>("needsOrdinaryUser");
    QTest::addColumn<ReadinessCheck::Hotkey>("state");

    const char *keyboard = ReadinessFixture::keyboardKeys;
    const auto readable = ReadinessFixture::readable;
    // Root would open such a file regardless, so rows with an unreadable device set
    // needsOrdinaryUser.
    const auto unreadable = ReadinessFixture::writeOnly;
    using H = ReadinessCheck::Hotkey;
    QTest::newRow("readable keyboard") << QList<Device>{{"event3", keyboard, readable}} << false << H::Ready;
    QTest::newRow("unreadable keyboard") << QList<Device>{{"event3", keyboard, unreadable}} << true << H::Unreadable;
    // Under root event2 would open as well, and Ready would no longer show that a single readable
    // keyboard is enough.
    QTest::newRow("one of two keyboards readable")
        << QList<Device>{{"event2", keyboard, unreadable}, {"event7", keyboard, readable}} << true << H::Ready;
    // The fixture still creates both folders, so this row meets empty folders, not absent ones.
    QTest::newRow("nothing at all") << QList<Device>{} << false << H::NoKeyboard;
    QTest::newRow("mouse and power button") << QList<Device>{{"event0", ReadinessFixture::powerButtonKeys, readable},
                                                             {"event1", ReadinessFixture::mouseKeys, readable}}
                                            << false << H::NoKeyboard;
    // An unreadable mouse says nothing about the keyboards.
    QTest::newRow("readable keyboard, unreadable mouse")
        << QList<Device>{{"event1", ReadinessFixture::mouseKeys, unreadable}, {"event4", keyboard, readable}} << true
        << H::Ready;
    // Without a node there is nothing to open, and the expected answer is NoKeyboard, not
    // Unreadable.
    QTest::newRow("keyboard without its node")
        << QList<Device>{{"event3", keyboard, readable, false}} << false << H::NoKeyboard;
    // Only event devices: the legacy and joystick nodes are not what the hotkey reads.
    QTest::newRow("not an event device") << QList<Device>{{"input3", keyboard, readable}, {"js0", keyboard, readable}}
                                         << false << H::NoKeyboard;
}

void TestReadinessCheck::hotkey()
{
    QFETCH(QList<Device>, devices);
    QFETCH(bool, needsOrdinaryUser);
    QFETCH(ReadinessCheck::Hotkey, state);
    if (needsOrdinaryUser && !m_ordinaryUser)
        QSKIP("root could not become an ordinary user, and root reads every file");

    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    for (const Device &d : devices)
        QVERIFY(fixture.addDevice(QLatin1String(d.name), d.keys, d.mode, d.node));
    const ReadinessSources sources = fixture.sources();
    QCOMPARE(ReadinessCheck::hotkey(sources.inputClass, sources.inputDevices), state);
}

void TestReadinessCheck::typing_data()
{
    QTest::addColumn<std::optional<QFileDevice::Permissions>>("mode");
    QTest::addColumn<bool>("needsOrdinaryUser");
    QTest::addColumn<ReadinessCheck::Typing>("state");

    using T = ReadinessCheck::Typing;
    QTest::newRow("writable") << std::optional(ReadinessFixture::readable) << false << T::Ready;
    // Read access is not required: write permission alone counts as Ready.
    QTest::newRow("write only") << std::optional(ReadinessFixture::writeOnly) << false << T::Ready;
    QTest::newRow("read only") << std::optional(ReadinessFixture::readOnly) << true << T::Unwritable;
    QTest::newRow("missing") << std::optional<QFileDevice::Permissions>() << false << T::Missing;
}

void TestReadinessCheck::typing()
{
    QFETCH(std::optional<QFileDevice::Permissions>, mode);
    QFETCH(bool, needsOrdinaryUser);
    QFETCH(ReadinessCheck::Typing, state);
    if (needsOrdinaryUser && !m_ordinaryUser)
        QSKIP("root could not become an ordinary user, and root writes every file");

    ReadinessFixture fixture;
    QVERIFY(fixture.isValid());
    // An empty mode leaves the path without a file, which is the Missing case.
    if (mode)
        QVERIFY(fixture.setUinput(*mode));
    QCOMPARE(ReadinessCheck::typing(fixture.uinputPath()), state);
}

// The real probe, run from a thread other than the main one, as the setup panel does. What it finds depends on
// the machine's sound server; that it answers at all, with a description when it finds an input, does not.
void TestReadinessCheck::microphoneFromTheAudioProbe()
{
    ReadinessSources sources;
    sources.audioProbe = QStringLiteral(MURMEX_AUDIO_PROBE);
    // The outer optional tells whether the thread answered, the inner one whether an input was
    // found. Assigning an empty result still fills the outer one.
    std::optional<std::optional<QString>> answer;
    QThread *thread = QThread::create([&] { answer = ReadinessCheck::microphone(sources); });
    thread->start();
    // The thread writes answer through a reference, so it must have finished before answer is read
    // below.
    QVERIFY(thread->wait(60000));
    delete thread;
    QVERIFY(answer.has_value());
    if (*answer)
        QVERIFY(!(*answer)->isEmpty());
}

// Stand-ins for the probe: what each way of ending means for the row.
void TestReadinessCheck::microphoneFromAProbe_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<std::optional<QString>>("description");

    // The shell's printf turns the octal escapes into the bytes E2 80 94, the UTF-8 form of
    // U+2014, so the output has to be decoded as UTF-8.
    QTest::newRow("found") << "printf 'USB Audio \\342\\200\\224 Mic'"
                           << std::optional<QString>(QStringLiteral("USB Audio \u2014 Mic"));
    QTest::newRow("none") << "exit 1" << std::optional<QString>();
    // The exit status outweighs the output: "half" is dropped because the script ends with 3.
    QTest::newRow("output but failed") << "printf 'half'; exit 3" << std::optional<QString>();
    QTest::newRow("killed") << "kill -9 $$" << std::optional<QString>();
    // An empty script means that no file is written, so the probe cannot be started.
    QTest::newRow("missing") << "" << std::optional<QString>();
}

void TestReadinessCheck::microphoneFromAProbe()
{
    QFETCH(QString, script);
    QFETCH(std::optional<QString>, description);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ReadinessSources sources;
    sources.audioProbe = dir.filePath(QStringLiteral("probe"));
    if (!script.isEmpty()) {
        QFile file(sources.audioProbe);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script.toUtf8() + '\n');
        // Closing flushes the script, and Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        // Execute permission alone would not do, as the shell has to read the script.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QCOMPARE(ReadinessCheck::microphone(sources), description);
}

QTEST_GUILESS_MAIN(TestReadinessCheck)
#include "tst_readinesscheck.moc"
