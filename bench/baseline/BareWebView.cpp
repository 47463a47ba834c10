// Web-page floor: a bare QWebEngineView in a 1040x760 window loading the address given as the only argument.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Deleted before the application object, or the engine warns about its profile on exit.
    auto view = std::make_unique<QWebEngineView>();
    view->setWindowTitle(QStringLiteral("Murmex Settings"));
    view->resize(1040, 760);
    if (args.size() > 1)
        view->load(QUrl(args.at(1)));
    view->show();
    view->raise();
    view->activateWindow();
    const int status = app.exec();
    view.reset();
    return status;
}
