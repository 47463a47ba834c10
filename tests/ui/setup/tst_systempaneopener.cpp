/*
 * Checks how SystemPaneOpener turns a privacy pane's anchor into something to open: an address for
 * macOS, or a settings program and its arguments on Linux. The two table-driven tests pass every
 * input in, including which programs count as installed, so they depend on nothing on the machine.
 * The Linux-only tests go through the real environment instead: they point PATH at a FakeTool
 * directory, set XDG_CURRENT_DESKTOP, and put both back through a scope guard. Both variables are
 * process-wide, so a test that left them changed would affect the ones run after it.
 */
#include "FakeTool.h"
#include "ui/setup/SystemPaneOpener.h"

#include <QScopeGuard>
#include <QTest>

// Test data columns hold their values by meta type, so addColumn and QFETCH need this to carry the
// expected command.
Q_DECLARE_METATYPE(std::optional<SettingsCommand>)

class TestSystemPaneOpener : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a test with its rows by the _data suffix, so the two names must be changed
    // together.
    void privacyPaneUrl_data();
    void privacyPaneUrl();
    void settingsCommand_data();
    void settingsCommand();
#ifdef Q_OS_LINUX
    void startsTheSettingsProgramDetached_data();
    void startsTheSettingsProgramDetached();
    void offersTheSoundSettingsOnlyWhenInstalled();
#endif
};

void TestSystemPaneOpener::privacyPaneUrl_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QString>("address");

    QTest::newRow("input monitoring") << "Privacy_ListenEvent"
                                      << "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
    QTest::newRow("accessibility") << "Privacy_Accessibility"
                                   << "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    QTest::newRow("microphone") << "Privacy_Microphone"
                                << "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
}

void TestSystemPaneOpener::privacyPaneUrl()
{
    QFETCH(QString, anchor);
    QFETCH(QString, address);

    const QUrl url = SystemPaneOpener::privacyPaneUrl(anchor);
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("x-apple.systempreferences"));
    QCOMPARE(url.toString(QUrl::FullyEncoded), address);
    // The encoded bytes are checked as well as the string form, so neither may escape or reorder
    // the part after the question mark.
    QCOMPARE(url.toEncoded(), address.toLatin1());
}

void TestSystemPaneOpener::settingsCommand_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QString>("desktops");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<std::optional<SettingsCommand>>("command");

    // Deduces std::optional<SettingsCommand>, the exact type of the "command" column; streaming a
    // bare SettingsCommand into a row would not match it.
    const std::optional gnome(SettingsCommand{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}});
    const std::optional kde(SettingsCommand{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}});
    // At its input devices: the row is about the microphone.
    const std::optional pavucontrol(SettingsCommand{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}});
    const std::optional<SettingsCommand> none;
    const QStringList all{"gnome-control-center", "systemsettings", "pavucontrol"};

    QTest::newRow("GNOME") << "Privacy_Microphone"
                           << "GNOME" << all << gnome;
    QTest::newRow("Ubuntu's GNOME") << "Privacy_Microphone"
                                    << "ubuntu:GNOME" << all << gnome;
    QTest::newRow("KDE") << "Privacy_Microphone"
                         << "KDE" << all << kde;
    // The list is separated by colons and read from the left: with both programs installed, KDE
    // wins because it comes first.
    QTest::newRow("most specific desktop first") << "Privacy_Microphone"
                                                 << "KDE:GNOME" << all << kde;
    // The fallback is pavucontrol, not the other desktop's program, although systemsettings is
    // installed here too.
    QTest::newRow("GNOME without its settings")
        << "Privacy_Microphone"
        << "GNOME" << QStringList{"systemsettings", "pavucontrol"} << pavucontrol;
    // With neither systemsettings nor pavucontrol there is no command: gnome-control-center is not
    // borrowed for KDE.
    QTest::newRow("KDE without its settings") << "Privacy_Microphone"
                                              << "KDE" << QStringList{"gnome-control-center"} << none;
    QTest::newRow("other desktop") << "Privacy_Microphone"
                                   << "XFCE" << all << pavucontrol;
    QTest::newRow("no desktop") << "Privacy_Microphone"
                                << "" << all << pavucontrol;
    QTest::newRow("nothing installed") << "Privacy_Microphone"
                                       << "GNOME" << QStringList() << none;
    // Linux has no settings page that grants these two: none is opened in their place.
    QTest::newRow("input monitoring") << "Privacy_ListenEvent"
                                      << "GNOME" << all << none;
    QTest::newRow("accessibility") << "Privacy_Accessibility"
                                   << "KDE" << all << none;
    QTest::newRow("unknown pane") << "Privacy_Camera"
                                  << "GNOME" << all << none;
    QTest::newRow("anchors match exactly") << "privacy_microphone"
                                           << "KDE" << all << none;
}

