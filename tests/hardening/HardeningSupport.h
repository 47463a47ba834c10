#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

// Small facts about files and about this process that the hardening tests compare before and after.
namespace HardeningSupport {

// A realistic configuration: comments, blank lines, unmanaged keys and tables, the 18 keys in the writer's form.
inline const char *baseText()
{
    return "# murmex configuration\n"
           "\n"
           "[hotkeys]\n"
           "mode = 'push_to_talk'\n"
           "trigger = [ 'shift+super' ]\n"
           "cancel = [ 'esc' ]\n"
           "\n"
           "[model]\n"
           "size = 'distil-small.en'\n"
           "device = 'auto'\n"
           "compute_type = 'bfloat16'\n"
           "language = 'en'\n"
           "cache_dir = \"~/.cache/murmex\"   # not edited by the panel\n"
           "\n"
           "[output]\n"
           "auto_paste = true\n"
           "also_copy_to_clipboard = true\n"
           "method = 'inject'\n"
           "ending_action = 'none'\n"
           "\n"
           "[audio]\n"
           "vad_enabled = true\n"
           "vad_threshold = 0.50\n"
           "mute_other_apps = false\n"
           "device_index = 3\n"
           "\n"
           "[feedback]\n"
           "enabled = true\n"
           "volume = 0.30\n"
           "\n"
           "[tray]\n"
           "enabled = true\n"
           "\n"
           "[daemon]\n"
           "log_level = 'info'\n"
           "\n"
           "[plugins.spell]\n"
           "words = [\"murmex\", \"toml\"]\n";
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A scratch folder on a memory file system when there is one: thousands of synced saves stay cheap.
inline QString memoryTempTemplate(const QString &name)
{
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return base + u'/' + name + QStringLiteral("-XXXXXX");
}

inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

inline QStringList openFileDescriptors()
{
    QStringList described;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        described << fd + u" -> " + QFile::symLinkTarget(fds.filePath(fd));
    return described;
}

inline qsizetype threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Processes whose parent is this one, zombies included.
inline QStringList childProcesses()
{
    QStringList children;
    const QByteArray self = QByteArray::number(qint64(getpid()));
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toLongLong() <= 0)
            continue;
        const QByteArray stat = fileBytes(proc.filePath(pid + QStringLiteral("/stat")));
        // Fields after the command name, which is in parentheses and may hold blanks: state, ppid, ...
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1] == self)
            children << pid + u' ' + QString::fromLatin1(rest[0]);
    }
    return children;
}

// Address and thread sanitizers keep freed memory and histories of their own, so resident memory says
// nothing about leaks under them.
constexpr bool underMemoryKeepingSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace HardeningSupport
