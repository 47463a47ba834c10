#include "app/MainWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensAtContentSizeWithTitleAndNoMenu();
    void honoursTheContentsMinimum();
    void centredPosition_data();
    void centredPosition();
    void fitsTheScreenItOpensOn_data();
    void fitsTheScreenItOpensOn();
    void closeKeyClosesWhileAFieldHasTheKeyboard_data();
    void closeKeyClosesWhileAFieldHasTheKeyboard();
    void quitKeyEndsTheEventLoop_data();
    void quitKeyEndsTheEventLoop();
    void exposedAsAFrame();
};

namespace {

QScreen *screenNamed(const QString &name)
{
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// The user's pointer on screen, where the window opens.
void pointAt(QScreen *screen)
{
    if (screen)
        QCursor::setPos(screen->geometry().center());
}

} // namespace

void TestMainWindow::opensAtContentSizeWithTitleAndNoMenu()
{
    pointAt(screenNamed(QStringLiteral("large")));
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
        QTRY_VERIFY(!window.windowIcon().pixmap(32).isNull());
    }
    QVERIFY(guard.isNull());
}

void TestMainWindow::honoursTheContentsMinimum()
{
    pointAt(screenNamed(QStringLiteral("large")));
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

void TestMainWindow::fitsTheScreenItOpensOn_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("capped");
    QTest::newRow("large") << "large" << false;
    QTest::newRow("small") << "small" << true;
}

void TestMainWindow::fitsTheScreenItOpensOn()
{
    QFETCH(QString, screen);
    QFETCH(bool, capped);
    QScreen *target = screenNamed(screen);
    QVERIFY2(target, "the offscreen platform was started without the test's screens");
    pointAt(target);
    auto *content = new QWidget;
    content->setMinimumSize(980, 720);
    MainWindow window(content);
    window.present();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.screen(), target);
    // Whole on the screen, title bar and borders included.
    const QRect available = target->availableGeometry();
    QVERIFY(available.contains(window.frameGeometry()));
    const QSize room = available.marginsRemoved(window.windowHandle()->frameMargins()).size();
    QCOMPARE(window.size(), QSize(1040, 760).boundedTo(room));
    const QSize minimum = QSize(980, 720).boundedTo(room);
    QCOMPARE(window.minimumSize(), minimum);
    QCOMPARE(minimum.height() < 720, capped);
    // Still resizable down to that minimum, and the content follows.
    window.resize(300, 200);
    QCOMPARE(window.size(), minimum);
    QCOMPARE(content->size(), minimum);
}

void TestMainWindow::closeKeyClosesWhileAFieldHasTheKeyboard_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    // The desktop's own binding, whatever the platform's theme makes it.
    QTest::newRow("standard close key") << QKeySequence(QKeySequence::Close);
}

void TestMainWindow::closeKeyClosesWhileAFieldHasTheKeyboard()
{
    QFETCH(QKeySequence, keys);
    if (keys.isEmpty())
        QSKIP("this platform binds no close key");
    auto *field = new QLineEdit;
    MainWindow window(field);
    window.present();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc"));
    QCOMPARE(field->text(), QStringLiteral("abc"));
    QTest::keySequence(field, keys);
    QVERIFY(!window.isVisible());
}

void TestMainWindow::quitKeyEndsTheEventLoop_data()
{
    QTest::addColumn<QKeySequence>("keys");
    // The offscreen platform's theme binds no quit key at all, like qt6ct without a keyboard scheme.
    QTest::newRow("Ctrl+Q") << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("standard quit key") << QKeySequence(QKeySequence::Quit);
}

void TestMainWindow::quitKeyEndsTheEventLoop()
{
    QFETCH(QKeySequence, keys);
    if (keys.isEmpty())
        QSKIP("this platform binds no quit key (the end-to-end test presses it under X)");
    MainWindow window(new QLineEdit);
    window.present();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTimer::singleShot(0, &window, [&window, keys] { QTest::keySequence(&window, keys); });
    QTimer::singleShot(10'000, &window, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestMainWindow::exposedAsAFrame()
{
    MainWindow window(new QLineEdit);
    window.present();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(accessible);
    // Window is what the AT-SPI bridge reports as a frame.
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Murmex Settings"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
