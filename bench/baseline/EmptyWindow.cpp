// Start-up floor: what any Qt Widgets program pays for one empty 1040x760 window.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Murmex Settings"));
    window.resize(1040, 760);
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
