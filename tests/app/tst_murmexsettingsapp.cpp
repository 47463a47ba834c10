/*
 * Checks the program from its launch options to the window it shows. In settings mode the delegate
 * makes a store and a settings view; in web-page mode it makes no store and takes its view from a
 * module loaded by path, or shows an empty widget when that fails. main prepares the process
 * before the application object exists, and one test checks the traces of that. Failing starts are
 * tested on the real program in a process of its own. For a path that is not UTF-8 this test
 * program runs itself, and main then takes the child's branch.
 */
#include "app/MainWindow.h"
#include "app/MurmexSettingsApp.h"
#include "config/ConfigStore.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Nothing can be loaded from here. Settings mode has to work with it all the same, and in web-page
// mode it is the case of a module that is not there.
const QString unusedModule = QStringLiteral("/nonexistent/murmex-web");

// Puts a program name in front and answers the home lookup with a folder that does not exist, so a
// default path can never point at the tester's own configuration.
LaunchOptions launchOptions(const QStringList &arguments)
{
    return LaunchOptions::fromArguments(QStringList{QStringLiteral("murmex-settings")} + arguments,
                                        [] { return QByteArray("/nonexistent/home"); });
}

// The names in a folder as bytes: Qt's listing cannot hold a name that is not UTF-8.
QByteArrayList namesIn(const QByteArray &folder)
{
    QByteArrayList names;
    // A folder that cannot be opened gives an empty list, just like an empty folder. Names come in
    // the order of the directory, so the callers compare with one name or none.
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            // These two entries are in each folder; without the check an empty folder would not
            // give an empty list.
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// Returns the window's single direct child widget, or null when there is none or more than one, so
// a stray second widget fails the test that asks.
QWidget *contentOf(MainWindow *window)
{
    const auto children = window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    return children.size() == 1 ? children.first() : nullptr;
}

} // namespace

// The tests share one process and one QApplication, both prepared for web-page mode by main; each
// launch uses a delegate of its own.
class TestMurmexSettingsApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void processIsPreparedForTheWebEngine();
    void programNameIsNeverEmpty();
    void settingsModeHostsTheSettingsViewOnOneStore();
    void pathThatIsNotUtf8IsThatFile();
    void webPageModeWithoutUsableModuleShowsAnEmptyWindow_data();
    void webPageModeWithoutUsableModuleShowsAnEmptyWindow();
    void webPageModeHostsTheWebView();
    void startThatFailsSaysWhyInOneLine_data();
    void startThatFailsSaysWhyInOneLine();
};

void TestMurmexSettingsApp::processIsPreparedForTheWebEngine()
{
    // main() prepared this process for web-page mode before the application object existed.
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    // main set "--user-flag=1" before preparing the process. The program's own flags go in front
    // and the user's stay behind them.
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--disable-logging --log-level=3 --user-flag=1"));
}

void TestMurmexSettingsApp::programNameIsNeverEmpty()
{
    // Arrays rather than literals, because an argument vector holds pointers to writable
    // characters.
    char name[] = "/opt/murmex/bin/murmex-settings";
    char empty[] = "";
    char *withName[] = {name, nullptr};
    char *withEmpty[] = {empty, nullptr};
    char *none[] = {nullptr};
    QCOMPARE(MurmexSettingsApp::programName(1, withName), name);
    // An empty name and an argument count of 0 both fall back to the fixed name, so QApplication
    // is handed a usable first argument either way.
    QCOMPARE(QByteArray(MurmexSettingsApp::programName(1, withEmpty)), QByteArray("murmex-settings"));
    QCOMPARE(QByteArray(MurmexSettingsApp::programName(0, none)), QByteArray("murmex-settings"));
}

