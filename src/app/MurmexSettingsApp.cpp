#include "app/MurmexSettingsApp.h"

#include "app/MainWindow.h"
#include "config/ConfigStore.h"
#include "ui/kit/FocusRingStyle.h"
#include "ui/kit/SymbolLabel.h"
#include "ui/settings/SettingsView.h"
#include "web/WebPageFactory.h"

#include <QApplication>
#include <QLibrary>
#include <QRegularExpression>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <langinfo.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <thread>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace {

// The platform plugin's own account of a failed start, kept for the one line said when it gives up.
QString failedDisplay;
QString failedPlugin;
bool pluginFound = false;

void sayAndExit(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

// Silent in normal use; a failure that ends the program is said in one line, and the exit status is 1
// (not the abort's 134).
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QLatin1StringView category(context.category ? context.category : "");
    // Qt 6.4's Wayland plugin says it without a category. Qt tries the Wayland display first when both are set,
    // then X11; the first display that failed is the one named.
    const bool platformMessage = category.startsWith(QLatin1StringView("qt.qpa.")) || category.isEmpty()
        || category == QLatin1StringView("default");
    if (platformMessage && failedDisplay.isNull()) {
        if (message.contains(QLatin1StringView("connect to display")) && !qEnvironmentVariableIsEmpty("DISPLAY"))
            failedDisplay = qEnvironmentVariable("DISPLAY");
        if (message.contains(QLatin1StringView("wl_display")) && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            failedDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    }
    if (category == QLatin1StringView("qt.qpa.plugin")) {
        static const QRegularExpression pluginName(QStringLiteral("platform plugin \"([^\"]*)\""));
        const QRegularExpressionMatch name = pluginName.match(message);
        if (name.hasMatch()) {
            failedPlugin = name.captured(1);
            pluginFound = message.contains(QLatin1StringView("even though it was found"));
        }
    }
    if (type != QtFatalMsg)
        return;
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // A plugin that is there but cannot start, on a machine without a display: the display is missing.
    if (!failedDisplay.isNull() || (noDisplay && pluginFound))
        sayAndExit(noDisplay ? QStringLiteral("cannot open a display: set DISPLAY or WAYLAND_DISPLAY")
                             : QStringLiteral("cannot open the display \"%1\"").arg(failedDisplay));
    if (!failedPlugin.isNull())
        sayAndExit(QStringLiteral("cannot load the Qt platform plugin \"%1\": check QT_QPA_PLATFORM").arg(failedPlugin));
    sayAndExit(message.section(u'\n', 0, 0));
}

// The engine ends the process without a word as root unless its sandbox is off.
bool sandboxOff()
{
    return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")
        || qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(u' ').contains(QStringLiteral("--no-sandbox"));
}

// Qt 6.8 moves a process whose character type is not UTF-8 to one that is, and says so in four lines: in this
// process through the message handler, which keeps quiet, but in each of the web engine's helper processes
// straight to stderr. The helpers inherit the environment, so it is given the character type Qt moves to (the
// same locale in UTF-8, else C.UTF-8). A locale set with LC_ALL is the user's word for every category and stays.
void giveHelpersUtf8CharacterType()
{
    if (!qEnvironmentVariableIsEmpty("LC_ALL"))
        return;
    const QByteArray before = std::setlocale(LC_CTYPE, nullptr);
    const char *chosen = std::setlocale(LC_CTYPE, "");
    if (chosen && std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        // The language and country alone: "de_DE.ISO-8859-15@euro" becomes "de_DE.UTF-8".
        QByteArray name(chosen);
        for (const char end : {'.', '@'}) {
            if (const qsizetype at = name.indexOf(end); at >= 0)
                name.truncate(at);
        }
        const char *utf8 = std::setlocale(LC_CTYPE, QByteArray(name + ".UTF-8").constData());
        if (!utf8)
            utf8 = std::setlocale(LC_CTYPE, "C.UTF-8");
        if (utf8)
            qputenv("LC_CTYPE", QByteArray(utf8));
    }
    std::setlocale(LC_CTYPE, before.constData());
}

char fallbackProgramName[] = "murmex-settings";

} // namespace

MurmexSettingsApp::MurmexSettingsApp() = default;
MurmexSettingsApp::~MurmexSettingsApp() = default;

namespace {

// libwayland writes its own complaints to stderr (an unusable XDG_RUNTIME_DIR, say) before Qt gives up; the one
// line said then covers them. Loaded only where the Wayland plugin would load it anyway.
void silenceWaylandLog()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    using LogHandler = void (*)(const char *, va_list);
    void *library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    const auto setHandler = library
        ? reinterpret_cast<void (*)(LogHandler)>(::dlsym(library, "wl_log_set_handler_client"))
        : nullptr;
    if (setHandler)
        setHandler([](const char *, va_list) {});
}

// Fontconfig reads its configuration files and font caches the first time a font is asked for, which takes about
// as long as the connection to the display takes to set up. On a thread of its own it does so meanwhile, and the
// first font finds it done (its start is safe from any thread). Fontconfig comes in with QtGui; where it is not
// there, nothing starts.
std::thread *fontconfigStart = nullptr;

void startFontconfig()
{
    using Init = int (*)();
    if (const auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "FcInit")))
        fontconfigStart = new std::thread(init);
}

// Waits for the start, if it still runs; never started twice.
void awaitFontconfig()
{
    if (!fontconfigStart)
        return;
    fontconfigStart->join();
    delete std::exchange(fontconfigStart, nullptr);
}

} // namespace

void MurmexSettingsApp::prepareProcess(LaunchOptions::Mode mode)
{
    qInstallMessageHandler(handleMessage);
    silenceWaylandLog();
    if (mode != LaunchOptions::Mode::WebPage) {
        if (!fontconfigStart)
            startFontconfig();
        return;
    }
    if (::geteuid() == 0 && !sandboxOff())
        sayAndExit(QStringLiteral("the web engine does not run as root with its sandbox on: run as an ordinary user "
                                  "or set QTWEBENGINE_DISABLE_SANDBOX=1"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    giveHelpersUtf8CharacterType();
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
    m_store = std::make_unique<ConfigStore>(options.configPath, options.configHome);
    awaitFontconfig();
    buildSettingsWindow(*m_store, options.setupError);
}

void MurmexSettingsApp::buildSettingsWindow(ConfigStore &store, std::optional<QString> setupError)
{
    auto *view = new SettingsView(store, std::move(setupError), nullptr, kit::hostPlatform(),
                                  SettingsView::Build::BelowTheFoldAfterFirstDrawing);
#if defined(__GLIBC__)
    // What the start allocated and freed again (layouts, fontconfig's and the reader's work) goes back to the
    // system once the window is whole, rather than stay with a window that may be open for hours.
    const auto giveBack = [] { ::malloc_trim(0); };
    QObject::connect(view, &SettingsView::completed, view, giveBack, Qt::QueuedConnection);
#endif
    present(std::make_unique<MainWindow>(view));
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
    // The window manager frames and maps the window in its own time; the symbols of the first drawing (the icon
    // theme's first lookup is most of its cost) are drawn meanwhile, once the requests to show it are on their way.
    // The offscreen platform answers for X11 too, without a connection.
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
        xcb_flush(x11->connection());
    kit::SymbolIcon::prepareShown(m_window.get());
}
