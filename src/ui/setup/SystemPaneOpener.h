#pragma once

#include "ui/setup/PaneOpener.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// A settings program of a Linux desktop, at one page.
struct SettingsCommand {
    QString program;
    QStringList arguments;
    friend bool operator==(const SettingsCommand &, const SettingsCommand &) = default;
};

// macOS: System Settings at the privacy pane. Linux: the sound settings for the microphone, started detached;
// Linux has no place that grants the other two rights. Elsewhere nothing.
class SystemPaneOpener final : public PaneOpener {
public:
    void openPrivacyPane(const QString &anchor) override;
    bool canOpenPrivacyPane(const QString &anchor) const override;

    // The System Settings address of a pane; invalid when anchor makes no address.
    static QUrl privacyPaneUrl(const QString &anchor);
    // desktops: the value of XDG_CURRENT_DESKTOP, a colon-separated list, most specific first. installed tells
    // whether a program is on PATH. The running desktop's own sound settings first, else pavucontrol at its
    // input devices.
    static std::optional<SettingsCommand> settingsCommand(const QString &anchor, const QString &desktops,
                                                          const std::function<bool(const QString &)> &installed);
};
