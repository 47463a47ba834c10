#pragma once

#include <QWidget>

#include <optional>

class ConfigStore;

// The whole content of the settings window.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent = nullptr);

private:
    ConfigStore &m_store;
};