void TestSystemPaneOpener::settingsCommand()
{
    QFETCH(QString, anchor);
    QFETCH(QString, desktops);
    QFETCH(QStringList, installed);
    QFETCH(std::optional<SettingsCommand>, command);

    const auto isInstalled = [&installed](const QString &program) { return installed.contains(program); };
    const std::optional<SettingsCommand> got = SystemPaneOpener::settingsCommand(anchor, desktops, isInstalled);
    // A mismatch returns from the test here, so below, got holds a value whenever command does.
    QCOMPARE(got.has_value(), command.has_value());
    if (command) {
        QCOMPARE(got->program, command->program);
        QCOMPARE(got->arguments, command->arguments);
    }
}

#ifdef Q_OS_LINUX
void TestSystemPaneOpener::startsTheSettingsProgramDetached_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QByteArray>("arguments");
    // The script prints one argument per line, so the single argument "sound" is recorded as
    // "sound\n"; a second argument would add a second line.
    QTest::newRow("GNOME") << "gnome-control-center" << QByteArray("ubuntu:GNOME") << QByteArray("sound\n");
    QTest::newRow("pavucontrol") << "pavucontrol" << QByteArray("XFCE") << QByteArray("--tab=4\n");
}

// A stand-in settings program on PATH records how it was started and waits: the opener must not.
void TestSystemPaneOpener::startsTheSettingsProgramDetached()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, desktop);
    QFETCH(QByteArray, arguments);
    FakeTool dir;
    QVERIFY(dir.isValid());
    // Inside $(...), $$ is still the script's own process, so readlink sees the script's
    // descriptors and not the substitution's pipe. The arguments are written last and moved into
    // place under their final name, so once "args" can be read it is complete, and so are "stdout"
    // and "stderr".
    QVERIFY(!dir.write(QStringLiteral(
                           "printf 'noise on the terminal\\n'\nprintf 'noise\\n' >&2\n"
                           "out=$(readlink /proc/$$/fd/1)\nerr=$(readlink /proc/$$/fd/2)\n"
                           "printf '%s\\n' \"$out\" > \"$dir/stdout\"\nprintf '%s\\n' \"$err\" > \"$dir/stderr\"\n"
                           "printf '%s\\n' \"$@\" > \"$dir/args.tmp\"\nmv \"$dir/args.tmp\" \"$dir/args\"\n")
                           + FakeTool::waitForGate(),
                       program)
                 .isEmpty());

    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    // Runs on every way out, including a failed check, and opens the gate so that the waiting
    // script can finish. Being declared after dir, it runs before dir is destroyed.
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", savedPath);
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
        dir.openGate();
    });
    // The fake directory goes in front so that its program is found first; the old PATH stays
    // because the script needs readlink and mv.
    qputenv("PATH", QByteArray(dir.dir().toLocal8Bit() + ':' + savedPath));
    qputenv("XDG_CURRENT_DESKTOP", desktop);

    // The gate is still closed here and only the guard opens it, so a call that waited for the
    // program to end would not come back.
    SystemPaneOpener().openPrivacyPane(QStringLiteral("Privacy_Microphone"));

    // The program runs on its own after the call returns, so its record is polled for; the long
    // limit only matters on a slow machine or a failure.
    QTRY_COMPARE_WITH_TIMEOUT(dir.read(QStringLiteral("args")), arguments, 120'000);
    // The script's noise must not reach the terminal that the opener was started from.
    QCOMPARE(dir.read(QStringLiteral("stdout")), QByteArray("/dev/null\n"));
    QCOMPARE(dir.read(QStringLiteral("stderr")), QByteArray("/dev/null\n"));
}

// The setup panel shows its "Open Sound Settings" button only when this answers true.
void TestSystemPaneOpener::offersTheSoundSettingsOnlyWhenInstalled()
{
    FakeTool dir;
    QVERIFY(dir.isValid());
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", savedPath);
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    });
    // The fake directory is the whole PATH here, so a pavucontrol installed on the machine cannot
    // turn the first answer true.
    qputenv("PATH", dir.dir().toLocal8Bit());
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    const SystemPaneOpener opener;

    QVERIFY(!opener.canOpenPrivacyPane(QStringLiteral("Privacy_Microphone")));
    // The same opener is asked before and after the program appears, so the answer must come from
    // a fresh look and not from one kept since construction.
    QVERIFY(!dir.write(QString(), QStringLiteral("pavucontrol")).isEmpty());
    QVERIFY(opener.canOpenPrivacyPane(QStringLiteral("Privacy_Microphone")));
    // An installed pavucontrol is not enough: the pane asked for must also be one that it serves.
    QVERIFY(!opener.canOpenPrivacyPane(QStringLiteral("Privacy_ListenEvent")));
}
#endif

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(TestSystemPaneOpener)
#include "tst_systempaneopener.moc"
