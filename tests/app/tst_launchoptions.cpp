#include "app/LaunchOptions.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

using Mode = LaunchOptions::Mode;

namespace {

// Stands first in the lists, where a real argument vector has the program path. Some rows leave it
// out on purpose.
const QString program = QStringLiteral("/usr/bin/murmex-settings");
const QByteArray home = "/Users/someone";
// Must stay home plus "/.config/murmex/config.toml": the parser builds its default from home, and
// the rows compare the result with this text.
const QString defaultPath = QStringLiteral("/Users/someone/.config/murmex/config.toml");

} // namespace

// Qt Test runs the private slots; one whose name ends in _data fills the table for the slot of the
// same name, which then runs once per row.
class TestLaunchOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromArguments_data();
    void fromArguments();
    void defaultConfigPath_data();
    void defaultConfigPath();
    void homeDirectory_data();
    void homeDirectory();
    void homeDirectoryWithoutAccountComesFromTheEnvironment();
    void argumentVectorKeepsEveryByte();
    void pathBytesAreKept();
};

void TestLaunchOptions::fromArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("configPath");
    // An optional, because an absent --setup-error and an empty one are different results. Rows
    // wrap their text in std::optional<QString> explicitly, as the value streamed in must have
    // exactly the column's type.
    QTest::addColumn<std::optional<QString>>("setupError");
    // How often the parser may ask for the home directory: 1 when it falls back to the default
    // path, 0 when --config gives a path or a web page is shown.
    QTest::addColumn<int>("homeLookups");

    const std::optional<QString> none;
    const QString noUrl;

    QTest::newRow("no arguments") << QStringList{program} << Mode::Settings << noUrl << defaultPath << none << 1;
    // Not even a program path is there, so the parser must not take a first element for granted.
    QTest::newRow("empty argument vector") << QStringList{} << Mode::Settings << noUrl << defaultPath << none << 1;

    // --url
    QTest::newRow("url last") << QStringList{program, "--url"} << Mode::Settings << noUrl << defaultPath << none << 1;
    // An empty address counts as no address, so the program opens its settings instead of a blank
    // page.
    QTest::newRow("url empty") << QStringList{program, "--url", ""} << Mode::Settings << noUrl << defaultPath << none
                               << 1;
    // An address wins over the other options: the config path stays null, the setup error is
    // dropped and the home directory is not looked up.
    QTest::newRow("url with config and setup error")
        << QStringList{program,         "--config", "/tmp/c.toml", "--url", "http://127.0.0.1:8000/page.html",
                       "--setup-error", "E"}
        << Mode::WebPage << "http://127.0.0.1:8000/page.html" << QString() << none << 0;
    QTest::newRow("url without scheme is an address") << QStringList{program, "--url", "example.org/page"}
                                                      << Mode::WebPage << "example.org/page" << QString() << none << 0;
    // The value is whatever follows the option. Here "--config" becomes the address, and web-page
    // mode then leaves the config path null.
    QTest::newRow("url value that looks like an option") << QStringList{program, "--url", "--config", "/tmp/c.toml"}
                                                         << Mode::WebPage << "--config" << QString() << none << 0;
    // An address that does not parse leads to settings mode, where --config still counts: the path
    // is "c.toml" and no home lookup happens.
    QTest::newRow("url with a space falls back")
        << QStringList{program, "--url", "http://exa mple.org/", "--config", "c.toml"} << Mode::Settings << noUrl
        << "c.toml" << none << 0;
    QTest::newRow("url with bad percent escape falls back") << QStringList{program, "--url", "http://example.org/%zz"}
                                                            << Mode::Settings << noUrl << defaultPath << none << 1;
    QTest::newRow("url with unclosed host bracket falls back")
        << QStringList{program, "--url", "http://[::1/"} << Mode::Settings << noUrl << defaultPath << none << 1;
    // Only the first --url is looked at. Its empty value is not made good by the valid address
    // after the second one.
    QTest::newRow("url first occurrence empty, second ignored")
        << QStringList{program, "--url", "", "--url", "https://example.org/"} << Mode::Settings << noUrl << defaultPath
        << none << 1;
    QTest::newRow("url first occurrence counts")
        << QStringList{program, "--url", "https://a.example/", "--url", "https://b.example/"} << Mode::WebPage
        << "https://a.example/" << QString() << none << 0;
    QTest::newRow("url joined by equals sign is no option")
        << QStringList{program, "--url=https://example.org/"} << Mode::Settings << noUrl << defaultPath << none << 1;
    QTest::newRow("url name is case-sensitive")
        << QStringList{program, "--URL", "https://example.org/"} << Mode::Settings << noUrl << defaultPath << none << 1;
    // The search starts at the first element, so an option standing in the program's place is
    // found too.
    QTest::newRow("program path is searched too") << QStringList{"--url", "https://example.org/"} << Mode::WebPage
                                                  << "https://example.org/" << QString() << none << 0;
    // Options are searched for one by one, without skipping values already taken by another.
    // "--url" is found although it stands where the value of --config would be.
    QTest::newRow("option inside the config value is found")
        << QStringList{program, "--config", "--url", "https://example.org/"} << Mode::WebPage << "https://example.org/"
        << QString() << none << 0;

    // --config
    QTest::newRow("config given twice") << QStringList{program, "--config", "/a.toml", "--config", "/b.toml"}
                                        << Mode::Settings << noUrl << "/a.toml" << none << 0;
    // The first --config has its value, so the second, which has none, changes nothing.
    QTest::newRow("config last, after its first use")
        << QStringList{program, "--config", "/a.toml", "--config"} << Mode::Settings << noUrl << "/a.toml" << none << 0;
    // An option with nothing after it counts as not given, hence the default path and one home
    // lookup.
    QTest::newRow("config last") << QStringList{program, "--config"} << Mode::Settings << noUrl << defaultPath << none
                                 << 1;
    QTest::newRow("config joined by equals sign")
        << QStringList{program, "--config=/a.toml"} << Mode::Settings << noUrl << defaultPath << none << 1;
    QTest::newRow("config single dash") << QStringList{program, "-config", "/a.toml"} << Mode::Settings << noUrl
                                        << defaultPath << none << 1;
    QTest::newRow("config abbreviated") << QStringList{program, "--conf", "/a.toml"} << Mode::Settings << noUrl
                                        << defaultPath << none << 1;
    QTest::newRow("config relative path unchanged") << QStringList{program, "--config", "conf/../c.toml"}
                                                    << Mode::Settings << noUrl << "conf/../c.toml" << none << 0;
    QTest::newRow("config tilde not expanded")
        << QStringList{program, "--config", "~/c.toml"} << Mode::Settings << noUrl << "~/c.toml" << none << 0;
    // Empty but not null: the path was given, so neither the default nor a home lookup may replace
    // it. The test compares isNull() to tell this from web-page mode.
    QTest::newRow("config empty value is a path")
        << QStringList{program, "--config", ""} << Mode::Settings << noUrl << QString("") << none << 0;
    // One word serves twice: "--setup-error" is the value of --config and also the option that
    // gives "T".
    QTest::newRow("config followed by setup error and a text")
        << QStringList{program, "--config", "--setup-error", "T"} << Mode::Settings << noUrl << "--setup-error"
        << std::optional<QString>("T") << 0;
    QTest::newRow("program path as option name")
        << QStringList{"--config", "/a.toml"} << Mode::Settings << noUrl << "/a.toml" << none << 0;

    // --setup-error
    QTest::newRow("setup error") << QStringList{program, "--setup-error", "Model missing"} << Mode::Settings << noUrl
                                 << defaultPath << std::optional<QString>("Model missing") << 1;
    // Present with an empty text, unlike the next row, where the option has no value and the
    // result holds nothing.
    QTest::newRow("setup error empty is present") << QStringList{program, "--setup-error", ""} << Mode::Settings
                                                  << noUrl << defaultPath << std::optional<QString>("") << 1;
    QTest::newRow("setup error last") << QStringList{program, "--setup-error"} << Mode::Settings << noUrl << defaultPath
                                      << none << 1;
    QTest::newRow("setup error first occurrence counts")
        << QStringList{program, "--setup-error", "first", "--setup-error", "second"} << Mode::Settings << noUrl
        << defaultPath << std::optional<QString>("first") << 1;
    // Neither trimmed nor read as an option: the leading spaces keep "  --url" from equalling
    // "--url", and the line break stays.
    QTest::newRow("setup error value kept as is") << QStringList{program, "--setup-error", "  --url\n"} << Mode::Settings
                                                  << noUrl << defaultPath << std::optional<QString>("  --url\n") << 1;

    // Everything else is ignored, Qt's and the engine's options included.
    QTest::newRow("foreign options ignored")
        << QStringList{program,  "-reverse", "-platform", "offscreen", "--remote-debugging-port=9222",
                       "--help", "-style",   "fusion"}
        << Mode::Settings << noUrl << defaultPath << none << 1;
}

