#include "ReadinessFixture.h"
#include "readiness/ReadinessCheck.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Makes the two enums known to Qt's type system, so that they can be columns of test data and be
// read back with QFETCH.
Q_DECLARE_METATYPE(ReadinessCheck::Hotkey)
Q_DECLARE_METATYPE(ReadinessCheck::Typing)

namespace {

// One input device for the fixture to build. The strings are not owned, only pointed to; the rows
// use literals and the fixture's constants, which live as long as the program. With node false,
// the device is listed in the class folder but has no file to open.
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
    void soundServerAnswers_data();
    void soundServerAnswers();

private:
    // Set once by initTestCase and only read afterwards. False means that the process is still
    // root or that the change of user did not complete.
    bool m_ordinaryUser = false;
};

// Qt Test calls this before any other test. The order matters: files the fixtures make later
// belong to the new user, so the owner bits they set apply to this process.
void TestReadinessCheck::initTestCase()
{
    m_ordinaryUser = ReadinessFixture::runAsOrdinaryUser();
}

void TestReadinessCheck::letterKeys_data()
{
    QTest::addColumn<QByteArray>("bitmap");
    QTest::addColumn<bool>("letters");

    if (sizeof(long) == 8) {
        QTest::newRow("full keyboard") << QByteArray(ReadinessFixture::keyboardKeys) << true;
        // Bits are counted from the right end of the text. This word has bits 16 to 25, 30 to 38
        // and 44 to 50 set, 10 + 9 + 7 = 26 in all: the Linux key codes of the three letter rows.
        QTest::newRow("letters alone") << QByteArray("7f07fc3ff0000") << true;
        // The digit c became 8, which clears bit 30, the key code of A. One missing letter is
        // enough for a no.
        QTest::newRow("one letter short") << QByteArray("7f07f83ff0000") << false;
        // The last word is the lowest. The added 0 moves the same bits up by 64, where they no
        // longer stand for letters.
        QTest::newRow("letters in a higher word") << QByteArray("7f07fc3ff0000 0") << false;
        QTest::newRow("line break and blanks") << QByteArray("  0 fffffffffffffffe\n") << true;
    } else {
        // A 32-bit reader gets the same bitmap in 32-bit words.
        QTest::newRow("full keyboard") << QByteArray("feffffdf fffeffff ffffffff fffffffe") << true;
        QTest::newRow("letters alone") << QByteArray("7f07f c3ff0000") << true;
    }
    QTest::newRow("mouse") << QByteArray(ReadinessFixture::mouseKeys) << false;
    QTest::newRow("power button") << QByteArray(ReadinessFixture::powerButtonKeys) << false;
    QTest::newRow("no keys") << QByteArray("0\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // A word that cannot be parsed has to give false, even beside one with nearly all bits set.
    QTest::newRow("not hexadecimal") << QByteArray("fffffffffffffffe zz") << false;
}

void TestReadinessCheck::letterKeys()
{
    QFETCH(QByteArray, bitmap);
    QFETCH(bool, letters);
    QCOMPARE(ReadinessCheck::reportsLetterKeys(bitmap), letters);
}

// needsOrdinaryUser is true exactly for the rows with an unreadable node, because root would open
// that node in spite of its mode.
void TestReadinessCheck::hotkey_data()
{
    QTest::addColumn<QList<Device>>("devices");
    QTest::addColumn<bool>("needsOrdinaryUser");
    QTest::addColumn<ReadinessCheck::Hotkey>("state");

    const char *keyboard = ReadinessFixture::keyboardKeys;
    const auto readable = ReadinessFixture::readable;
    const auto unreadable = ReadinessFixture::writeOnly;
    using H = ReadinessCheck::Hotkey;
    QTest::newRow("readable keyboard") << QList<Device>{{"event3", keyboard, readable}} << false << H::Ready;
    QTest::newRow("unreadable keyboard") << QList<Device>{{"event3", keyboard, unreadable}} << true << H::Unreadable;
    // One readable keyboard is enough for Ready; the unreadable one beside it must not turn the
    // result into Unreadable.
    QTest::newRow("one of two keyboards readable")
        << QList<Device>{{"event2", keyboard, unreadable}, {"event7", keyboard, readable}} << true << H::Ready;
    QTest::newRow("nothing at all") << QList<Device>{} << false << H::NoKeyboard;
    QTest::newRow("mouse and power button") << QList<Device>{{"event0", ReadinessFixture::powerButtonKeys, readable},
                                                             {"event1", ReadinessFixture::mouseKeys, readable}}
                                            << false << H::NoKeyboard;
    // An unreadable mouse says nothing about the keyboards.
    QTest::newRow("readable keyboard, unreadable mouse")
        << QList<Device>{{"event1", ReadinessFixture::mouseKeys, unreadable}, {"event4", keyboard, readable}} << true
        << H::Ready;
    // The class folder names a keyboard, but there is no node that could be opened. This counts as
    // no keyboard, not as one without permission.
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
    // The check takes its folders as arguments, so it looks at the fixture's devices and not at
    // those of the machine.
    const ReadinessSources sources = fixture.sources();
    QCOMPARE(ReadinessCheck::hotkey(sources.inputClass, sources.inputDevices), state);
}

// An empty mode means that the file is not made at all. Only the read-only row needs an ordinary
// user, since root could write there anyway.
void TestReadinessCheck::typing_data()
{
    QTest::addColumn<std::optional<QFileDevice::Permissions>>("mode");
    QTest::addColumn<bool>("needsOrdinaryUser");
    QTest::addColumn<ReadinessCheck::Typing>("state");

    using T = ReadinessCheck::Typing;
    QTest::newRow("writable") << std::optional(ReadinessFixture::readable) << false << T::Ready;
    // Typing needs write access alone, so a file that cannot be read is still Ready.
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
    // Two levels: the outer optional is filled once the call has returned, the inner one only if
    // the probe found an input. A plain optional could not tell "no input" from "no answer".
    std::optional<std::optional<QString>> answer;
    QThread *thread = QThread::create([&] { answer = ReadinessCheck::microphone(sources); });
    thread->start();
    // The thread writes to a local variable by reference, so it has to end before this function
    // does. After a successful wait the answer can be read without a lock.
    QVERIFY(thread->wait(60000));
    delete thread;
    QVERIFY(answer.has_value());
    if (*answer)
        QVERIFY(!(*answer)->isEmpty());
}

// Stand-ins for the probe: what each way of ending means for the row.
void TestReadinessCheck::microphoneFromAProbe_data()
{
    // The script is the body placed under the #!/bin/sh line. An empty one means that no probe
    // file is made.
    QTest::addColumn<QString>("script");
    QTest::addColumn<std::optional<QString>>("description");

    // The doubled backslashes reach the shell, whose printf turns the octal numbers into the bytes
    // E2 80 94. That is U+2014 in UTF-8, so the row also shows that the output is decoded as
    // UTF-8.
    QTest::newRow("found") << "printf 'USB Audio \\342\\200\\224 Mic'"
                           << std::optional<QString>(QStringLiteral("USB Audio \u2014 Mic"));
    QTest::newRow("none") << "exit 1" << std::optional<QString>();
    // Output counts only together with exit code 0; what a failed probe printed before is dropped.
    QTest::newRow("output but failed") << "printf 'half'; exit 3" << std::optional<QString>();
    // The shell kills itself, so the probe ends by a signal and has no exit code of its own.
    QTest::newRow("killed") << "kill -9 $$" << std::optional<QString>();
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
        // Closed before it is run: this writes out buffered bytes, and Linux refuses to execute a
        // file that is still open for writing.
        file.close();
        // The owner needs read permission as well as execute, because the shell opens the script
        // as a file.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QCOMPARE(ReadinessCheck::microphone(sources), description);
}

namespace {

// A socket at path that listens (a server's) or that nobody listens on any more (one left behind): -1 on failure,
// else the descriptor to close, or 0 when it was closed already.
int socketAt(const QString &path, bool listening)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the field, so that a zero byte from the initialisation remains
    // behind it.
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || (listening && ::listen(fd, 1) != 0))
        return -1;
    // A listening socket accepts connections into its queue without any call to accept, so an open
    // descriptor is all the server a test needs. Closing a bound socket leaves its node behind,
    // and connecting to that is refused.
    if (listening)
        return fd;
    ::close(fd);
    return 0;
}

} // namespace

