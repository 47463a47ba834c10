/*
 * Checks the size, place, keys and accessible role of the main window. Tests that depend on a
 * screen find it by name, put the pointer on it and then call present(), because the window opens
 * where the pointer is. The arithmetic of centring and of fitting a frame is checked separately
 * through static functions, with no window shown. The window owns the content given to it, so the
 * tests create content with new and do not delete it.
 */
#include "app/MainWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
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
    void placementKeepsTheFrameOnTheScreen_data();
    void placementKeepsTheFrameOnTheScreen();
    void opensAsLargeAsTheContentAsks_data();
    void opensAsLargeAsTheContentAsks();
    void closeKeyClosesWhileAFieldHasTheKeyboard_data();
    void closeKeyClosesWhileAFieldHasTheKeyboard();
    void quitKeyEndsTheEventLoop_data();
    void quitKeyEndsTheEventLoop();
    void exposedAsAFrame();
};

namespace {

// Null when the platform has no screen of that name. pointAt() accepts that; tests that need the
// screen check it themselves.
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

// Content that asks for a size of its own, as the settings view does at a larger text size.
class AskingContent : public QWidget {
public:
    // Its minimum is fixed at 980x720 while the wished size varies, so a test can tell which of
    // the two set the window's size.
    explicit AskingContent(QSize wanted)
        : m_wanted(wanted)
    {
        setMinimumSize(980, 720);
    }
    QSize sizeHint() const override { return m_wanted; }

private:
    QSize m_wanted;
};

} // namespace

void TestMainWindow::opensAtContentSizeWithTitleAndNoMenu()
{
    pointAt(screenNamed(QStringLiteral("large")));
    auto *content = new QWidget;
    // Turns null when the content is destroyed. The inner block ends the window's life, so the
    // check after it proves that the content went with the window.
    QPointer<QWidget> guard(content);
    {
        MainWindow window(content);
        window.present();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Murmex Settings"));
        // A plain QWidget has no size hint, so the window falls back on its usual size.
        QCOMPARE(window.size(), QSize(1040, 760));
        // The content fills the window from corner to corner, with no margin around it.
        QCOMPARE(content->geometry(), QRect(0, 0, 1040, 760));
        QVERIFY(window.findChildren<QMenuBar *>().isEmpty());
        QVERIFY(window.isActiveWindow());
        // Retried for a while, so an icon that comes in after the window is exposed still passes.
        QTRY_VERIFY(!window.windowIcon().pixmap(32).isNull());
    }
    QVERIFY(guard.isNull());
}

void TestMainWindow::honoursTheContentsMinimum()
{
    pointAt(screenNamed(QStringLiteral("large")));
    auto *content = new QWidget;
    // Set before the window takes the content, which passes this minimum on as its own.
    content->setMinimumSize(980, 720);
    MainWindow window(content);
    window.present();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.minimumSize(), QSize(980, 720));
    // Below the minimum in both directions; Qt holds the window at 980x720.
    window.resize(600, 400);
    QCOMPARE(window.size(), QSize(980, 720));
}

void TestMainWindow::centredPosition_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("position");
    // Half of the space left over: (1600 - 1040) / 2 = 280 and (1200 - 760) / 2 = 220.
    QTest::newRow("large screen") << QRect(0, 0, 1600, 1200) << QPoint(280, 220);
    // The offset of the available area is added: 40 + (1040 - 760) / 2 = 180.
    QTest::newRow("panel at the top") << QRect(0, 40, 1920, 1040) << QPoint(440, 180);
    QTest::newRow("second screen") << QRect(1920, 0, 2560, 1440) << QPoint(1920 + 760, 340);
    QTest::newRow("exact fit") << QRect(0, 0, 1040, 760) << QPoint(0, 0);
    // The window is 16 larger than the area both ways. Plain centring would give (-8, 16); the
    // position stops at the area's top left corner instead.
    QTest::newRow("small screen") << QRect(0, 24, 1024, 744) << QPoint(0, 24);
    // The limit is the area's own left edge, -1000, and not zero. The height has room, so it is
    // centred.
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
    // True where the screen is too low for the content's minimum height of 720.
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
    // The space left for the content once the frame is taken off. The margins come from the native
    // window, so it must have been shown first.
    const QSize room = available.marginsRemoved(window.windowHandle()->frameMargins()).size();
    // boundedTo() takes the smaller width and the smaller height independently, so a low screen
    // does not also make the window narrower.
    QCOMPARE(window.size(), QSize(1040, 760).boundedTo(room));
    // The content's minimum gives way as well, otherwise it would push the window back beyond the
    // screen.
    const QSize minimum = QSize(980, 720).boundedTo(room);
    QCOMPARE(window.minimumSize(), minimum);
    QCOMPARE(minimum.height() < 720, capped);
    // Still resizable down to that minimum, and the content follows.
    window.resize(300, 200);
    QCOMPARE(window.size(), minimum);
    QCOMPARE(content->size(), minimum);
}

