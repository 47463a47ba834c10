// Finding where the file really is, and reading its text with the stamp that tells a later change.
#include "config/Utf8.h"
#include "config/file/ConfigFile.h"
#include "config/file/FileSupport.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace configfile;

namespace {

// How long a session waits at its start for another save of this user to let go of the lock.
constexpr int lockMomentMs = 50;

// fs.protected_symlinks, which the kernel applies to every link it follows and which a missing file's
// dangling link must meet too: in a sticky folder anyone may write, only a link of the follower's own or
// of the folder's owner is followed.
bool kernelFollows(const struct stat &folder, const struct stat &link)
{
    if (!(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH) || link.st_uid == ::geteuid()
        || link.st_uid == folder.st_uid)
        return true;
    QFile setting(QStringLiteral("/proc/sys/fs/protected_symlinks"));
    return !setting.open(QIODevice::ReadOnly) || setting.readAll().trimmed() == "0";
}

} // namespace

bool ConfigFile::Stamp::operator==(const Stamp &other) const
{
    if (exists != other.exists)
        return false;
    return !exists
        || (device == other.device && inode == other.inode && size == other.size && sameTime(modified, other.modified)
            && sameTime(changed, other.changed));
}

// Only a regular file is read or replaced: reading anything else could block or never end (a FIFO,
// /dev/zero), and replacing it would turn a pipe or a device node into a plain file.
std::optional<QString> ConfigFile::notRegular(mode_t mode)
{
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return errorText(EISDIR);
    if (S_ISFIFO(mode))
        return tr("The file is a named pipe, not a regular file.");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return tr("The file is a device, not a regular file.");
    if (S_ISSOCK(mode))
        return tr("The file is a socket, not a regular file.");
    return tr("The file is not a regular file.");
}

QByteArray ConfigFile::resolved(const QByteArray &path, int *error)
{
    ConfigFile file(path);
    *error = file.m_folderFd >= 0 ? 0 : file.m_locateError;
    if (file.m_folderFd < 0)
        return {};
    return file.m_folder + (file.m_folder.endsWith('/') ? "" : "/") + file.m_name;
}

// The folder and name of the file fd is open on, as the kernel knows them; false when that name no longer
// leads to it.
bool ConfigFile::locate(int fd, int *error)
{
    struct stat opened = {};
    const QByteArray path = pathOf(fd, m_path);
    if (path.isEmpty() || ::fstat(fd, &opened) != 0) {
        *error = ENOENT;
        return false;
    }
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (m_folderFd < 0 || folder != m_folder) {
        const int folderFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) {
            *error = errno;
            return false;
        }
        if (m_folderFd >= 0)
            ::close(m_folderFd);
        m_folderFd = folderFd;
        m_folder = folder;
    }
    m_name = name;
    struct stat there = {};
    if (::fstatat(m_folderFd, m_name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(there, opened)) {
        *error = ENOENT;
        return false;
    }
    return true;
}

// Where a file that is not there would be created: the folder is opened through the kernel, and a dangling
// link at the last name is followed only where the kernel would follow it.
bool ConfigFile::locateMissing(int *error)
{
    QByteArray current = m_path;
    for (int hops = 0; hops <= 40; ++hops) {
        const qsizetype slash = current.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : current.left(slash);
        const QByteArray name = current.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..") {
            *error = current.isEmpty() ? ENOENT : EISDIR;
            return false;
        }
        const int folderFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) {
            *error = errno;
            return false;
        }
        const auto closeFolder = qScopeGuard([folderFd] { ::close(folderFd); });
        const QByteArray folderPath = pathOf(folderFd, folder);
        struct stat link = {};
        struct stat folderInfo = {};
        if (folderPath.isEmpty() || ::fstat(folderFd, &folderInfo) != 0) {
            *error = ENOENT;
            return false;
        }
        if (::fstatat(folderFd, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                *error = errno;
                return false;
            }
            if (m_folderFd >= 0)
                ::close(m_folderFd);
            m_folderFd = ::dup(folderFd);
            m_folder = folderPath;
            m_name = name;
            return m_folderFd >= 0;
        }
        if (!S_ISLNK(link.st_mode)) {
            // Something came to be there since the open failed: the caller opens it again.
            *error = EAGAIN;
            return false;
        }
        if (!kernelFollows(folderInfo, link)) {
            *error = EACCES;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(folderFd, name.constData(), target, sizeof target);
        if (length <= 0) {
            *error = length == 0 ? ENOENT : errno;
            return false;
        }
        const QByteArray base = folderPath.endsWith('/') ? folderPath : folderPath + '/';
        current = target[0] == '/' ? QByteArray(target, length) : base + QByteArray(target, length);
    }
    *error = ELOOP;
    return false;
}

