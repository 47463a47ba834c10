#pragma once

#include <QWidget>

#include <optional>

class ConfigStore;

// The first-run setup panel.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    OnboardingView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent = nullptr);

private:
    ConfigStore &m_store;
    std::optional<QString> m_setupError;
};