// Runs one row through the parser and compares each resulting field, then the number of home
// lookups.
void TestLaunchOptions::fromArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(Mode, mode);
    QFETCH(QString, url);
    QFETCH(QString, configPath);
    QFETCH(std::optional<QString>, setupError);
    QFETCH(int, homeLookups);

    int lookups = 0;
    // The lookup is handed in as a function, so the test neither depends on the real HOME nor
    // misses a needless call.
    const LaunchOptions options = LaunchOptions::fromArguments(arguments, [&] {
        ++lookups;
        return home;
    });

    QCOMPARE(options.mode, mode);
    QCOMPARE(options.url.toString(), url);
    QCOMPARE(options.configPath, QFile::encodeName(configPath));
    // Comparing byte arrays takes null and empty as equal, so the difference between no path and
    // an empty path needs its own check.
    QCOMPARE(options.configPath.isNull(), configPath.isNull());
    QCOMPARE(options.setupError.has_value(), setupError.has_value());
    // The comparison above has returned from the test if only one side holds a value, so both can
    // be dereferenced here.
    if (setupError)
        QCOMPARE(*options.setupError, *setupError);
    QCOMPARE(lookups, homeLookups);
    // Only the default path lets a save make folders, below the home it was made from; never a --config path.
    QCOMPARE(options.configHome, homeLookups == 1 ? QByteArray(home) : QByteArray());
}