void TestMurmexSettingsApp::settingsModeHostsTheSettingsViewOnOneStore()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[model]\nsize = 'small'\n");
    // Closed before the launch, so the text is in the file when the store reads it.
    file.close();

    MurmexSettingsApp delegate;
    // The empty --url leads to settings mode, so the path and the setup error that follow are
    // used.
    delegate.launch(launchOptions({"--url", "", "--config", path, "--setup-error", "No model"}), unusedModule);
    QVERIFY(delegate.store());
    QCOMPARE(delegate.store()->configPath(), path);
    MainWindow *window = delegate.window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Murmex Settings"));
    QCOMPARE(window->size(), QSize(1040, 760));
    QVERIFY(qobject_cast<SettingsView *>(contentOf(window)));
    // Searches the whole tree below the window, so a second view nested deeper would be counted as
    // well.
    QCOMPARE(window->findChildren<SettingsView *>().size(), 1);
    // The first Tab in the program's window reaches "Reload".
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The content itself holds the focus at first, not one of its controls; that is why a single
    // Tab lands on the first button.
    QCOMPARE(QApplication::focusWidget(), contentOf(window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("reloadButton"));
}

// The name goes through a real command line as bytes: this test program runs itself with them, and the
// child starts as the program does, loads, shows the path and saves.
void TestMurmexSettingsApp::pathThatIsNotUtf8IsThatFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray name = folder + "/caf\xe9.toml";
    // QTemporaryDir removes names through QString, which a name that is not UTF-8 does not survive.
    const auto removeByBytes = qScopeGuard([&folder] {
        // Runs before the destructor of dir, which was declared earlier, so the folder is already
        // empty when QTemporaryDir removes it.
        for (const QByteArray &left : namesIn(folder))
            ::unlink(QByteArray(folder + '/' + left).constData());
    });
    FILE *file = std::fopen(name.constData(), "w");
    QVERIFY(file);
    std::fputs("[model]\nsize = 'small'\n", file);
    std::fclose(file);
    // Makes sure the file system kept the name byte for byte; otherwise the rest would test
    // another name.
    QCOMPARE(namesIn(folder), QByteArrayList{"caf\xe9.toml"});

    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // Forked by hand because QProcess takes its arguments as QString, which could not carry the
    // byte E9. The marker variable is set in the child only, so this process stays a test run.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::setenv("MURMEX_TEST_SAVE_FROM_COMMAND_LINE", "1", 1);
        // The path goes in as the bytes of name. If the program cannot be run, the child leaves
        // with 127, which the status check below reports as a failure.
        const char *argv[] = {"murmex-settings", "--config", name.constData(), nullptr};
        ::execv("/proc/self/exe", const_cast<char **>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    QByteArray output;
    char buffer[4096];
    // Ends when read returns 0, which takes all write ends closed, this process's own included.
    // Reading to the end before waiting also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, output.constData());

    // For display the byte E9 becomes U+FFFD, the replacement character, while the file keeps its
    // real name.
    const QString shown = QFile::decodeName(folder) + QString::fromUtf8("/caf\uFFFD.toml");
    // The child prints three lines: the status after loading, the path shown and the status after
    // saving. The last line break makes split add an empty fourth part.
    QCOMPARE(QString::fromUtf8(output).split(u'\n'),
             (QStringList{u"Loaded caf\uFFFD.toml"_s, shown, u"Saved"_s, QString()}));
    file = std::fopen(name.constData(), "r");
    QVERIFY(file);
    char text[256] = {};
    // Reads at most 255 of the 256 bytes; the array starts zeroed, so the text stays terminated.
    std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    QVERIFY2(QByteArray(text).contains("size = 'large-v3'"), text);
    // Saving must leave exactly the one file: no temporary file and no second one under the
    // replaced name.
    QCOMPARE(namesIn(folder), QByteArrayList{"caf\xe9.toml"});
}

