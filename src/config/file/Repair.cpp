// Putting right a file that an in-place save left cut short, from the copy that save kept beside it.
#include "config/file/ConfigFile.h"
#include "config/file/FileSupport.h"

#include <QScopeGuard>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace configfile;

namespace {

// What an in-place write of newText over oldText leaves when it is cut short: the new text up to some
// point k, then the old one from k on (nothing of it once k passes its end). A whole old or whole new text
// is no such mix.
bool isCutShortWrite(const QByteArray &now, const QByteArray &oldText, const QByteArray &newText)
{
    if (now == oldText || now == newText)
        return false;
    qsizetype common = 0;
    while (common < std::min(now.size(), newText.size()) && now[common] == newText[common])
        ++common;
    if (now.size() >= oldText.size() && common == now.size())
        return true;
    if (now.size() != oldText.size())
        return false;
    // The first point from which the file is the old text to its end.
    qsizetype oldFrom = now.size();
    while (oldFrom > 0 && now[oldFrom - 1] == oldText[oldFrom - 1])
        --oldFrom;
    return oldFrom <= common;
}

} // namespace

// An in-place save keeps the old and the new text beside the file, with the file's stamp just before its
// write, until the new text is on disk; while it runs, it holds the copy locked. Found unlocked, the copy
// means that save was cut short. Only the shapes such a write leaves get the old text back, and only when
// the file is still the one written, with no sign of being put back since; any other text is the file's
// own. The copy of a user who may write the file is trusted; it is removed where this user may remove it.
std::optional<QString> ConfigFile::repair(int fd)
{
    // No other save of this user runs while the lock is held: a temporary file of this user's is a leftover.
    for (int alternative = 0; alternative <= alternativeNames; ++alternative) {
        const QByteArray name = helperName("save", alternative);
        struct stat info = {};
        if (::fstatat(m_folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid())
            ::unlinkat(m_folderFd, name.constData(), 0);
    }
    for (int alternative = 0; alternative <= alternativeNames; ++alternative) {
        const QByteArray name = helperName("backup", alternative, false);
        const int backupFd = ::openat(m_folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (backupFd < 0)
            continue;
        const auto closeBackup = qScopeGuard([backupFd] { ::close(backupFd); });
        struct stat copy = {};
        struct stat there = {};
        if (::fstat(backupFd, &copy) != 0 || !S_ISREG(copy.st_mode) || ::flock(backupFd, LOCK_EX | LOCK_NB) != 0
            || ::fstatat(m_folderFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(copy, there))
            continue;
        const auto removeBackup = [&] {
            if (::unlinkat(m_folderFd, name.constData(), 0) == 0)
                syncFolder();
        };
        const std::optional<QByteArray> backup = readAll(backupFd, 2 * sizeLimit + 512);
        if (!backup)
            continue;
        const qsizetype headerEnd = backup->indexOf('\n');
        const QList<QByteArray> header = backup->left(std::max<qsizetype>(headerEnd, 0)).split(' ');
        if (headerEnd < 0 || header.size() != 11 || header[0] + ' ' + header[1] != backupMagic) {
            if (copy.st_uid == ::geteuid())
                removeBackup();
            continue;
        }
        const auto number = [&](int i) { return header[i].toLongLong(); };
        const qsizetype oldSize = number(9);
        const qsizetype newSize = number(10);
        struct stat file = {};
        if (oldSize < 0 || newSize < 0 || backup->size() != headerEnd + 1 + oldSize + newSize || ::fstat(fd, &file) != 0)
            continue;
        if (!mayWrite(copy.st_uid, fd, file)) {
            removeBackup();
            continue;
        }
        const QByteArray oldText = backup->mid(headerEnd + 1, oldSize);
        const QByteArray newText = backup->mid(headerEnd + 1 + oldSize);
        const timespec modified{time_t(number(5)), long(number(6))};
        const timespec changed{time_t(number(7)), long(number(8))};
        // A copy of another file, one that since took this name, says nothing about this one.
        if (qulonglong(file.st_dev) != qulonglong(number(2)) || qulonglong(file.st_ino) != qulonglong(number(3))
            || file.st_size > sizeLimit) {
            removeBackup();
            continue;
        }
        const std::optional<QByteArray> current = readAll(fd, sizeLimit);
        // The save marks its copy right before it writes: a file changed before that or well after it was
        // written by someone else, who is not undone.
        const timespec windowEnd{copy.st_mtim.tv_sec + writeWindowSeconds, copy.st_mtim.tv_nsec};
        const bool inWriteWindow = notBefore(file.st_ctim, copy.st_mtim) && notBefore(windowEnd, file.st_ctim);
        if (current && notBefore(file.st_mtim, modified) && notBefore(file.st_ctim, changed) && inWriteWindow
            && isCutShortWrite(*current, oldText, newText)) {
            const int writable = ::openat(m_folderFd, m_name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat opened = {};
            const bool putRight = writable >= 0 && ::fstat(writable, &opened) == 0 && sameFile(opened, file)
                && writeAll(writable, oldText.constData(), oldText.size(), 0)
                && ::ftruncate(writable, off_t(oldText.size())) == 0 && ::fsync(writable) == 0;
            const int error = errno;
            if (writable >= 0)
                ::close(writable);
            if (!putRight)
                return tr("A save of this file was cut short, and the file could not be put right from %1: %2")
                    .arg(shown(m_folder + '/' + name), errorText(error));
        }
        removeBackup();
    }
    return std::nullopt;
}
