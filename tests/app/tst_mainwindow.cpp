#include "MainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensAtContentSizeWithTitleAndNoMenu();
    void honoursTheContentsMinimum();
    void centredPosition_data();
    void centredPosition();
    void closeKeyClosesWhileAFieldHasTheKeyboard();
    void quitKeyEndsTheEventLoop();
};

void TestMainWindow::opensAtContentSizeWithTitleAndNoMenu()
{
    auto *content = new QWidget;
    QPointer<QWidget> guard(content);
    {
        MainWindow window(content);
        window.present();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Murmex Settings"));
        QCOMPARE(window.size(), QSize(1040, 760));
        QCOMPARE(content->geometry(), QRect(0, 0, 1040, 760));
        QVERIFY(window.findChildren<QMenuBar *>().isEmpty());
        QVERIFY(window.isActiveWindow());
        QVERIFY(!window.windowIcon().pixmap(32).isNull());
    }
    QVERIFY(guard.isNull());
}

void TestMainWindow::honoursTheContentsMinimum()
{
    auto *content = new QWidget;
    content->setMinimumSize(980, 720);
    MainWindow window(content);
    window.present();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.minimumSize(), QSize(980, 720));
    window.resize(600, 400);
    QCOMPARE(window.size(), QSize(980, 720));
}

void TestMainWindow::centredPosition_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("large screen") << QRect(0, 0, 1600, 1200) << QPoint(280, 220);
    QTest::newRow("panel at the top") << QRect(0, 40, 1920, 1040) << QPoint(440, 180);
    QTest::newRow("second screen") << QRect(1920, 0, 2560, 1440) << QPoint(1920 + 760, 340);
    QTest::newRow("exact fit") << QRect(0, 0, 1040, 760) << QPoint(0, 0);
    QTest::newRow("small screen") << QRect(0, 24, 1024, 744) << QPoint(0, 24);
    QTest::newRow("narrow screen on the left") << QRect(-1000, 0, 1000, 1200) << QPoint(-1000, 220);
}

void TestMainWindow::centredPosition()
{
    QFETCH(QRect, available);
    QFETCH(QPoint, position);
    QCOMPARE(MainWindow::centredPosition(QSize(1040, 760), available), position);
}

void TestMainWindow::closeKeyClosesWhileAFieldHasTheKeyboard()
{
    auto *field = new QLineEdit;
    MainWindow window(field);
    window.present();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc"));
    QCOMPARE(field->text(), QStringLiteral("abc"));
    QTest::keySequence(field, QKeySequence(QKeySequence::Close));
    QVERIFY(!window.isVisible());
}

void TestMainWindow::quitKeyEndsTheEventLoop()
{
    if (QKeySequence::keyBindings(QKeySequence::Quit).isEmpty())
        QSKIP("this platform binds no quit key (the end-to-end test presses it under X)");
    MainWindow window(new QLineEdit);
    window.present();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTimer::singleShot(0, &window, [&window] { QTest::keySequence(&window, QKeySequence(QKeySequence::Quit)); });
    QTimer::singleShot(10'000, &window, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