// In these rows the window with its frame is centred, and the content sits inside by the left and
// top margins.
void TestMainWindow::placementKeepsTheFrameOnTheScreen_data()
{
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("content");
    const QSize usual(1040, 760);
    // openbox's frame: a title bar of 20 and a bottom edge of 5, borders of 1.
    const QMargins openbox(1, 20, 1, 5);
    // With its frame the window is 1042x785. x = (1920 - 1042) / 2 + 1 = 440, and y = 295 / 2,
    // rounded down to 147, + 20 = 167.
    QTest::newRow("large screen") << usual << QRect(0, 0, 1920, 1080) << openbox << QRect(440, 167, 1040, 760);
    // The frame takes 25 of the height, which leaves 768 - 25 = 743 for the content. The width is
    // untouched.
    QTest::newRow("1366x768: the frame's height is taken off")
        << usual << QRect(0, 0, 1366, 768) << openbox << QRect(163, 20, 1040, 743);
    // The height is 688 - 25 = 663, and y is the panel's 32 plus the title bar's 20.
    QTest::newRow("1280x720 under a panel") << usual << QRect(0, 32, 1280, 688) << openbox << QRect(120, 52, 1040, 663);
    // Both directions are cut: 911 - 2 = 909 and 512 - 25 = 487. The content starts right inside
    // the frame.
    QTest::newRow("scaled by 1.5: narrower than the window")
        << usual << QRect(0, 0, 911, 512) << openbox << QRect(1, 20, 909, 487);
    // With empty margins the full 760 fits, and the 8 left over give y = 4.
    QTest::newRow("no frame (Wayland, client without decorations)")
        << usual << QRect(0, 0, 1366, 768) << QMargins() << QRect(163, 4, 1040, 760);
    QTest::newRow("larger text on a large screen")
        << QSize(1274, 815) << QRect(0, 0, 1920, 1080) << openbox << QRect(323, 140, 1274, 815);
    QTest::newRow("larger text on a small screen")
        << QSize(1274, 815) << QRect(0, 0, 1366, 768) << openbox << QRect(46, 20, 1274, 743);
}

void TestMainWindow::placementKeepsTheFrameOnTheScreen()
{
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QRect, content);
    const QRect placed = MainWindow::placement(wanted, available, frame);
    QCOMPARE(placed, content);
    // placement() returns the content's rectangle, so the frame is added back before asking
    // whether all of it is on the screen.
    QVERIFY(available.contains(placed.marginsAdded(frame)));
}

// The larger of the usual and the wished size counts, for width and height separately: 1200x700
// gives 1200x760.
void TestMainWindow::opensAsLargeAsTheContentAsks_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QSize>("size");
    QTest::newRow("less than the usual size") << "large" << QSize(980, 720) << QSize(1040, 760);
    QTest::newRow("more, and the screen has room") << "large" << QSize(1300, 900) << QSize(1300, 900);
    QTest::newRow("wider only") << "large" << QSize(1200, 700) << QSize(1200, 760);
}

void TestMainWindow::opensAsLargeAsTheContentAsks()
{
    QFETCH(QString, screen);
    QFETCH(QSize, wanted);
    QFETCH(QSize, size);
    QScreen *target = screenNamed(screen);
    QVERIFY(target);
    pointAt(target);
    MainWindow window(new AskingContent(wanted));
    window.present();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), size);
    QVERIFY(target->availableGeometry().contains(window.frameGeometry()));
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
    // A standard key can be without a binding on this platform, and an empty sequence would press
    // nothing.
    if (keys.isEmpty())
        QSKIP("this platform binds no close key");
    auto *field = new QLineEdit;
    MainWindow window(field);
    window.present();
    // Waits for an active window, not just an exposed one, since keys go to the focused field.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    // Typing first proves that the field really has the keyboard before the close key is sent to
    // it.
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
    // Fires once exec() is running. A quit sent before that would have no loop to end.
    QTimer::singleShot(0, &window, [&window, keys] { QTest::keySequence(&window, keys); });
    // Ends the loop with 1 after ten seconds, so a quit key that does nothing fails the comparison
    // below and does not hang the test.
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
    // The name a screen reader gets is the window's title.
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Murmex Settings"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