void TestLaunchOptions::defaultConfigPath_data()
{
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain") << home << defaultPath.toUtf8();
    // The slash at the end of the home directory must not be doubled in the path.
    QTest::newRow("trailing slash") << QByteArray("/home/someone/")
                                    << QByteArray("/home/someone/.config/murmex/config.toml");
    // Here the slash is the whole home directory: "/" gives "/.config/murmex/config.toml", with
    // one slash in front.
    QTest::newRow("root directory") << QByteArray("/") << QByteArray("/.config/murmex/config.toml");
    QTest::newRow("spaces kept") << QByteArray("/home/some one")
                                 << QByteArray("/home/some one/.config/murmex/config.toml");
    // The lone byte E9 is not valid UTF-8. A detour through QString would replace it and name
    // another folder.
    QTest::newRow("not UTF-8 kept") << QByteArray("/home/caf\xe9")
                                    << QByteArray("/home/caf\xe9/.config/murmex/config.toml");
}

void TestLaunchOptions::defaultConfigPath()
{
    // Hides the file's constant of the same name, so the row's value is the one tested.
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, path);
    QCOMPARE(LaunchOptions::defaultConfigPath(home), path);
}

void TestLaunchOptions::homeDirectory_data()
{
    // Holds nothing when HOME is to be unset, which is a different state from set but empty.
    QTest::addColumn<std::optional<QByteArray>>("environment");
    QTest::addColumn<bool>("fromEnvironment");
    // The folder does not exist, and HOME still counts: its value is taken as it stands.
    QTest::newRow("HOME set") << std::optional<QByteArray>("/nonexistent/elsewhere") << true;
    QTest::newRow("HOME not UTF-8") << std::optional<QByteArray>("/nonexistent/caf\xe9") << true;
    // Empty is treated like unset, so the account's entry is expected in both rows.
    QTest::newRow("HOME empty") << std::optional<QByteArray>("") << false;
    QTest::newRow("HOME unset") << std::optional<QByteArray>() << false;
}