void TestMurmexSettingsApp::startThatFailsSaysWhyInOneLine_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value sets, NAME alone removes
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("line");
    // Names without a value, so both variables are removed from the program's environment.
    const QStringList noDisplay{QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")};
    QTest::newRow("no display") << noDisplay + QStringList{QStringLiteral("QT_QPA_PLATFORM")} << QStringList()
                                << QByteArray("cannot open a display: set DISPLAY or WAYLAND_DISPLAY");
    // The Wayland variable is removed and the platform fixed to xcb, so the display named in the
    // message can only come from DISPLAY.
    QTest::newRow("a display that is not there")
        << QStringList{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM=xcb"),
                       QStringLiteral("DISPLAY=:none")}
        << QStringList() << QByteArray("cannot open the display \":none\"");
    // Qt tries the Wayland display first, then X11 (without DISPLAY); the Wayland display is the one named, also
    // where libwayland has no runtime folder to look in and would say so itself.
    const QStringList noWayland{QStringLiteral("DISPLAY"), QStringLiteral("QT_QPA_PLATFORM"),
                                QStringLiteral("WAYLAND_DISPLAY=murmex-nowhere")};
    const QByteArray waylandLine("cannot open the display \"murmex-nowhere\"");
    QTest::newRow("a Wayland display that is not there") << noWayland << QStringList() << waylandLine;
    QTest::newRow("a Wayland display that is not there, no runtime folder")
        << noWayland + QStringList{QStringLiteral("XDG_RUNTIME_DIR")} << QStringList() << waylandLine;
    QTest::newRow("the Wayland plugin asked for, no runtime folder")
        << QStringList{QStringLiteral("DISPLAY"), QStringLiteral("QT_QPA_PLATFORM=wayland"),
                       QStringLiteral("WAYLAND_DISPLAY=murmex-nowhere"), QStringLiteral("XDG_RUNTIME_DIR")}
        << QStringList() << waylandLine;
    // Both displays are set and neither exists. The message names the Wayland one, not ":none".
    QTest::newRow("neither display there")
        << QStringList{QStringLiteral("DISPLAY=:none"), QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("WAYLAND_DISPLAY=murmex-nowhere")}
        << QStringList() << waylandLine;
    QTest::newRow("platform plugin missing")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=nosuch")} << QStringList()
        << QByteArray("cannot load the Qt platform plugin \"nosuch\": check QT_QPA_PLATFORM");
    // The refusal depends on the user id, so the row exists only when the tests run as root.
    if (::geteuid() == 0) {
        QTest::newRow("root with the web engine's sandbox on")
            << QStringList{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")}
            << QStringList{QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:9/")}
            << QByteArray("the web engine does not run as root with its sandbox on: run as an ordinary user or set "
                          "QTWEBENGINE_DISABLE_SANDBOX=1");
    }
}

// The real program, started where it cannot start: one line on standard error, nothing on standard output,
// exit status 1, no file made.
void TestMurmexSettingsApp::startThatFailsSaysWhyInOneLine()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first equals sign only: "QT_QPA_PLATFORM=xcb" gives the name and "xcb", and a
    // value with further equals signs stays whole.
    for (const QString &change : environment) {
        if (change.contains(u'='))
            env.insert(change.section(u'=', 0, 0), change.section(u'=', 1));
        else
            env.remove(change);
    }
    QProcess program;
    program.setProcessEnvironment(env);
    // The config path lies in the empty temporary folder, so a file made by a failing start would
    // show up in the last check.
    program.start(QStringLiteral(MURMEX_SETTINGS_BINARY),
                  arguments + QStringList{QStringLiteral("--config"), dir.filePath(QStringLiteral("config.toml"))});
    // Waits without a limit, so false means that the program could not be started or waited for,
    // and the error text says why.
    QVERIFY2(program.waitForFinished(-1), qPrintable(program.errorString()));
    // The whole stream is compared, so an extra message from Qt or a platform library fails the
    // test as much as a wrong line does.
    QCOMPARE(program.readAllStandardError(), line + '\n');
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(namesIn(QFile::encodeName(dir.path())), QByteArrayList());
}

// The child of pathThatIsNotUtf8IsThatFile: starts as main() does, from the raw argument vector.
int saveFromCommandLine(int argc, char **argv)
{
    const LaunchOptions options = LaunchOptions::fromArguments(LaunchOptions::argumentVector(argc, argv));
    // Has to come before the QApplication below, as some application attributes take effect only
    // when set before it exists.
    MurmexSettingsApp::prepareProcess(options.mode);
    int qtArgc = 1;
    // Qt gets the program name alone, so it cannot act on the program's own options. QApplication
    // keeps referring to the count and the array, so both are declared before it and outlive it.
    char *qtArgv[] = {MurmexSettingsApp::programName(argc, argv), nullptr};
    QApplication application(qtArgc, qtArgv);
    MurmexSettingsApp delegate;
    delegate.launch(options, unusedModule);
    ConfigStore *store = delegate.store();
    if (!store)
        return 2;
    const auto *label = delegate.window()->findChild<QLabel *>(QStringLiteral("configPathLabel"));
    // The temporary byte arrays live until the end of the whole statement, so the pointers stay
    // valid during the call. Without a label an empty line is printed, which the parent's
    // comparison rejects.
    std::printf("%s\n%s\n", store->status().toUtf8().constData(), label ? label->text().toUtf8().constData() : "");
    store->setField(&ConfigDraft::modelSize, u"large-v3"_s);
    store->save();
    // Asked again after saving, since the status then tells how the save went.
    std::printf("%s\n", store->status().toUtf8().constData());
    return 0;
}

void TestMurmexSettingsApp::webPageModeWithoutUsableModuleShowsAnEmptyWindow_data()
{
    QTest::addColumn<QString>("modulePath");
    QTest::newRow("missing") << unusedModule;
    // This library can be loaded but does not offer the function looked up by name, so loading
    // succeeds and the lookup fails.
    QTest::newRow("library without the factory") << QStringLiteral("libm.so.6");
    // A file that exists but is no library, here this source file.
    QTest::newRow("not a library") << QStringLiteral(MURMEX_SOURCE_DIR "/tests/app/tst_murmexsettingsapp.cpp");
}

void TestMurmexSettingsApp::webPageModeWithoutUsableModuleShowsAnEmptyWindow()
{
    QFETCH(QString, modulePath);
    MurmexSettingsApp delegate;
    delegate.launch(launchOptions({"--url", "http://127.0.0.1:9/", "--config", "/nonexistent/config.toml"}), modulePath);
    QCOMPARE(delegate.store(), nullptr);
    MainWindow *window = delegate.window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Murmex Settings"));
    QWidget *content = contentOf(window);
    QVERIFY(content);
    // The same meta-object means a plain QWidget, not a class derived from it with a meta-object
    // of its own; no children means no message is shown either.
    QCOMPARE(content->metaObject(), &QWidget::staticMetaObject);
    QVERIFY(content->children().isEmpty());
}

void TestMurmexSettingsApp::webPageModeHostsTheWebView()
{
#ifdef MURMEX_WEB_MODULE_FILE
    QString modulePath = QStringLiteral(MURMEX_WEB_MODULE_FILE);
    // Cuts the ending off, as the module is named without it: sizeof counts the terminating zero,
    // so 4 - 1 = 3 characters go.
    modulePath.chop(qsizetype(sizeof(".so") - 1));
    MurmexSettingsApp delegate;
    delegate.launch(launchOptions({"--url", "http://127.0.0.1:9/", "--setup-error", "x"}), modulePath);
    QCOMPARE(delegate.store(), nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(delegate.window()));
    QWidget *content = contentOf(delegate.window());
    QVERIFY(content);
    // Compared by name, because the class comes from the loaded module and this test does not
    // include its header.
    QCOMPARE(content->metaObject()->className(), "WebPageView");
    QCOMPARE(content->size(), QSize(1040, 760));
    QVERIFY(delegate.window()->findChildren<SettingsView *>().isEmpty());
#else
    QSKIP("built without the web-page module");
#endif
}

int main(int argc, char **argv)
{
    // Comes first, because the child has to prepare its process from its own command line, without
    // the settings made below.
    if (qEnvironmentVariableIsSet("MURMEX_TEST_SAVE_FROM_COMMAND_LINE"))
        return saveFromCommandLine(argc, argv);
    // The web engine refuses to run as root with its sandbox on, which would keep the web view's
    // test from running there.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Set before the preparation, so that the test of the flags can see a user's own flag being
    // kept.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--user-flag=1");
    // Must precede the QApplication. Web-page mode is prepared for the whole run, and the settings
    // tests run in the same process.
    MurmexSettingsApp::prepareProcess(LaunchOptions::Mode::WebPage);
    QApplication application(argc, argv);
    TestMurmexSettingsApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_murmexsettingsapp.moc"
