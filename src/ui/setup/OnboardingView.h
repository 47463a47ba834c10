#pragma once

#include <QString>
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

namespace kit {
class Card;
class WrappedLabel;
}

// The first-run setup panel: downloading the recommended model and the system's privacy settings.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    OnboardingView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent = nullptr);
    ~OnboardingView() override;

    QString modelStatus() const { return m_modelStatus; }
    bool isDownloading() const { return m_isDownloading; }

    // Where the permission buttons send their pane; not owned. nullptr restores the system's own opener.
    void setPaneOpener(PaneOpener *opener);
    // The dictation tool the download runs; by default the runner works it out at each start.
    void setToolPath(const QString &path);

public Q_SLOTS:
    // Downloads the model the draft names now, saved or not. Does nothing while a download runs.
    void downloadRecommendedModel();

private:
    kit::Card *setupCard(const QString &title, const QString &subtitle, const QString &systemImage,
                         const std::function<void(QVBoxLayout *)> &content);
    void openPrivacyPane(const QString &anchor);
    void requestMicrophone();
    void showModelSize();
    void setModelStatus(const QString &status);
    void setDownloading(bool downloading);

    ConfigStore &m_store;
    const std::optional<QString> m_setupError;
    QString m_modelStatus = QStringLiteral("Not downloaded yet");
    bool m_isDownloading = false;

    std::unique_ptr<PaneOpener> m_systemOpener;
    PaneOpener *m_opener;
    ModelDownloadRunner *m_runner;
    kit::WrappedLabel *m_modelSubtitle = nullptr;
    QPushButton *m_downloadButton = nullptr;
    kit::WrappedLabel *m_statusLabel = nullptr;
};
