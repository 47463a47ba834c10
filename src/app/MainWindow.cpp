#include "app/MainWindow.h"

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
    connect(add(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q), QStringLiteral("quitShortcut")),
            &QShortcut::activated, qApp, &QCoreApplication::quit);
}

void MainWindow::present()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        setScreen(screen);
        // The native window first, so that the frame around it is known where the platform tells it early.
        create();
        fitTo(screen->availableGeometry());
        const QMargins frame = windowHandle()->frameMargins();
        move(centredPosition(size().grownBy(frame), screen->availableGeometry()));
    }
    // The icon theme's lookup costs more than the first drawing, which shows no icon: it follows that drawing.
    create();
    windowHandle()->installEventFilter(this);
    show();
    raise();
    activateWindow();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Queued: the window draws itself while it handles this event.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &MainWindow::setIcon, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::setIcon()
{
    setWindowIcon(QIcon::fromTheme(QStringLiteral("murmex-settings"), QIcon(QStringLiteral(":/icons/murmex-settings.svg"))));
}

void MainWindow::fitTo(const QRect &available)
{
    // A screen smaller than the content asks for still shows the whole window and lets it be resized;
    // the content then scrolls. The frame counts where the window system has told it already.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize room = available.marginsRemoved(frame).size();
    m_content->setMinimumSize(m_contentMinimum.boundedTo(room));
    resize(contentSize.boundedTo(room));
}

QPoint MainWindow::centredPosition(QSize size, const QRect &available)
{
    QRect frame(QPoint(), size);
    frame.moveCenter(available.center());
    return {std::max(frame.left(), available.left()), std::max(frame.top(), available.top())};
}