// $HOME decides, as for the dictation tool; the account's entry only stands in for a missing one.
void TestLaunchOptions::homeDirectory()
{
    QFETCH(std::optional<QByteArray>, environment);
    QFETCH(bool, fromEnvironment);
    const passwd *entry = getpwuid(geteuid());
    // The account matters only for rows that fall back to it, so an account without a home
    // directory skips those rows alone.
    if (!fromEnvironment && (!entry || !entry->pw_dir || !*entry->pw_dir))
        QSKIP("this account has no home directory in the password database");
    // Copied at once, because getpwuid returns storage that a later call may overwrite, and the
    // code under test may call it too.
    const QByteArray account = fromEnvironment ? QByteArray() : QByteArray(entry->pw_dir);
    // Kept apart from the value, so that a HOME that was unset is removed again afterwards and not
    // left behind as an empty one.
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    const QByteArray savedHome = qgetenv("HOME");
    if (environment)
        qputenv("HOME", *environment);
    else
        qunsetenv("HOME");
    const QByteArray found = LaunchOptions::userHomeDirectory();
    // Restored before the comparison: a failed QCOMPARE returns at once and would leave the
    // changed HOME to the tests that follow.
    if (hadHome)
        qputenv("HOME", savedHome);
    else
        qunsetenv("HOME");
    QCOMPARE(found, fromEnvironment ? *environment : account);
}

void TestLaunchOptions::homeDirectoryWithoutAccountComesFromTheEnvironment()
{
    if (geteuid() != 0)
        QSKIP("only root can run this test as a user id that has no account");
    // Takes the first id from 60000 up without an account: if 60000 and 60001 have one, the loop
    // stops at 60002.
    uid_t uid = 60000;
    while (getpwuid(uid))
        ++uid;
    // A copy the other user can reach, wherever the build tree lives.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("print-home"));
    QVERIFY(QFile::copy(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(), copy));
    const auto readable = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::ExeOther;
    // QTemporaryDir makes its folder for the owner alone. Others need read and execute permission
    // here to reach the copy inside; the owner also keeps the right to write.
    QVERIFY(QFile::setPermissions(dir.path(), readable | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(copy, readable));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent/elsewhere"));
    // Makes the copy print its home directory and exit instead of running these tests again.
    environment.insert(QStringLiteral("MURMEX_TEST_PRINT_HOME"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // setpriv changes the user and group ids, drops the supplementary groups and then runs the
    // copy in its own place, so exit code and output are the copy's.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                 QStringLiteral("--clear-groups"), copy});
    // Also false when setpriv cannot be started; otherwise the copy has 30 seconds.
    QVERIFY(child.waitForFinished(30'000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("/nonexistent/elsewhere"));
}

void TestLaunchOptions::argumentVectorKeepsEveryByte()
{
    const char *argv[] = {"/opt/bin/murmex-settings", "--config", "/tmp/caf\xe9.toml", "",
                          "\xc3\xa9t\xc3\xa9",        nullptr};
    QCOMPARE(LaunchOptions::argumentVector(5, argv),
             (QByteArrayList{"/opt/bin/murmex-settings", "--config", "/tmp/caf\xe9.toml", "", "\xc3\xa9t\xc3\xa9"}));
    // The same array with a count of 0 gives an empty list, so the count decides how much is read,
    // not the terminating null.
    QCOMPARE(LaunchOptions::argumentVector(0, argv), QByteArrayList());
}

// A path that is not UTF-8 stays the bytes given; texts are decoded.
void TestLaunchOptions::pathBytesAreKept()
{
    // Both rules in one command line: the path holds a lone E9, which must survive, while the
    // setup error is valid UTF-8 and must come out as text.
    const QByteArrayList arguments{"murmex-settings", "--config", "/tmp/caf\xe9.toml", "--setup-error",
                                   "\xc3\xa9t\xc3\xa9"};
    const LaunchOptions options = LaunchOptions::fromArguments(arguments, [] { return home; });
    QCOMPARE(options.mode, Mode::Settings);
    QCOMPARE(options.configPath, QByteArray("/tmp/caf\xe9.toml"));
    QCOMPARE(options.setupError, std::optional<QString>(QString::fromUtf8("été")));
}

// Written by hand instead of with QTEST_MAIN, because the child's branch has to come before any
// test runs.
int main(int argc, char **argv)
{
    // The child of homeDirectoryWithoutAccountComesFromTheEnvironment.
    if (qEnvironmentVariableIsSet("MURMEX_TEST_PRINT_HOME")) {
        // Written without a line break, so the parent can compare the whole output with the value
        // of HOME.
        std::fputs(LaunchOptions::userHomeDirectory().constData(), stdout);
        return 0;
    }
    TestLaunchOptions test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_launchoptions.moc"
