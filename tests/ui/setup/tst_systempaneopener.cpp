#include "FakeTool.h"
#include "SystemPaneOpener.h"

#include <QScopeGuard>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<SettingsCommand>)

class TestSystemPaneOpener : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void privacyPaneUrl_data();
    void privacyPaneUrl();
    void settingsCommand_data();
    void settingsCommand();
#ifdef Q_OS_LINUX
    void startsTheSettingsProgramDetached();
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
    QCOMPARE(url.toEncoded(), address.toLatin1());
}

void TestSystemPaneOpener::settingsCommand_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QString>("desktops");
    QTest::addColumn<std::optional<SettingsCommand>>("command");

    const auto gnome = [](const char *panel) {
        return std::optional(SettingsCommand{QStringLiteral("gnome-control-center"), {QString::fromLatin1(panel)}});
    };
    const auto kde = [](const char *module) {
        return std::optional(SettingsCommand{QStringLiteral("systemsettings"), {QString::fromLatin1(module)}});
    };
    const std::optional<SettingsCommand> none;

    QTest::newRow("GNOME, input monitoring") << "Privacy_ListenEvent" << "GNOME" << gnome("keyboard");
    QTest::newRow("GNOME, accessibility") << "Privacy_Accessibility" << "GNOME" << gnome("universal-access");
    QTest::newRow("GNOME, microphone") << "Privacy_Microphone" << "GNOME" << gnome("sound");
    QTest::newRow("Ubuntu's GNOME") << "Privacy_Microphone" << "ubuntu:GNOME" << gnome("sound");
    QTest::newRow("GNOME Classic") << "Privacy_Accessibility" << "GNOME-Classic:GNOME" << gnome("universal-access");
    QTest::newRow("KDE, input monitoring") << "Privacy_ListenEvent" << "KDE" << kde("kcm_keys");
    QTest::newRow("KDE, accessibility") << "Privacy_Accessibility" << "KDE" << kde("kcm_access");
    QTest::newRow("KDE, microphone") << "Privacy_Microphone" << "KDE" << kde("kcm_pulseaudio");
    QTest::newRow("most specific desktop first") << "Privacy_ListenEvent" << "KDE:GNOME" << kde("kcm_keys");
    QTest::newRow("other desktop") << "Privacy_ListenEvent" << "XFCE" << none;
    QTest::newRow("no desktop") << "Privacy_Microphone" << "" << none;
    QTest::newRow("unknown pane") << "Privacy_Camera" << "GNOME" << none;
    QTest::newRow("anchors match exactly") << "privacy_microphone" << "KDE" << none;
}

void TestSystemPaneOpener::settingsCommand()
{
    QFETCH(QString, anchor);
    QFETCH(QString, desktops);
    QFETCH(std::optional<SettingsCommand>, command);

    const std::optional<SettingsCommand> got = SystemPaneOpener::settingsCommand(anchor, desktops);
    QCOMPARE(got.has_value(), command.has_value());
    if (command) {
        QCOMPARE(got->program, command->program);
        QCOMPARE(got->arguments, command->arguments);
    }
}

#ifdef Q_OS_LINUX
// A stand-in settings program on PATH records how it was started and waits: the opener must not.
void TestSystemPaneOpener::startsTheSettingsProgramDetached()
{
    FakeTool dir;
    QVERIFY(dir.isValid());
    QVERIFY(!dir.write(QStringLiteral("printf 'noise on the terminal\\n'\nprintf 'noise\\n' >&2\n"
                                      "out=$(readlink /proc/$$/fd/1)\nerr=$(readlink /proc/$$/fd/2)\n"
                                      "printf '%s\\n' \"$out\" > \"$dir/stdout\"\nprintf '%s\\n' \"$err\" > \"$dir/stderr\"\n"
                                      "printf '%s\\n' \"$@\" > \"$dir/args.tmp\"\nmv \"$dir/args.tmp\" \"$dir/args\"\n")
                           + FakeTool::waitForGate(),
                       QStringLiteral("gnome-control-center"))
                 .isEmpty());

    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", savedPath);
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
        dir.openGate();
    });
    qputenv("PATH", dir.dir().toLocal8Bit() + ':' + savedPath);
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

    SystemPaneOpener().openPrivacyPane(QStringLiteral("Privacy_Microphone"));

    QTRY_COMPARE(dir.read(QStringLiteral("args")), QByteArray("sound\n"));
    QCOMPARE(dir.read(QStringLiteral("stdout")), QByteArray("/dev/null\n"));
    QCOMPARE(dir.read(QStringLiteral("stderr")), QByteArray("/dev/null\n"));
}
#endif

QTEST_GUILESS_MAIN(TestSystemPaneOpener)
#include "tst_systempaneopener.moc"
