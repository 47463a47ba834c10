#pragma once

#include "app/LaunchOptions.h"

#include <QString>

#include <memory>
#include <optional>

class ConfigStore;
class MainWindow;
class QUrl;

// Launch handling: builds the one window of the chosen mode and keeps it, and in settings mode the
// one store, until the program ends. Destroy it before the application object: the web engine
// needs its view gone first.
class MurmexSettingsApp {
public:
    MurmexSettingsApp();
    ~MurmexSettingsApp();
    MurmexSettingsApp(const MurmexSettingsApp &) = delete;
    MurmexSettingsApp &operator=(const MurmexSettingsApp &) = delete;

    // What has to be settled before the application object exists: silence but for one line on a start
    // that fails, and the web engine's shared contexts in web-page mode only. Ends the process with that
    // line when web-page mode cannot start (as root with the engine's sandbox on).
    static void prepareProcess(LaunchOptions::Mode mode);
    // The Qt arguments: the program's name alone, so that no user argument acts as a Qt or engine option.
    static char *programName(int argc, char **argv);

    // webModulePath is the module's path without its suffix.
    void launch(const LaunchOptions &options, const QString &webModulePath);

    MainWindow *window() const { return m_window.get(); }
    ConfigStore *store() const { return m_store.get(); }

    static constexpr int webRequestTimeoutMs = 60'000;

private:
    void buildSettingsWindow(ConfigStore &store, std::optional<QString> setupError);
    void buildWebPageWindow(const QUrl &url, const QString &webModulePath);
    void present(std::unique_ptr<MainWindow> window);

    // Declared before the window, which holds it by reference, so that it outlives the window.
    std::unique_ptr<ConfigStore> m_store;
    std::unique_ptr<MainWindow> m_window;
};
