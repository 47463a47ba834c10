#include "ConfigStore.h"
#include "MainWindow.h"
#include "MurmexSettingsApp.h"
#include "SettingsView.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString unusedModule = QStringLiteral("/nonexistent/murmex-web");

LaunchOptions launchOptions(const QStringList &arguments)
{
    return LaunchOptions::fromArguments(QStringList{QStringLiteral("murmex-settings")} + arguments,
                                        [] { return QStringLiteral("/nonexistent/home"); });
}

QWidget *contentOf(MainWindow *window)
{
    const auto children = window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    return children.size() == 1 ? children.first() : nullptr;
}

} // namespace

class TestMurmexSettingsApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void processIsPreparedForTheWebEngine();
    void programNameIsNeverEmpty();
    void settingsModeHostsTheSettingsViewOnOneStore();
    void webPageModeWithoutUsableModuleShowsAnEmptyWindow_data();
    void webPageModeWithoutUsableModuleShowsAnEmptyWindow();
    void webPageModeHostsTheWebView();
};

void TestMurmexSettingsApp::processIsPreparedForTheWebEngine()
{
    // main() prepared this process for web-page mode before the application object existed.
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--disable-logging --log-level=3 --user-flag=1"));
}

void TestMurmexSettingsApp::programNameIsNeverEmpty()
{
    char name[] = "/opt/murmex/bin/murmex-settings";
    char empty[] = "";
    char *withName[] = {name, nullptr};
    char *withEmpty[] = {empty, nullptr};
    char *none[] = {nullptr};
    QCOMPARE(MurmexSettingsApp::programName(1, withName), name);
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
    file.close();

    MurmexSettingsApp delegate;
    delegate.launch(launchOptions({"--url", "", "--config", path, "--setup-error", "No model"}), unusedModule);
    QVERIFY(delegate.store());
    QCOMPARE(delegate.store()->configPath(), path);
    MainWindow *window = delegate.window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Murmex Settings"));
    QCOMPARE(window->size(), QSize(1040, 760));
    QVERIFY(qobject_cast<SettingsView *>(contentOf(window)));
    QCOMPARE(window->findChildren<SettingsView *>().size(), 1);
    // The first Tab in the program's window reaches "Reload".
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), contentOf(window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("reloadButton"));
}

void TestMurmexSettingsApp::webPageModeWithoutUsableModuleShowsAnEmptyWindow_data()
{
    QTest::addColumn<QString>("modulePath");
    QTest::newRow("missing") << unusedModule;
    QTest::newRow("library without the factory") << QStringLiteral("libm.so.6");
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
    QCOMPARE(content->metaObject(), &QWidget::staticMetaObject);
    QVERIFY(content->children().isEmpty());
}

void TestMurmexSettingsApp::webPageModeHostsTheWebView()
{
#ifdef MURMEX_WEB_MODULE_FILE
    QString modulePath = QStringLiteral(MURMEX_WEB_MODULE_FILE);
    modulePath.chop(qsizetype(sizeof(".so") - 1));
    MurmexSettingsApp delegate;
    delegate.launch(launchOptions({"--url", "http://127.0.0.1:9/", "--setup-error", "x"}), modulePath);
    QCOMPARE(delegate.store(), nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(delegate.window()));
    QWidget *content = contentOf(delegate.window());
    QVERIFY(content);
    QCOMPARE(content->metaObject()->className(), "WebPageView");
    QCOMPARE(content->size(), QSize(1040, 760));
    QVERIFY(delegate.window()->findChildren<SettingsView *>().isEmpty());
#else
    QSKIP("built without the web-page module");
#endif
}

int main(int argc, char **argv)
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--user-flag=1");
    MurmexSettingsApp::prepareProcess(LaunchOptions::Mode::WebPage);
    QApplication application(argc, argv);
    TestMurmexSettingsApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_murmexsettingsapp.moc"