ConfigFile::ConfigFile(const QByteArray &path)
    : m_path(path)
{
    for (int attempt = 0; attempt < relocations; ++attempt) {
        const int fd = openPath(m_path);
        if (fd < 0) {
            if (errno != ENOENT) {
                m_locateError = errno;
                return;
            }
            if (locateMissing(&m_locateError) || m_locateError != EAGAIN)
                break;
            continue;
        }
        const bool found = locate(fd, &m_locateError);
        ::close(fd);
        if (found)
            break;
    }
    if (m_folderFd < 0)
        return;
    for (int waited = 0;; waited += 5) {
        if (tryLock() || !m_lockBusy || waited >= lockMomentMs)
            return;
        pause(5);
    }
}

ConfigFile::~ConfigFile()
{
    unlock();
    if (m_lockFolderFd >= 0)
        ::close(m_lockFolderFd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

void ConfigFile::noteFolder(Stamp *stamp) const
{
    struct stat folder = {};
    if (m_folderFd >= 0 && ::fstat(m_folderFd, &folder) == 0) {
        stamp->folderDevice = folder.st_dev;
        stamp->folderInode = folder.st_ino;
    }
}

ConfigFile::Contents ConfigFile::read(const Stamp &last, const std::function<void(const QByteArray &)> &beforeDecoding)
{
    Contents contents;
    const auto failure = [&](int error) {
        contents.error = errorText(error);
        contents.missing = error == ENOENT;
        return contents;
    };
    const auto refusal = [&](const QString &error) {
        contents.error = error;
        return contents;
    };
    const QString tooLarge = tr("The file is larger than 16 MiB, more than any configuration, so it was not read.");
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool repaired = false;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 && elapsedMs(start) > steadyWaitMs) {
            contents.unsteady = true;
            return refusal(tr("Another program kept writing the file for more than a second, so it was not read."));
        }
        const int fd = openPath(m_path);
        if (fd < 0) {
            const int openError = errno;
            struct stat info = {};
            if (openError != ENOENT && ::stat(m_path.constData(), &info) == 0) {
                if (auto refused = notRegular(info.st_mode))
                    return refusal(*refused);
            }
            if (openError != ENOENT)
                return failure(openError);
            int error = 0;
            if (locateMissing(&error)) {
                noteFolder(&contents.stamp);
                return failure(ENOENT);
            }
            if (error == EAGAIN)
                continue;
            return failure(error);
        }
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        struct stat before = {};
        if (::fstat(fd, &before) != 0)
            return failure(errno);
        if (auto refused = notRegular(before.st_mode))
            return refusal(*refused);
        // A wrong path must not eat the machine's memory: nothing is read of a file that is too large.
        if (before.st_size > sizeLimit)
            return refusal(tooLarge);
        int error = 0;
        if (!locate(fd, &error)) {
            if (error != ENOENT || attempt >= relocations)
                return failure(error);
            continue;
        }
        if (!repaired && locked()) {
            repaired = true;
            if (auto broken = repair(fd))
                return refusal(*broken);
            continue;
        }
        struct stat after = {};
        struct stat there = {};
        // The file holds still while it is read, and the name still leads to it afterwards.
        const auto heldStill = [&](qint64 size) {
            return ::fstat(fd, &after) == 0 && stampOf(after) == stampOf(before) && after.st_size == size
                && ::fstatat(m_folderFd, m_name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, after);
        };
        const auto found = [&](const QString &text) {
            contents.text = text;
            contents.stamp = stampOf(after);
            noteFolder(&contents.stamp);
            contents.stamp.text = text;
            return contents;
        };
        // A file that still holds the last text is compared a piece at a time and gives that text back: the
        // read of an unchanged file makes no copy of it. An empty one may be a write that has just begun.
        if (last.exists && before.st_size > 0 && stampOf(before) == last) {
            const std::optional<bool> same = holdsText(fd, last.text);
            if (!same)
                return failure(errno);
            if (*same && heldStill(before.st_size))
                return found(last.text);
        }
        const std::optional<QByteArray> bytes = readAll(fd, sizeLimit);
        if (!bytes && errno == EFBIG)
            return refusal(tooLarge);
        if (!bytes)
            return failure(errno);
        if (!heldStill(bytes->size()))
            continue;
        // A program that opens the file with truncation leaves it empty or part-written until it is done,
        // and its pieces may come at any length: a text that changed is believed once it stayed as it is
        // for a moment.
        const bool asLastRead = last.exists && stampOf(after) == last && holdsText(*bytes, last.text);
        if (bytes->isEmpty() || (last.exists && !asLastRead)) {
            pause(settleMs);
            const std::optional<QByteArray> again = readAll(fd, sizeLimit);
            if (!again || *again != *bytes || !heldStill(bytes->size()))
                continue;
        }
        if (asLastRead)
            return found(last.text);

        if (beforeDecoding)
            beforeDecoding(*bytes);
        // A byte-order mark stays in the text: the writer puts it back.
        const std::optional<QString> text = utf8Decoded(*bytes);
        if (!text)
            return refusal(tr("The file is not valid UTF-8 text."));
        return found(*text);
    }
}
