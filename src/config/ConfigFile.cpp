#include "config/ConfigFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// How long a session waits at its start for another save of this user to let go of the lock.
constexpr int lockMomentMs = 50;
// Further names tried when a leftover of another user or kind holds a save's own.
constexpr int alternativeNames = 8;
// The start of a copy that an in-place save keeps beside the file while it writes.
constexpr char backupMagic[] = "murmex-backup 2";
// How often a read is started over because the path came to lead to another file while it ran.
constexpr int relocations = 8;

ConfigFile::Stamp stampOf(const struct stat &info)
{
    ConfigFile::Stamp stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool notBefore(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString errorText(int error)
{
    return qt_error_string(error);
}

QString shown(const QByteArray &path)
{
    return QFile::decodeName(path);
}

void pause(int ms)
{
    timespec wait{ms / 1000, long(ms % 1000) * 1'000'000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
}

qint64 elapsedMs(const timespec &since)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1'000'000;
}

bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t count = ::pwrite(fd, data + done, size_t(size - done), off_t(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = EIO;
            return false;
        }
        done += count;
    }
    return true;
}

// At most limit bytes from the start of fd; more makes the read fail with EFBIG.
std::optional<QByteArray> readAll(int fd, qint64 limit)
{
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::pread(fd, chunk, sizeof chunk, off_t(bytes.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return bytes;
        if (bytes.size() + count > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
        bytes.append(chunk, count);
    }
}

// The path the kernel gives an open file or folder, or empty when it has none (it was deleted).
QByteArray pathOf(int fd)
{
    char link[PATH_MAX + 1];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(proc.constData(), link, sizeof link);
    if (length <= 0 || length > PATH_MAX || link[0] != '/')
        return {};
    const QByteArray path(link, length);
    return path.endsWith(" (deleted)") ? QByteArray() : path;
}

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

// Would the kernel let this user write a file with this owner, group and mode? The copy of a user who
// may not is never trusted to put the file right.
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

// Gives to the file at to exactly the extended attributes of from: a default ACL of the folder may have
// given the new file an ACL the old one did not have.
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

namespace {

// Opens the path as the kernel resolves it, without blocking on a FIFO or taking a terminal.
int openPath(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

} // namespace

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
    struct stat opened { };
    QByteArray path = pathOf(fd);
    // Without /proc, the C library resolves the path: the file opened is then checked to be the one it names.
    if (path.isEmpty() && ::access("/proc/self/fd", F_OK) != 0) {
        if (char *real = ::realpath(m_path.constData(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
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
    struct stat there { };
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
        const QByteArray folderPath = pathOf(folderFd);
        struct stat link { };
        struct stat folderInfo { };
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
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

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

// A name beside the file for this program's helpers. The temporary file of a save is the user's own; the
// copy an in-place save keeps is found by its name by every user, so that a folder that cannot be listed
// works too. A file name so long that these would pass the system's limit gets a shorter stem.
QByteArray ConfigFile::helperName(const char *kind, int alternative, bool perUser) const
{
    QByteArray suffix = QByteArray(".murmex-") + kind;
    if (perUser)
        suffix += '-' + QByteArray::number(qulonglong(::geteuid()));
    if (alternative > 0)
        suffix += '-' + QByteArray::number(alternative);
    QByteArray stem = m_name;
    // Room for the longest suffix a user id and an alternative can make.
    if (1 + stem.size() + 32 > NAME_MAX)
        stem = stem.left(NAME_MAX - 1 - 32 - 17) + '~'
            + QCryptographicHash::hash(m_name, QCryptographicHash::Sha1).toHex().left(16);
    return '.' + stem + suffix;
}

// Why the folder, not the file, stops a save.
QString ConfigFile::folderRefusal(int error) const
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return tr("The folder %1 cannot be written, so the file cannot be replaced safely.").arg(shown(m_folder));
    return errorText(error);
}

// Creates this save's temporary file beside the target. One of this user's that a killed save left is
// removed (no other save of this user runs while the lock is held); anything else is left where it is,
// and the next name is tried.
int ConfigFile::createHelper(mode_t mode, QByteArray *name, QString *error) const
{
    QByteArray firstInTheWay;
    for (int alternative = 0; alternative <= alternativeNames; ++alternative) {
        *name = helperName("save", alternative);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::openat(m_folderFd, name->constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    mode);
            if (fd >= 0)
                return fd;
            if (errno != EEXIST) {
                *error = folderRefusal(errno);
                return -1;
            }
            struct stat info { };
            if (::fstatat(m_folderFd, name->constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || !locked()
                || ::unlinkat(m_folderFd, name->constData(), 0) != 0)
                break;
        }
        if (firstInTheWay.isEmpty())
            firstInTheWay = *name;
    }
    *error = tr("%1 is in the way of the save, and it is not a file this user's saves may remove.")
                 .arg(shown(m_folder + (m_folder.endsWith('/') ? "" : "/") + firstInTheWay));
    return -1;
}

// 0, or why the folder's entries could not be brought to the disk. A folder this user may not read cannot
// be synced at all; its entries reach the disk with the file system's own next commit.
int ConfigFile::syncFolder() const
{
    const int fd = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? 0 : errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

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
        struct stat info { };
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
        struct stat copy { };
        struct stat there { };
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
        struct stat file { };
        if (oldSize < 0 || newSize < 0 || backup->size() != headerEnd + 1 + oldSize + newSize || ::fstat(fd, &file) != 0)
            continue;
        if (!mayWrite(copy.st_uid, file)) {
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
        if (current && notBefore(file.st_mtim, modified) && notBefore(file.st_ctim, changed)
            && isCutShortWrite(*current, oldText, newText)) {
            const int writable = ::openat(m_folderFd, m_name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat opened { };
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

ConfigFile::Contents ConfigFile::read(qint64 lastSize)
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
            struct stat info { };
            if (openError != ENOENT && ::stat(m_path.constData(), &info) == 0) {
                if (auto refused = notRegular(info.st_mode))
                    return refusal(*refused);
            }
            if (openError != ENOENT)
                return failure(openError);
            int error = 0;
            if (locateMissing(&error))
                return failure(ENOENT);
            if (error == EAGAIN)
                continue;
            return failure(error);
        }
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        struct stat before { };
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
        // The file holds still while it is read, and the name still leads to it afterwards.
        const std::optional<QByteArray> bytes = readAll(fd, sizeLimit);
        if (!bytes && errno == EFBIG)
            return refusal(tooLarge);
        if (!bytes)
            return failure(errno);
        struct stat after { };
        struct stat there { };
        const auto heldStill = [&] {
            return ::fstat(fd, &after) == 0 && stampOf(after) == stampOf(before) && after.st_size == bytes->size()
                && ::fstatat(m_folderFd, m_name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, after);
        };
        if (!heldStill())
            continue;
        // A program that opens the file with truncation leaves it empty or short until it has written;
        // such a text is believed once it stayed as it is for a moment.
        if (bytes->isEmpty() || bytes->size() < lastSize) {
            pause(settleMs);
            const std::optional<QByteArray> again = readAll(fd, sizeLimit);
            if (!again || *again != *bytes || !heldStill())
                continue;
        }

        // A byte-order mark stays in the text: the writer puts it back.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString text = decoder.decode(*bytes);
        if (decoder.hasError())
            return refusal(tr("The file is not valid UTF-8 text."));
        contents.text = std::move(text);
        contents.stamp = stampOf(after);
        contents.stamp.bytes = *bytes;
        return contents;
    }
}

ConfigFile::Replacement ConfigFile::replace(const QString &text, const Stamp &expected)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error}; };
    if (m_folderFd < 0)
        return failed(errorText(m_locateError));
    const QByteArray bytes = text.toUtf8();

    struct stat info { };
    if (::fstatat(m_folderFd, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return failed(errorText(errno));
        if (expected.exists)
            return {Outcome::Changed, {}};
        bool kept = true;
        return replaceByRename(bytes, -1, nullptr, expected, &kept);
    }
    if (!expected.exists)
        return {Outcome::Changed, {}};
    if (S_ISLNK(info.st_mode))
        return {Outcome::Changed, {}};
    if (auto refused = notRegular(info.st_mode))
        return failed(*refused);
    // Write permission is the file's, not the folder's: a file the user may not write stays as it is,
    // although the folder would let a rename replace it.
    const int fd = ::openat(m_folderFd, m_name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOENT ? Replacement{Outcome::Changed, {}} : failed(errorText(errno));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &info) != 0)
        return failed(errorText(errno));
    if (!(stampOf(info) == expected))
        return {Outcome::Changed, {}};
    const std::optional<QByteArray> now = readAll(fd, sizeLimit);
    if (!now)
        return failed(errorText(errno));
    if (*now != expected.bytes)
        return {Outcome::Changed, {}};

    // A rename keeps the file whole for every reader at every moment, but it makes a new file: only when
    // that new file can be given everything the old one has, and the old one has no other name, is it used.
    if (info.st_nlink == 1) {
        bool keptEverything = false;
        Replacement renamed = replaceByRename(bytes, fd, &info, expected, &keptEverything);
        if (keptEverything || renamed.outcome != Outcome::Failed)
            return renamed;
    }
    return replaceInPlace(fd, *now, bytes, expected);
}

namespace {

int exchange(int folder, const QByteArray &a, const QByteArray &b)
{
    return ::renameat2(folder, a.constData(), folder, b.constData(), RENAME_EXCHANGE);
}

bool renameUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

// The text goes to a file beside the target, reaches the disk, and then takes the target's name. Where the
// file system can, the two names are exchanged in one step, and what comes out is looked at: if it is not
// the file the merge started from, another program replaced the file just before, and the names are
// exchanged back. keptEverything is false when the new file could not be given the old one's owner, group,
// attributes and mode; nothing was replaced then.
ConfigFile::Replacement ConfigFile::replaceByRename(const QByteArray &bytes, int original, const struct stat *existing,
                                                    const Stamp &expected, bool *keptEverything)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error}; };
    QByteArray temporary;
    QString error;
    const int fd = createHelper(existing ? 0600 : 0666, &temporary, &error);
    *keptEverything = true;
    if (fd < 0)
        return failed(error);
    bool nameGone = false;
    const auto cleanUp = qScopeGuard([&] {
        if (!nameGone)
            ::unlinkat(m_folderFd, temporary.constData(), 0);
        ::close(fd);
    });
    if (!writeAll(fd, bytes.constData(), bytes.size(), 0))
        return failed(errorText(errno));
    if (existing) {
        // The mode goes last: setting an ACL or changing the owner may change it.
        struct stat made { };
        *keptEverything = ::fchown(fd, existing->st_uid, existing->st_gid) == 0 && copyAttributes(original, fd)
            && ::fchmod(fd, existing->st_mode & 07777) == 0 && ::fstat(fd, &made) == 0
            && (made.st_mode & 07777) == (existing->st_mode & 07777);
        if (!*keptEverything)
            return failed({});
    }
    if (::fsync(fd) != 0)
        return failed(errorText(errno));
    const auto synced = [this] {
        const int error = syncFolder();
        if (error == 0)
            return Replacement{Outcome::Replaced, {}};
        return Replacement{Outcome::Unsynced,
                           tr("The new text is in place, but it may not survive a power cut: the folder's entries "
                              "could not be written to the disk (%1).")
                               .arg(errorText(error))};
    };

    if (!existing) {
        if (::renameat2(m_folderFd, temporary.constData(), m_folderFd, m_name.constData(), RENAME_NOREPLACE) == 0) {
            nameGone = true;
            return synced();
        }
        if (errno == EEXIST)
            return {Outcome::Changed, {}};
        if (!renameUnsupported(errno))
            return failed(errorText(errno));
    }

    // The last look, right before the replacement.
    struct stat now { };
    const bool there = ::fstatat(m_folderFd, m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!(there ? stampOf(now) == expected : !expected.exists))
        return {Outcome::Changed, {}};
    if (existing) {
        const std::optional<QByteArray> current = readAll(original, sizeLimit);
        if (!current || *current != expected.bytes)
            return {Outcome::Changed, {}};
        if (exchange(m_folderFd, temporary, m_name) == 0) {
            // The exchange itself touches the change time; the rest of the stamp and the text must be the read's.
            struct stat out { };
            struct stat old { };
            const std::optional<QByteArray> swapped = readAll(original, sizeLimit);
            if (::fstatat(m_folderFd, temporary.constData(), &out, AT_SYMLINK_NOFOLLOW) == 0
                && ::fstat(original, &old) == 0 && sameFile(out, old) && old.st_size == expected.size
                && sameTime(old.st_mtim, expected.modified) && swapped && *swapped == expected.bytes) {
                // The old file goes before the folder is synced, so that a power cut cannot bring its name back.
                nameGone = ::unlinkat(m_folderFd, temporary.constData(), 0) == 0;
                return synced();
            }
            // Another program's file came out: it goes back, and so does anything that took the name since.
            for (int back = 0; back < 4; ++back) {
                struct stat mine { };
                struct stat atName { };
                if (::fstat(fd, &mine) != 0 || ::fstatat(m_folderFd, m_name.constData(), &atName, AT_SYMLINK_NOFOLLOW) != 0
                    || !sameFile(mine, atName) || exchange(m_folderFd, temporary, m_name) != 0)
                    break;
                if (::fstatat(m_folderFd, temporary.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0
                    && sameFile(mine, atName))
                    break;
            }
            struct stat mine { };
            struct stat atTemporary { };
            nameGone = !(::fstat(fd, &mine) == 0
                         && ::fstatat(m_folderFd, temporary.constData(), &atTemporary, AT_SYMLINK_NOFOLLOW) == 0
                         && sameFile(mine, atTemporary));
            return {Outcome::Changed, {}};
        }
        if (!renameUnsupported(errno))
            return failed(errorText(errno));
    }
    if (::renameat(m_folderFd, temporary.constData(), m_folderFd, m_name.constData()) != 0)
        return failed(errorText(errno));
    nameGone = true;
    return synced();
}

// For a file with several names, or one whose owner, group or attributes a new file could not get: the
// old and the new text go to a copy beside it first and reach the disk, then the new text is written
// into the file itself, and the copy goes once the file is on disk. A cut-short write is put right from
// the copy by the next read.
ConfigFile::Replacement ConfigFile::replaceInPlace(int fd, const QByteArray &oldBytes, const QByteArray &bytes,
                                                   const Stamp &expected)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error}; };
    struct stat info { };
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
        if (::renameat2(m_folderFd, temporary.constData(), m_folderFd, name.constData(), RENAME_NOREPLACE) == 0
            || (renameUnsupported(errno)
                && ::linkat(m_folderFd, temporary.constData(), m_folderFd, name.constData(), 0) == 0))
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
        return {Outcome::Changed, {}};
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
                    .arg(errorText(errno))};
    }
    return {Outcome::Replaced, {}};
}
