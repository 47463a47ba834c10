#include "app/MainWindow.h"

#include "app/FrameExtents.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A plain top-level widget reads as a filler to screen readers; the program's window is a frame.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("MainWindow") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

MainWindow::MainWindow(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_contentMinimum(content->minimumSize())
{
    static const bool factoryInstalled = (QAccessible::installFactory(windowAccessible), true);
    Q_UNUSED(factoryInstalled);

    setWindowTitle(QStringLiteral("Murmex Settings"));
    // What a task bar or a minimized window shows (_NET_WM_ICON_NAME on X11).
    setWindowIconText(windowTitle());
    // The layout passes the content's own minimum size on to the window.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    // Content that wants the first focus itself (the settings view, which no Tab reaches) keeps it in the window.
    if (content->focusPolicy() != Qt::NoFocus)
        content->setFocus();
    resize(contentSize);

    // Window-wide, so they also work while the web view has the keyboard. Ctrl+W and Ctrl+Q join the desktop's
    // own keys, which its theme may set to others or to none (qt6ct without a keyboard scheme).
    const auto add = [this](QKeySequence::StandardKey standard, const QKeySequence &ours, const QString &name) {
        QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
        if (!keys.contains(ours))
            keys.append(ours);
        auto *shortcut = new QShortcut(this);
        shortcut->setObjectName(name);
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WindowShortcut);
        return shortcut;
    };
    connect(add(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W), QStringLiteral("closeShortcut")),
            &QShortcut::activated, this, &QWidget::close);
    // The one window's close is the program's end; quitting through it lets the content hold it while a save runs.
    connect(add(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q), QStringLiteral("quitShortcut")),
            &QShortcut::activated, this, &QWidget::close);
}

void MainWindow::present()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        setScreen(screen);
        create();
        // On X11 the frame is known before the map only when asked of the window manager: until the map, Qt
        // reads the distance to the screen's edges as the frame. Elsewhere the platform tells what it knows.
        std::optional<QMargins> frame;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            frame = FrameExtents::beforeMap(windowHandle(), std::chrono::milliseconds(500));
        else
            frame = platformFrame();
        m_available = screen->availableGeometry();
        placeOn(m_available, frame.value_or(QMargins()));
    }
    // The first expose places the window again if its frame turned out other than assumed, and the icon
    // theme's lookup, which costs more than the first drawing and shows nothing in it, follows that drawing.
    create();
    windowHandle()->installEventFilter(this);
    // A window manager that tells nothing of its frame before the map (kwin) tells it once it has framed the
    // window, maybe only after the first expose.
    if (m_placedFrame)
        m_frameWatch = FrameExtents::watch(windowHandle(), [this] {
            // Before the map the window manager has not placed the window yet; the first expose looks then.
            if (!windowHandle()->isExposed())
                return;
            if (const std::optional<QMargins> frame = FrameExtents::current(windowHandle()))
                correctPlacement(*frame);
        });
    show();
    raise();
    activateWindow();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // Once on screen the frame is known, except on X11 where the window manager may not have said it yet.
        if (m_placedFrame) {
            if (!m_frameWatch)
                correctPlacement(platformFrame());
            else if (const std::optional<QMargins> frame = FrameExtents::current(windowHandle()))
                correctPlacement(*frame);
        }
        // Queued: the window draws itself while it handles this event.
        QMetaObject::invokeMethod(this, &MainWindow::setIcon, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::setIcon()
{
    setWindowIcon(
        QIcon::fromTheme(QStringLiteral("murmex-settings"), QIcon(QStringLiteral(":/icons/murmex-settings.svg"))));
}

void MainWindow::correctPlacement(const QMargins &frame)
{
    // Once only: after that the window is the user's to move.
    if (m_corrected)
        return;
    // The watch stays: this may run inside its own call.
    m_corrected = true;
    // A pixel either way is the rounding of a scaled frame.
    const QMargins change = frame - m_placedFrame.value_or(QMargins());
    const bool otherFrame = std::max({std::abs(change.left()), std::abs(change.top()), std::abs(change.right()),
                                      std::abs(change.bottom())})
        > 1;
    // Some window managers place a window where they like (kwin, fluxbox), partly off the screen or under a panel.
    const bool outside = !usableArea(m_available).contains(geometry().marginsAdded(frame));
    if (otherFrame || outside)
        placeOn(m_available, frame);
}

QMargins MainWindow::platformFrame() const
{
    const QMargins frame = windowHandle()->frameMargins();
    if (!frame.isNull() || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return frame;
    // A title bar and border the compositor draws (sway's, asked for through xdg-decoration) are never told to the
    // window, nor where it goes. sway centres a floating window's own surface, not its frame, so a title bar of a
    // line of text with its padding needs that room below the window as much as above it.
    const int line = fontMetrics().height();
    const int border = std::max(2, line / 4);
    return {border, 2 * line, border, 2 * line};
}

QRect MainWindow::usableArea(const QRect &screenArea) const
{
    // At a scale such as 1.5, the screen's size in the window's pixels is rounded, and its last pixel may lie
    // partly beyond the screen's edge.
    const qreal ratio = devicePixelRatioF();
    return ratio == std::floor(ratio) ? screenArea : screenArea.adjusted(0, 0, -1, -1);
}

void MainWindow::placeOn(const QRect &screenArea, const QMargins &frame)
{
    const QRect available = usableArea(screenArea);
    // A screen smaller than the content asks for still shows the whole window and lets it be resized;
    // the content then scrolls.
    const QSize room = available.marginsRemoved(frame).size();
    m_content->setMinimumSize(m_contentMinimum.boundedTo(room));
    setGeometry(placement(contentSize.expandedTo(m_content->sizeHint()), available, frame));
    m_placedFrame = frame;
}

QRect MainWindow::placement(QSize wanted, const QRect &available, const QMargins &frame)
{
    const QSize size = wanted.boundedTo(available.marginsRemoved(frame).size());
    const QPoint corner = centredPosition(size.grownBy(frame), available);
    return {corner + QPoint(frame.left(), frame.top()), size};
}

QPoint MainWindow::centredPosition(QSize size, const QRect &available)
{
    QRect frame(QPoint(), size);
    frame.moveCenter(available.center());
    return {std::max(frame.left(), available.left()), std::max(frame.top(), available.top())};
}
