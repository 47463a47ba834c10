#include "app/MurmexSettingsApp.h"

#include "config/ConfigStore.h"
#include "ui/kit/FocusRingStyle.h"
#include "app/MainWindow.h"
#include "ui/settings/SettingsView.h"
#include "web/WebPageFactory.h"

#include <QApplication>
#include <QLibrary>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

char fallbackProgramName[] = "murmex-settings";

} // namespace

MurmexSettingsApp::MurmexSettingsApp() = default;
MurmexSettingsApp::~MurmexSettingsApp() = default;

void MurmexSettingsApp::prepareProcess(LaunchOptions::Mode mode)
{
    qInstallMessageHandler(dropMessage);
    if (mode != LaunchOptions::Mode::WebPage)
        return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine's own log goes straight to stderr, past the message handler. Put first, so that
    // switches a user set on purpose still win.
    QByteArray flags = QByteArrayLiteral("--disable-logging --log-level=3");
    const QByteArray userFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!userFlags.isEmpty())
        flags += ' ' + userFlags;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

char *MurmexSettingsApp::programName(int argc, char **argv)
{
    return argc > 0 && argv[0] && *argv[0] ? argv[0] : fallbackProgramName;
}

void MurmexSettingsApp::launch(const LaunchOptions &options, const QString &webModulePath)
{
    // Fixed names, so that the desktop entry matches the window however the program was started.
    QCoreApplication::setApplicationName(QStringLiteral("murmex-settings"));
    QGuiApplication::setDesktopFileName(QStringLiteral("murmex-settings"));
    // The desktop's own style (or QT_STYLE_OVERRIDE's), with focus rings that can be seen. Made once, before any
    // widget asks for a style, so that no second style is built.
    static const bool styled = (QApplication::setStyle(new kit::FocusRingStyle), true);
    Q_UNUSED(styled);
    if (options.mode == LaunchOptions::Mode::WebPage) {
        buildWebPageWindow(options.url, webModulePath);
        return;
    }
    m_store = std::make_unique<ConfigStore>(options.configPath);
    buildSettingsWindow(*m_store, options.setupError);
}

void MurmexSettingsApp::buildSettingsWindow(ConfigStore &store, std::optional<QString> setupError)
{
    present(std::make_unique<MainWindow>(new SettingsView(store, std::move(setupError), nullptr, kit::hostPlatform(),
                                                          SettingsView::Build::BelowTheFoldAfterFirstDrawing)));
}

void MurmexSettingsApp::buildWebPageWindow(const QUrl &url, const QString &webModulePath)
{
    // Never unloaded: the view's code has to stay mapped as long as the view exists.
    QLibrary module(webModulePath);
    const auto create = reinterpret_cast<WebPageFactory>(module.resolve(webPageFactorySymbol));
    QWidget *view = create ? create(url, webRequestTimeoutMs) : nullptr;
    // Without the module the window stays empty: the address was meant for a web page, not for the settings.
    present(std::make_unique<MainWindow>(view ? view : new QWidget));
}

void MurmexSettingsApp::present(std::unique_ptr<MainWindow> window)
{
    m_window = std::move(window);
    m_window->present();
}
