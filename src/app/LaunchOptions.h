#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// What the command line asks of one run: the mode and the values that mode needs.
// Decided once, from the whole argument vector, before the application object exists.
struct LaunchOptions {
    enum class Mode { Settings, WebPage };

    using HomeDirectory = std::function<QByteArray()>;

    Mode mode = Mode::Settings;
    // Web-page mode only.
    QUrl url;
    // Settings mode only. The path is the bytes given, which need not be valid UTF-8.
    QByteArray configPath;
    // The home, when configPath is the default one: a save may make its missing folders below it.
    QByteArray configHome;
    std::optional<QString> setupError;

    // The home directory is asked for only when the default configuration path is needed.
    static LaunchOptions fromArguments(const QByteArrayList &arguments,
                                       const HomeDirectory &homeDirectory = userHomeDirectory);
    // The same rules for arguments given as text, each encoded as the file system encodes names.
    static LaunchOptions fromArguments(const QStringList &arguments,
                                       const HomeDirectory &homeDirectory = userHomeDirectory);

    // The value after the first occurrence of name; none when that occurrence is the last argument.
    static std::optional<QByteArray> optionValue(const QByteArrayList &arguments, const QByteArray &name);
    static QByteArray defaultConfigPath(const QByteArray &homeDirectory);
    // $HOME when it is set and not empty, as Qt and GLib take the home on Linux; the account's entry in
    // the password database otherwise.
    static QByteArray userHomeDirectory();
    // The arguments as the bytes the process was given.
    static QByteArrayList argumentVector(int argc, const char *const *argv);
};
