#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// What the command line asks of one run: the mode and the values that mode needs.
// Decided once, from the whole argument vector, before the application object exists.
struct LaunchOptions {
    enum class Mode { Settings, WebPage };

    using HomeDirectory = std::function<QString()>;

    Mode mode = Mode::Settings;
    // Web-page mode only.
    QUrl url;
    // Settings mode only.
    QString configPath;
    std::optional<QString> setupError;

    // The home directory is asked for only when the default configuration path is needed.
    static LaunchOptions fromArguments(const QStringList &arguments,
                                       const HomeDirectory &homeDirectory = userHomeDirectory);

    // The value after the first occurrence of name; none when that occurrence is the last argument.
    static std::optional<QString> optionValue(const QStringList &arguments, const QString &name);
    static QString defaultConfigPath(const QString &homeDirectory);
    // The account's home directory from the password database, the environment's only when that has none.
    static QString userHomeDirectory();
    static QStringList argumentVector(int argc, const char *const *argv);
};
