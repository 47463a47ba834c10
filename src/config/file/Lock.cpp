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

// A folder that only this user can enter, for the locks: $XDG_RUNTIME_DIR, or one of the user's own in /tmp.
QByteArray lockFolder()
{
    const auto privateFolder = [](const QByteArray &path) {
        struct stat info { };
        return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 077) == 0;
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray folder;
    if (runtime.startsWith('/') && privateFolder(runtime))
        folder = runtime + "/murmex-settings";
    else
        folder = "/tmp/murmex-settings-" + QByteArray::number(qulonglong(::geteuid()));
    ::mkdir(folder.constData(), 0700);
    return privateFolder(folder) ? folder : QByteArray();
}

} // namespace

// The lock is a file in a folder no other user can enter, named by the folder's device and inode and the
// file's name: no other user can take it, so no other user can hold off a save.
bool ConfigFile::tryLock()
{
    if (m_lockFd >= 0)
        return true;
    m_lockBusy = false;
    if (m_folderFd < 0)
        return false;
    struct stat folder { };
    const QByteArray lockRoot = lockFolder();
    if (lockRoot.isEmpty() || ::fstat(m_folderFd, &folder) != 0)
        return false;
    const QByteArray name = lockRoot + '/' + QByteArray::number(qulonglong(folder.st_dev)) + '-'
        + QByteArray::number(qulonglong(folder.st_ino)) + '-'
        + QCryptographicHash::hash(m_name, QCryptographicHash::Sha1).toHex().left(24) + ".lock";
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lockBusy = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}
