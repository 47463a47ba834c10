/*
 * Parses the options before the application object exists, since their mode decides set-up that
 * must come first.
 */
#include "app/LaunchOptions.h"
#include "app/MurmexSettingsApp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    const LaunchOptions options = LaunchOptions::fromArguments(LaunchOptions::argumentVector(argc, argv));
    MurmexSettingsApp::prepareProcess(options.mode);

    // QApplication keeps references to these, so they must outlive it.
    int qtArgc = 1;
    char *qtArgv[] = {MurmexSettingsApp::programName(argc, argv), nullptr};
    QApplication application(qtArgc, qtArgv);
    // Declared after the application, so it is destroyed first.
    MurmexSettingsApp delegate;
    delegate.launch(
        options, QCoreApplication::applicationDirPath() + QStringLiteral("/" MURMEX_WEB_MODULE_RELPATH "/murmex-web"));
    return application.exec();
}
