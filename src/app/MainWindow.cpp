#include "MainWindow.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Murmex Settings"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("murmex-settings"), QIcon(QStringLiteral(":/icons/murmex-settings.svg"))));
    // The layout passes the content's own minimum size on to the window.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    resize(contentSize);

    // Window-wide, so they also work while the web view has the keyboard.
    auto *closeShortcut = new QShortcut(QKeySequence::Close, this, this, &QWidget::close, Qt::WindowShortcut);
    closeShortcut->setObjectName(QStringLiteral("closeShortcut"));
    auto *quitShortcut = new QShortcut(QKeySequence::Quit, this, qApp, &QCoreApplication::quit, Qt::WindowShortcut);
    quitShortcut->setObjectName(QStringLiteral("quitShortcut"));
}

void MainWindow::present()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(centredPosition(size(), screen->availableGeometry()));
    show();
    raise();
    activateWindow();
}

QPoint MainWindow::centredPosition(QSize size, const QRect &available)
{
    QRect frame(QPoint(), size);
    frame.moveCenter(available.center());
    return {std::max(frame.left(), available.left()), std::max(frame.top(), available.top())};
}
