/*
 * Turns a pane's anchor into something the running platform can open: a System Settings address on
 * macOS, a settings program with its arguments on Linux. Asking whether a pane can be opened and
 * opening it go through the same lookup, so the two agree as long as the system does not change in
 * between. On other platforms the answer is no and opening does nothing.
 */
#include "ui/setup/SystemPaneOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {

enum class Desktop { Gnome, Kde };

// Whole names are compared, ignoring case, and the first known one wins: "ubuntu:GNOME" skips
// "ubuntu" and gives Gnome. An empty or unknown list gives nullopt.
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

bool onPath(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Reads the environment and searches PATH at each call, so a program installed while this one runs
// is found.
std::optional<SettingsCommand> systemSettingsCommand(const QString &anchor)
{
    return SystemPaneOpener::settingsCommand(anchor, qEnvironmentVariable("XDG_CURRENT_DESKTOP"), onPath);
}

} // namespace

// Strict mode makes the address invalid when the anchor holds characters a URL does not allow,
// instead of repairing them.
QUrl SystemPaneOpener::privacyPaneUrl(const QString &anchor)
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?") + anchor, QUrl::StrictMode);
}

std::optional<SettingsCommand> SystemPaneOpener::settingsCommand(const QString &anchor, const QString &desktops,
                                                                 const std::function<bool(const QString &)> &installed)
{
    if (anchor != u"Privacy_Microphone")
        return std::nullopt;
    // A known desktop whose own program is not installed still falls through: on "KDE" without
    // systemsettings, pavucontrol is tried next.
    if (const std::optional<Desktop> desktop = desktopOf(desktops)) {
        SettingsCommand own = *desktop == Desktop::Gnome
            ? SettingsCommand{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}}
            : SettingsCommand{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
        if (installed(own.program))
            return own;
    }
    // Its fourth tab is the input devices; it would open on the output devices.
    if (installed(QStringLiteral("pavucontrol")))
        return SettingsCommand{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}};
    return std::nullopt;
}

bool SystemPaneOpener::canOpenPrivacyPane(const QString &anchor) const
{
#if defined(Q_OS_MACOS)
    return privacyPaneUrl(anchor).isValid();
#elif defined(Q_OS_LINUX)
    return systemSettingsCommand(anchor).has_value();
#else
    Q_UNUSED(anchor);
    return false;
#endif
}

void SystemPaneOpener::openPrivacyPane(const QString &anchor)
{
#if defined(Q_OS_MACOS)
    const QUrl url = privacyPaneUrl(anchor);
    if (url.isValid())
        QDesktopServices::openUrl(url);
#elif defined(Q_OS_LINUX)
    const std::optional<SettingsCommand> command = systemSettingsCommand(anchor);
    if (!command)
        return;
    // Whatever the settings program prints is its own business, not this program's terminal.
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The settings program runs on independently, so the local QProcess may be destroyed on
    // return. The result is dropped, as the interface reports nothing.
    process.startDetached();
#else
    Q_UNUSED(anchor);
#endif
}