void TestReadinessCheck::soundServerAnswers_data()
{
    QTest::addColumn<QString>("pulse");    // the PulseAudio socket: none, "listening" or "left behind"
    QTest::addColumn<QString>("pipewire"); // PipeWire's own, likewise
    QTest::addColumn<bool>("answers");
    QTest::newRow("no socket at all") << QString() << QString() << false;
    QTest::newRow("a PulseAudio server") << "listening" << QString() << true;
    QTest::newRow("a PulseAudio socket left behind") << "left behind" << QString() << false;
    QTest::newRow("PipeWire alone") << QString() << "listening" << true;
    QTest::newRow("both left behind") << "left behind"
                                      << "left behind" << false;
}

// No microphone and no sound server are two different answers; sockets of servers that ended count as none.
void TestReadinessCheck::soundServerAnswers()
{
    QFETCH(QString, pulse);
    QFETCH(QString, pipewire);
    QFETCH(bool, answers);
    // Short, so that the socket paths fit their field in any checkout.
    QTemporaryDir runtime(QStringLiteral("/tmp/murmex-rt-XXXXXX"));
    QVERIFY(runtime.isValid());
    // bind creates the socket's node but no folders, so the one for the PulseAudio socket has to
    // exist first.
    QVERIFY(QDir(runtime.path()).mkdir(QStringLiteral("pulse")));
    QList<int> open;
    // Runs on every way out, also when a failing check returns early. The listening sockets stay
    // open until then, as they must during the checks.
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : open)
            ::close(fd);
    });
    const struct {
        QString kind;
        QString path;
    } sockets[] = {{pulse, runtime.filePath(QStringLiteral("pulse/native"))},
                   {pipewire, runtime.filePath(QStringLiteral("pipewire-0"))}};
    for (const auto &socket : sockets) {
        if (socket.kind.isEmpty())
            continue;
        const int fd = socketAt(socket.path, socket.kind == u"listening");
        QVERIFY(fd >= 0);
        // 0 stands for a socket that was closed already, so only real descriptors are kept for
        // closing.
        if (fd > 0)
            open << fd;
    }
    const QByteArray savedServer = qgetenv("PULSE_SERVER");
    const QByteArray savedRuntime = qgetenv("PULSE_RUNTIME_PATH");
    const auto restore = qScopeGuard([&] {
        qputenv("PULSE_SERVER", savedServer);
        qputenv("PULSE_RUNTIME_PATH", savedRuntime);
    });
    // A PULSE_SERVER from the caller's environment would make the answer true in every row, as the
    // last check shows, so both variables are removed before the sockets are judged.
    qunsetenv("PULSE_SERVER");
    qunsetenv("PULSE_RUNTIME_PATH");
    ReadinessSources sources;
    sources.runtimeDir = runtime.path();
    QCOMPARE(ReadinessCheck::soundServerAnswers(sources), answers);
    // A server named elsewhere is taken at its word.
    qputenv("PULSE_SERVER", "tcp:192.0.2.1");
    // Holds for all rows, also those without a listening socket: the variable alone decides,
    // whatever the runtime folder contains.
    QVERIFY(ReadinessCheck::soundServerAnswers(sources));
}

QTEST_GUILESS_MAIN(TestReadinessCheck)
#include "tst_readinesscheck.moc"
