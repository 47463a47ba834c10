#include "LaunchOptions.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

std::optional<QString> LaunchOptions::optionValue(const QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

QString LaunchOptions::defaultConfigPath(const QString &homeDirectory)
{
    QString home = homeDirectory;
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return home + QStringLiteral("/.config/murmex/config.toml");
}

QString LaunchOptions::userHomeDirectory()
{
    // Like the platform the program comes from, the account decides and $HOME is only the fallback:
    // a HOME inherited from another account (sudo -E, a wrapper's scratch home) does not redirect
    // the program to a file the dictation tool of this account never reads.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && *found->pw_dir)
        return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

QStringList LaunchOptions::argumentVector(int argc, const char *const *argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

LaunchOptions LaunchOptions::fromArguments(const QStringList &arguments, const HomeDirectory &homeDirectory)
{
    LaunchOptions options;
    if (const auto url = optionValue(arguments, QStringLiteral("--url")); url && !url->isEmpty()) {
        const QUrl parsed(*url, QUrl::StrictMode);
        if (parsed.isValid()) {
            options.mode = Mode::WebPage;
            options.url = parsed;
            return options;
        }
    }
    if (const auto config = optionValue(arguments, QStringLiteral("--config")))
        options.configPath = *config;
    else
        options.configPath = defaultConfigPath(homeDirectory());
    options.setupError = optionValue(arguments, QStringLiteral("--setup-error"));
    return options;
}
