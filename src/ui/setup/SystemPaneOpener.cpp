#include "SystemPaneOpener.h"

#include <QDesktopServices>
#include <QProcess>

#include <array>

namespace {

enum class Desktop { Gnome, Kde };

struct SettingsPage {
    QLatin1String anchor;
    QLatin1String gnomePanel;
    QLatin1String kdeModule;
};

// Linux has no privacy panes for these rights; each goes to the page that comes closest: the global hotkey
// to the keyboard shortcuts, text injection to accessibility, the microphone to the sound input.
constexpr std::array<SettingsPage, 3> settingsPages{{
    {QLatin1String("Privacy_ListenEvent"), QLatin1String("keyboard"), QLatin1String("kcm_keys")},
    {QLatin1String("Privacy_Accessibility"), QLatin1String("universal-access"), QLatin1String("kcm_access")},
    {QLatin1String("Privacy_Microphone"), QLatin1String("sound"), QLatin1String("kcm_pulseaudio")},
}};

std::optional<Desktop> desktopOf(const QString &desktops)
{
    const QStringList names = desktops.split(u':', Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (name.compare(u"GNOME", Qt::CaseInsensitive) == 0)
            return Desktop::Gnome;
        if (name.compare(u"KDE", Qt::CaseInsensitive) == 0)
            return Desktop::Kde;
    }
    return std::nullopt;
}

} // namespace

QUrl SystemPaneOpener::privacyPaneUrl(const QString &anchor)
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?") + anchor, QUrl::StrictMode);
}

std::optional<SettingsCommand> SystemPaneOpener::settingsCommand(const QString &anchor, const QString &desktops)
{
    const std::optional<Desktop> desktop = desktopOf(desktops);
    if (!desktop)
        return std::nullopt;
    for (const SettingsPage &page : settingsPages) {
        if (anchor != page.anchor)
            continue;
        if (*desktop == Desktop::Gnome)
            return SettingsCommand{QStringLiteral("gnome-control-center"), {page.gnomePanel}};
        return SettingsCommand{QStringLiteral("systemsettings"), {page.kdeModule}};
    }
    return std::nullopt;
}

void SystemPaneOpener::openPrivacyPane(const QString &anchor)
{
#if defined(Q_OS_MACOS)
    const QUrl url = privacyPaneUrl(anchor);
    if (url.isValid())
        QDesktopServices::openUrl(url);
#elif defined(Q_OS_LINUX)
    const std::optional<SettingsCommand> command = settingsCommand(anchor, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (!command)
        return;
    // Whatever the settings program prints is its own business, not this program's terminal.
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
#else
    Q_UNUSED(anchor);
#endif
}
