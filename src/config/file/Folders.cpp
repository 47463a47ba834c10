// The folders of a path: which one is missing, and making the missing ones of the default path below the home.
#include "config/file/ConfigFile.h"
#include "config/file/FileSupport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace configfile;

QByteArray ConfigFile::missingFolder(const QByteArray &path)
{
    QByteArray folder = path.left(std::max<qsizetype>(path.lastIndexOf('/'), 0));
    QByteArray missing;
    while (!folder.isEmpty()) {
        struct stat info = {};
        if (::stat(folder.constData(), &info) == 0)
            return missing;
        if (errno != ENOENT)
            return {};
        missing = folder;
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf('/'), 0));
    }
    return missing;
}

// Each folder is opened from the one above it, starting at the home, so that what is checked is what the
// next step works in. A link is followed only when it is the user's own, as the user put it there; a
// folder made here is this user's alone, as the XDG rules ask of a configuration folder.
std::optional<QString> ConfigFile::makeFolders(const QByteArray &home, const QByteArray &folder)
{
    QByteArray base = home;
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    if (!folder.startsWith(QByteArray(base + '/')))
        return tr("The folder %1 is not inside the home folder, so it is not made.").arg(shown(folder));
    int current = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return tr("The folder %1 could not be made: %2").arg(shown(folder), errorText(errno));
    QByteArray reached = base;
    const QList<QByteArray> names = folder.mid(base.size() + 1).split('/');
    for (const QByteArray &name : names) {
        if (name.isEmpty() || name == ".")
            continue;
        reached += '/' + name;
        const auto refuse = [&](const QString &why) {
            ::close(current);
            return std::optional<QString>(why);
        };
        if (name == "..")
            return refuse(tr("The folder %1 could not be made: %2").arg(shown(folder), errorText(EINVAL)));
        bool made = false;
        int next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current, name.constData(), 0700) != 0 && errno != EEXIST)
                return refuse(tr("The folder %1 could not be made: %2").arg(shown(reached), errorText(errno)));
            made = true;
            next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat link = {};
            if (::fstatat(current, name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                if (link.st_uid != ::geteuid())
                    return refuse(
                        tr("The folder %1 is a link of another user, so it is not followed.").arg(shown(reached)));
                next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            } else {
                errno = ENOTDIR;
            }
        }
        if (next < 0)
            return refuse(tr("The folder %1 could not be made: %2").arg(shown(reached), errorText(errno)));
        struct stat info = {};
        if (made && (::fstat(next, &info) != 0 || info.st_uid != ::geteuid() || ::fchmod(next, 0700) != 0)) {
            ::close(next);
            return refuse(tr("The folder %1 could not be made: %2").arg(shown(reached), errorText(EPERM)));
        }
        ::close(current);
        current = next;
    }
    ::close(current);
    return std::nullopt;
}
