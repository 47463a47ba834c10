#pragma once

#include "readiness/ReadinessCheck.h"
#include "ui/kit/Platform.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ConfigStore;
class ModelDownloadRunner;
class PaneOpener;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ReadinessChecker;
class ReadinessRow;

namespace kit {
class Announcer;
class Card;
class ReflowLayout;
class WrappedLabel;
} // namespace kit

// The first-run setup panel: downloading the recommended model, and what the dictation tool needs from the
// system: on macOS the privacy panes, on Linux a check of each need with its fix.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    OnboardingView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent = nullptr,
                   kit::Platform platform = kit::hostPlatform());
    ~OnboardingView() override;

    QString modelStatus() const { return m_modelStatus; }
    bool isDownloading() const { return m_isDownloading; }

    // The narrowest width at which the two setup cards stand side by side; below it they stand one above the other.
    int sideBySideWidth() const;

    // Where the permission buttons send their pane; not owned. nullptr restores the system's own opener.
    void setPaneOpener(PaneOpener *opener);
    // The dictation tool the download runs; by default the runner works it out at each start.
    void setToolPath(const QString &path);
    // Where the Linux checks look; takes effect with the next check.
    void setReadinessSources(ReadinessSources sources);

public Q_SLOTS:
    // Downloads the model the draft names now, saved or not. Does nothing while a download runs.
    void downloadRecommendedModel();
    // Linux: checks every need, off the GUI thread; each row reads "Checking…" until it has its answer. Runs by
    // itself once the panel is first drawn.
    void checkReadiness();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    kit::Card *setupCard(const QString &title, const QString &subtitle, const QString &systemImage,
                         const std::function<void(QVBoxLayout *)> &content);
    void macPermissions(QVBoxLayout *content);
    void linuxReadiness(QVBoxLayout *content);
    void showHotkey(ReadinessCheck::Hotkey state);
    void showTyping(ReadinessCheck::Typing state);
    void showMicrophone(const std::optional<QString> &description, bool soundServer = true);
    void answered(ReadinessRow *row);
    void openPrivacyPane(const QString &anchor);
    void requestMicrophone();
    void showModelSize();
    void setModelStatus(const QString &status);
    void setDownloading(bool downloading);

    ConfigStore &m_store;
    const std::optional<QString> m_setupError;
    const kit::Platform m_platform;
    QString m_modelStatus = QStringLiteral("Not downloaded yet");
    bool m_isDownloading = false;

    std::unique_ptr<PaneOpener> m_systemOpener;
    PaneOpener *m_opener;
    ModelDownloadRunner *m_runner;
    kit::Card *m_panel = nullptr;
    kit::ReflowLayout *m_cards = nullptr;
    kit::WrappedLabel *m_modelSubtitle = nullptr;
    QPushButton *m_downloadButton = nullptr;
    kit::WrappedLabel *m_statusLabel = nullptr;

    ReadinessChecker *m_checker = nullptr;
    bool m_checkedOnce = false;
    ReadinessRow *m_hotkeyRow = nullptr;
    ReadinessRow *m_typingRow = nullptr;
    ReadinessRow *m_microphoneRow = nullptr;
    QPushButton *m_soundSettingsButton = nullptr;
    kit::Announcer *m_readinessNews = nullptr;
    // Each row's last answer, and what this check has changed so far.
    QHash<ReadinessRow *, QString> m_answers;
    QStringList m_changes;
    int m_awaitedAnswers = 0;
};
