#pragma once

#include "PaneOpener.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The settings program of a Linux desktop, at one page.
struct SettingsCommand {
    QString program;
    QStringList arguments;
    friend bool operator==(const SettingsCommand &, const SettingsCommand &) = default;
};

// macOS: System Settings at the privacy pane. Linux: the running desktop's settings program at its
// closest page, started detached. Elsewhere nothing.
class SystemPaneOpener final : public PaneOpener {
public:
    void openPrivacyPane(const QString &anchor) override;

    // The System Settings address of a pane; invalid when anchor makes no address.
    static QUrl privacyPaneUrl(const QString &anchor);
    // desktops: the value of XDG_CURRENT_DESKTOP, a colon-separated list, most specific first.
    static std::optional<SettingsCommand> settingsCommand(const QString &anchor, const QString &desktops);
};
