// Who may write a file, and the extended attributes (ACLs, labels, tags) a new file takes over.
#include "config/file/FileSupport.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace configfile {

bool mayWrite(uid_t user, const struct stat &file)
{
    if (user == 0)
        return true;
    if (user == file.st_uid)
        return file.st_mode & S_IWUSR;
    bool inGroup = false;
    char buffer[16384];
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found) {
        gid_t groups[256];
        int count = 256;
        if (::getgrouplist(found->pw_name, found->pw_gid, groups, &count) >= 0)
            inGroup = std::find(groups, groups + count, file.st_gid) != groups + count;
    }
    return inGroup ? (file.st_mode & S_IWGRP) : (file.st_mode & S_IWOTH);
}

namespace {

// Extended attributes carry what else is set on a file: POSIX ACLs, labels, a user's own tags.
// Names come as one buffer of NUL-terminated strings.
std::optional<QByteArray> attributeNames(int fd)
{
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
        QByteArray names(size, Qt::Uninitialized);
        const ssize_t got = ::flistxattr(fd, names.data(), size_t(names.size()));
        if (got >= 0) {
            names.truncate(got);
            return names;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

std::optional<QByteArray> attributeValue(int fd, const char *name)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            value.truncate(got);
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

QList<QByteArray> splitNames(const QByteArray &names)
{
    QList<QByteArray> list = names.split('\0');
    list.removeAll(QByteArray());
    return list;
}

} // namespace

// A default ACL of the folder may have given the new file an ACL the old one did not have.
bool copyAttributes(int from, int to)
{
    const std::optional<QByteArray> wanted = attributeNames(from);
    const std::optional<QByteArray> present = attributeNames(to);
    if (!wanted || !present)
        return false;
    const QList<QByteArray> wantedNames = splitNames(*wanted);
    for (const QByteArray &name : splitNames(*present)) {
        if (!wantedNames.contains(name) && ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : wantedNames) {
        const std::optional<QByteArray> value = attributeValue(from, name.constData());
        if (!value || ::fsetxattr(to, name.constData(), value->constData(), size_t(value->size()), 0) != 0)
            return false;
    }
    return true;
}

} // namespace configfile
