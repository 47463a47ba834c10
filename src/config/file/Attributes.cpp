// Who may write a file, and the extended attributes (ACLs, labels, tags) a new file takes over.
#include "config/file/FileSupport.h"

#include <QScopeGuard>

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace configfile {

namespace {

// The groups the group database puts the user in; none when it cannot tell.
std::optional<std::vector<gid_t>> groupsOf(uid_t user)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    std::vector<gid_t> groups(64);
    for (int round = 0; round < 4; ++round) {
        int count = int(groups.size());
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            return groups;
        }
        groups.resize(size_t(std::max(count, int(groups.size()) * 2)));
    }
    return std::nullopt;
}

} // namespace

// The kernel's own order: the owner's entry, then a named entry of the user, then every group entry the
// user is in (any that grants will do), then others; named entries and groups are limited by the mask.
// Whatever cannot be told (an unknown user, an ACL that cannot be read) counts as no.
bool mayWrite(uid_t user, int fd, const struct stat &file)
{
    if (user == 0)
        return true;
    if (user == file.st_uid)
        return file.st_mode & S_IWUSR;
    const std::optional<std::vector<gid_t>> groups = groupsOf(user);
    if (!groups)
        return false;
    const auto inGroup = [&](gid_t group) { return std::find(groups->begin(), groups->end(), group) != groups->end(); };
    acl_t acl = ::acl_get_fd(fd);
    if (!acl) {
        if (errno != ENOTSUP && errno != ENOSYS)
            return false;
        return inGroup(file.st_gid) ? (file.st_mode & S_IWGRP) : (file.st_mode & S_IWOTH);
    }
    const auto freeAcl = qScopeGuard([acl] { ::acl_free(acl); });
    std::optional<bool> named;
    bool groupMatched = false;
    bool groupWrites = false;
    bool maskWrites = true;
    bool otherWrites = false;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
            return false;
        const int writes = ::acl_get_perm(permissions, ACL_WRITE);
        if (writes < 0)
            return false;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void *qualifier = ::acl_get_qualifier(entry);
            if (!qualifier)
                return false;
            const bool matches = tag == ACL_USER ? *static_cast<uid_t *>(qualifier) == user
                                                 : inGroup(*static_cast<gid_t *>(qualifier));
            ::acl_free(qualifier);
            if (matches && tag == ACL_USER)
                named = writes == 1;
            if (matches && tag == ACL_GROUP) {
                groupMatched = true;
                groupWrites = groupWrites || writes == 1;
            }
        } else if (tag == ACL_GROUP_OBJ && inGroup(file.st_gid)) {
            groupMatched = true;
            groupWrites = groupWrites || writes == 1;
        } else if (tag == ACL_MASK) {
            maskWrites = writes == 1;
        } else if (tag == ACL_OTHER) {
            otherWrites = writes == 1;
        }
    }
    if (named)
        return *named && maskWrites;
    if (groupMatched)
        return groupWrites && maskWrites;
    return otherWrites;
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
