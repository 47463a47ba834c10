/*
 * Turns the raw command line into the mode and values of one run. The text overload encodes its
 * arguments and hands them to the byte overload, which looks up each option independently, so
 * their order does not matter. A usable web address settles the run at once; otherwise the
 * settings values are gathered, with the home directory feeding the default path.
 */
#include "app/LaunchOptions.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>
#include <vector>

std::optional<QByteArray> LaunchOptions::optionValue(const QByteArrayList &arguments, const QByteArray &name)
{
    // Whole arguments are compared, so "--url=x" does not match "--url".
    const qsizetype index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

QByteArray LaunchOptions::defaultConfigPath(const QByteArray &homeDirectory)
{
    QByteArray home = homeDirectory;
    // A home of "/" becomes empty here, so the result is "/.config/murmex/config.toml" without a
    // doubled slash.
    while (home.endsWith('/'))
        home.chop(1);
    return home + "/.config/murmex/config.toml";
}

QByteArray LaunchOptions::userHomeDirectory()
{
    // The dictation tool takes its home as every Linux program does, so a HOME of a test, a container
    // or sudo -E points both at the same file.
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // ERANGE means the entry did not fit. From 16384 bytes the buffer doubles up to 1048576, where
    // a last attempt is made.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // The entry's strings lie in buffer, so the directory is copied out before that is freed.
    if (found && found->pw_dir && *found->pw_dir)
        return QByteArray(found->pw_dir);
    return QByteArray("/");
}

QByteArrayList LaunchOptions::argumentVector(int argc, const char *const *argv)
{
    QByteArrayList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

LaunchOptions LaunchOptions::fromArguments(const QStringList &arguments, const HomeDirectory &homeDirectory)
{
    QByteArrayList encoded;
    encoded.reserve(arguments.size());
    for (const QString &argument : arguments)
        encoded.append(QFile::encodeName(argument));
    return fromArguments(encoded, homeDirectory);
}

LaunchOptions LaunchOptions::fromArguments(const QByteArrayList &arguments, const HomeDirectory &homeDirectory)
{
    LaunchOptions options;
    // An empty or invalid address falls through to settings mode.
    if (const auto url = optionValue(arguments, "--url"); url && !url->isEmpty()) {
        const QUrl parsed(QString::fromLocal8Bit(*url), QUrl::StrictMode);
        if (parsed.isValid()) {
            options.mode = Mode::WebPage;
            options.url = parsed;
            return options;
        }
    }
    // An empty value still counts as given, and configHome then stays empty.
    if (const auto config = optionValue(arguments, "--config"))
        options.configPath = *config;
    else {
        options.configHome = homeDirectory();
        options.configPath = defaultConfigPath(options.configHome);
    }
    if (const auto setupError = optionValue(arguments, "--setup-error"))
        options.setupError = QString::fromLocal8Bit(*setupError);
    return options;
}
