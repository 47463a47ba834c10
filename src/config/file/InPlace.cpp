// Writing the new text into the file itself, with the copy beside it that a cut-short write is put right from.
#include "config/file/ConfigFile.h"
#include "config/file/FileSupport.h"

#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace configfile;

namespace {

// Gives the file at from the name to, only if no file has that name: in one step where the file system
// can, else by a second link; without hard links (FAT) by a rename once the name is seen free, which the
// lock keeps this user's saves from racing.
bool takeFreeName(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (!renameUnsupported(errno))
        return false;
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    struct stat there = {};
    if (::fstatat(folder, to.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::renameat(folder, from.constData(), folder, to.constData()) == 0;
}

} // namespace

// For a file with several names, or one whose owner, group or attributes a new file could not get: the
// old and the new text go to a copy beside it first and reach the disk, then the new text is written
// into the file itself, and the copy goes once the file is on disk. A cut-short write is put right from
// the copy by the next read.
ConfigFile::Replacement ConfigFile::replaceInPlace(int fd, const QByteArray &oldBytes, const QByteArray &bytes,
                                                   const Stamp &expected)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error, {}}; };
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return failed(errorText(errno));

    // The copy is written under a temporary name and takes its own only when whole and locked, so that a
    // copy found by its name is always complete, and locked while its save runs.
    QByteArray temporary;
    QString error;
    const int backup = createHelper(0600, &temporary, &error);
    if (backup < 0)
        return failed(error);
    QByteArray backupName;
    bool keepBackup = false;
    const auto cleanUp = qScopeGuard([&] {
        ::unlinkat(m_folderFd, temporary.constData(), 0);
        if (!backupName.isEmpty() && !keepBackup && ::unlinkat(m_folderFd, backupName.constData(), 0) == 0)
            syncFolder();
        ::close(backup);
    });
    const auto number = [](auto value) { return QByteArray::number(qlonglong(value)); };
    const QByteArray header = QByteArray(backupMagic) + ' ' + number(info.st_dev) + ' ' + number(info.st_ino) + ' '
        + number(info.st_size) + ' ' + number(info.st_mtim.tv_sec) + ' ' + number(info.st_mtim.tv_nsec) + ' '
        + number(info.st_ctim.tv_sec) + ' ' + number(info.st_ctim.tv_nsec) + ' ' + number(oldBytes.size()) + ' '
        + number(bytes.size()) + '\n';
    // Whoever may read the file may read the copy, so that another user who may write it can put it right.
    ::fchown(backup, uid_t(-1), info.st_gid);
    ::fchmod(backup, 0600 | (info.st_mode & 0044));
    if (::flock(backup, LOCK_EX | LOCK_NB) != 0 || !writeAll(backup, header.constData(), header.size(), 0)
        || !writeAll(backup, oldBytes.constData(), oldBytes.size(), header.size())
        || !writeAll(backup, bytes.constData(), bytes.size(), header.size() + oldBytes.size()) || ::fsync(backup) != 0)
        return failed(tr("The file was left unchanged: the copy kept beside it while it is written could not be "
                         "written to the disk (%1).")
                          .arg(errorText(errno)));
    for (int alternative = 0; alternative <= alternativeNames && backupName.isEmpty(); ++alternative) {
        const QByteArray name = helperName("backup", alternative, false);
        if (takeFreeName(m_folderFd, temporary, name))
            backupName = name;
        else if (errno != EEXIST)
            return failed(folderRefusal(errno));
    }
    if (backupName.isEmpty())
        return failed(tr("%1 is in the way of the save, and it is not a file this user's saves may remove.")
                          .arg(shown(m_folder + '/' + helperName("backup", 0, false))));
    if (const int folderError = syncFolder())
        return failed(tr("The file was left unchanged: the copy kept beside it while it is written could not be "
                         "written to the disk (%1).")
                          .arg(errorText(folderError)));

    // The last look, right before the write: the copy took time to reach the disk.
    const std::optional<QByteArray> current = readAll(fd, sizeLimit);
    if (::fstat(fd, &info) != 0 || !(stampOf(info) == expected) || !current || *current != oldBytes)
        return {Outcome::Changed, {}, {}};
    // The copy's time tells a later read when the write began.
    if (::futimens(backup, nullptr) != 0)
        return failed(errorText(errno));
    if (!writeAll(fd, bytes.constData(), bytes.size(), 0) || ::ftruncate(fd, off_t(bytes.size())) != 0) {
        const int writeError = errno;
        // Put back at once what the file held; should that fail too, the copy stays for the next read.
        keepBackup = !writeAll(fd, oldBytes.constData(), oldBytes.size(), 0)
            || ::ftruncate(fd, off_t(oldBytes.size())) != 0 || ::fsync(fd) != 0;
        return failed(errorText(writeError));
    }
    if (::fsync(fd) != 0) {
        // The copy stays: after a power cut it lets the next read put right what reached the disk.
        keepBackup = true;
        return {Outcome::Unsynced,
                tr("The new text is in place, but it may not survive a power cut: the file "
                   "could not be written to the disk (%1).")
                    .arg(errorText(errno)),
                stampOfOpen(fd)};
    }
    return {Outcome::Replaced, {}, stampOfOpen(fd)};
}
