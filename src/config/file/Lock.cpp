// The lock that puts this user's saves of one file one after the other.
#include "config/file/ConfigFile.h"
#include "config/file/FileSupport.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace configfile;

namespace {

// A folder of this user's own that no one else may enter, as opened, without following a link at its
// name: its descriptor, or -1.
int privateFolder(int parent, const QByteArray &name, bool create)
{
    if (create)
        ::mkdirat(parent, name.constData(), 0700);
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info = {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The folder for the locks: in $XDG_RUNTIME_DIR; without one, this user's own in /tmp, as long as no one
// else put something at that name first; else in the user's cache folder. -1 when there is none.
int lockFolder()
{
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/')) {
        if (const int folder = privateFolder(AT_FDCWD, runtime, false); folder >= 0) {
            const int locks = privateFolder(folder, "murmex-settings", true);
            ::close(folder);
            if (locks >= 0)
                return locks;
        }
    }
    if (const int tmp = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC); tmp >= 0) {
        const int locks = privateFolder(tmp, "murmex-settings-" + uid, true);
        ::close(tmp);
        if (locks >= 0)
            return locks;
    }
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return -1;
        cache = home + "/.cache";
        ::mkdir(cache.constData(), 0700);
    }
    const int folder = ::open(cache.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const int locks = privateFolder(folder, "murmex-settings-locks-" + uid, true);
    ::close(folder);
    return locks;
}

} // namespace

// The lock is a file in a folder no other user can enter, so no other user can take it or hold off a
// save. It is named by the file: by its device and inode when the file has several names (such a file is
// always written in place, so it keeps its inode), else by its folder and name, which a save by rename
// keeps while the inode changes. It goes when its session ends; one who opened it before that finds, once
// locked, that the name no longer leads to it, and takes the new one.
bool ConfigFile::tryLock()
{
    if (m_lockFd >= 0)
        return true;
    m_lockBusy = false;
    m_lockError.clear();
    if (m_folderFd < 0)
        return false;
    if (m_lockFolderFd < 0)
        m_lockFolderFd = lockFolder();
    struct stat folder = {};
    if (m_lockFolderFd < 0 || ::fstat(m_folderFd, &folder) != 0) {
        m_lockError = tr("No folder of this user's own could be had for the lock that keeps two saves of the "
                         "file apart, so it was not saved.");
        return false;
    }
    struct stat file = {};
    const auto number = [](auto value) { return QByteArray::number(qulonglong(value)); };
    if (::fstatat(m_folderFd, m_name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode)
        && file.st_nlink > 1)
        m_lockName = "file-" + number(file.st_dev) + '-' + number(file.st_ino) + ".lock";
    else
        m_lockName = number(folder.st_dev) + '-' + number(folder.st_ino) + '-'
            + QCryptographicHash::hash(m_name, QCryptographicHash::Sha1).toHex().left(24) + ".lock";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::openat(m_lockFolderFd, m_lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_lockError = tr("The lock that keeps two saves of the file apart could not be made, so it was not "
                             "saved: %1")
                              .arg(errorText(errno));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_lockBusy = errno == EWOULDBLOCK;
            if (!m_lockBusy)
                m_lockError = tr("The lock that keeps two saves of the file apart could not be taken, so it was "
                                 "not saved: %1")
                                  .arg(errorText(errno));
            ::close(fd);
            return false;
        }
        struct stat locked = {};
        struct stat named = {};
        if (::fstat(fd, &locked) == 0
            && ::fstatat(m_lockFolderFd, m_lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(locked, named)) {
            m_lockFd = fd;
            return true;
        }
        ::close(fd);
    }
    m_lockBusy = true;
    return false;
}

// Removed while still held, so that no one can lock it after this session and still believe it theirs.
void ConfigFile::unlock()
{
    if (m_lockFd < 0)
        return;
    ::unlinkat(m_lockFolderFd, m_lockName.constData(), 0);
    ::close(m_lockFd);
    m_lockFd = -1;
}
