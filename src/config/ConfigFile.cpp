#include "config/ConfigFile.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// How long a save waits for another save of the same folder to finish.
constexpr int lockWaitMs = 10'000;
// Further names tried when a leftover of another user or kind holds a save's own.
constexpr int alternativeNames = 8;
// The start of a copy that an in-place save keeps beside the file while it writes.
constexpr char backupMagic[] = "murmex-backup 1";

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

QString errorText(int error)
{
    return qt_error_string(error);
}

QString shown(const QByteArray &path)
{
    return QFile::decodeName(path);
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

// At most limit bytes from fd's current position; more makes the read fail with EFBIG.
std::optional<QByteArray> readAll(int fd, qint64 limit)
{
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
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

// Could the file hold this after a write of newText over oldText in place was cut short? Each byte is the
// new text's, the old text's or, after a crash of the machine, zero.
bool isTornWrite(const QByteArray &now, const QByteArray &oldText, const QByteArray &newText)
{
    const qsizetype shortest = std::min(oldText.size(), newText.size());
    const qsizetype longest = std::max(oldText.size(), newText.size());
    if (now.size() < shortest || now.size() > longest)
        return false;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const char byte = now[i];
        if (byte != 0 && !(i < newText.size() && newText[i] == byte) && !(i < oldText.size() && oldText[i] == byte))
            return false;
    }
    return true;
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

QByteArray ConfigFile::resolved(const QByteArray &path, int *error)
{
    QByteArray current = path;
    // Only the last name may be missing, and a dangling symlink there is followed to where it points.
    for (int hops = 0; hops <= 40 && !current.isEmpty(); ++hops) {
        if (char *real = ::realpath(current.constData(), nullptr)) {
            QByteArray result(real);
            std::free(real);
            return result;
        }
        if (errno != ENOENT)
            break;
        const qsizetype slash = current.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : current.left(slash);
        const QByteArray name = current.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..") {
            errno = ENOENT;
            break;
        }
        char *realFolder = ::realpath(folder.constData(), nullptr);
        if (!realFolder)
            break;
        QByteArray base(realFolder);
        std::free(realFolder);
        if (!base.endsWith('/'))
            base += '/';
        const QByteArray full = base + name;
        struct stat info {};
        if (::lstat(full.constData(), &info) != 0) {
            if (errno == ENOENT)
                return full;
            break;
        }
        if (!S_ISLNK(info.st_mode))
            return full;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(full.constData(), target, sizeof target);
        if (length < 0)
            break;
        current = target[0] == '/' ? QByteArray(target, length) : base + QByteArray(target, length);
        errno = ELOOP;
    }
    if (current.isEmpty())
        errno = ENOENT;
    *error = errno;
    return {};
}

ConfigFile::ConfigFile(const QByteArray &path)
    : m_target(resolved(path, &m_resolveError))
{
    if (m_target.isEmpty())
        return;
    m_folder = m_target.left(std::max<qsizetype>(m_target.lastIndexOf('/'), 1));
    m_folderFd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return;
    for (int waited = 0;; waited += 5) {
        if (::flock(m_folderFd, LOCK_EX | LOCK_NB) == 0) {
            m_lock = Lock::Held;
            return;
        }
        if (errno != EWOULDBLOCK || waited >= lockWaitMs) {
            m_lock = errno == EWOULDBLOCK ? Lock::Busy : Lock::Unavailable;
            return;
        }
        QThread::msleep(5);
    }
}

ConfigFile::~ConfigFile()
{
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

// Names beside the file that belong to this user's saves: a leftover of another user never blocks one.
QByteArray ConfigFile::siblingName(const char *kind, int alternative) const
{
    const QByteArray name = m_target.mid(m_target.lastIndexOf('/') + 1);
    QByteArray sibling = m_folder + (m_folder.endsWith('/') ? "." : "/.") + name + ".murmex-" + kind + '-'
        + QByteArray::number(qulonglong(::geteuid()));
    if (alternative > 0)
        sibling += '-' + QByteArray::number(alternative);
    return sibling;
}

// Creates this save's file beside the target. One of this user's that a killed save left is removed
// (no other save runs while the folder is locked); anything else is left where it is, and the next
// name is tried.
int ConfigFile::createSibling(const char *kind, mode_t mode, QByteArray *name, QString *error) const
{
    QByteArray firstInTheWay;
    for (int alternative = 0; alternative <= alternativeNames; ++alternative) {
        *name = siblingName(kind, alternative);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(name->constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0)
                return fd;
            if (errno != EEXIST) {
                *error = errorText(errno);
                return -1;
            }
            struct stat info {};
            if (::lstat(name->constData(), &info) != 0)
                continue;
            if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || m_lock != Lock::Held
                || ::unlink(name->constData()) != 0)
                break;
        }
        if (firstInTheWay.isEmpty())
            firstInTheWay = *name;
    }
    *error = tr("%1 is in the way of the save, and it is not a file this user's saves may remove.")
                 .arg(shown(firstInTheWay));
    return -1;
}

void ConfigFile::syncFolder() const
{
    const int fd = m_folderFd >= 0 ? m_folderFd : ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    if (fd != m_folderFd)
        ::close(fd);
}

// An in-place save keeps the old and the new text beside the file until the new text is on disk. Found
// later, that copy means the save was cut short: a file that holds a mix of the two gets its old text
// back. A file someone changed since, or one that was replaced, is left as it is.
std::optional<QString> ConfigFile::repair()
{
    for (int alternative = 0; alternative <= alternativeNames; ++alternative) {
        const QByteArray name = siblingName("backup", alternative);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const int backupFd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (backupFd < 0)
            continue;
        const auto closeBackup = qScopeGuard([backupFd] { ::close(backupFd); });
        const std::optional<QByteArray> backup = readAll(backupFd, 2 * sizeLimit + 256);
        if (!backup)
            continue;
        const auto removeBackup = [&] {
            ::unlink(name.constData());
            syncFolder();
        };
        // A copy cut short itself was never followed by a write: the file is whole.
        const qsizetype headerEnd = backup->indexOf('\n');
        const QList<QByteArray> header = backup->left(headerEnd).split(' ');
        if (headerEnd < 0 || header.size() != 6 || header[0] + ' ' + header[1] != backupMagic) {
            removeBackup();
            continue;
        }
        const qulonglong device = header[2].toULongLong();
        const qulonglong inode = header[3].toULongLong();
        const qsizetype oldSize = header[4].toLongLong();
        const qsizetype newSize = header[5].toLongLong();
        if (oldSize < 0 || newSize < 0 || backup->size() != headerEnd + 1 + oldSize + newSize) {
            removeBackup();
            continue;
        }
        const QByteArray oldText = backup->mid(headerEnd + 1, oldSize);
        const QByteArray newText = backup->mid(headerEnd + 1 + oldSize);

        const int fd = ::open(m_target.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            removeBackup();
            continue;
        }
        if (fd < 0)
            return tr("A save of this file was cut short, and the file could not be put right from %1: %2")
                .arg(shown(name), errorText(errno));
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        struct stat now {};
        if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || qulonglong(now.st_dev) != device
            || qulonglong(now.st_ino) != inode || now.st_size > sizeLimit) {
            removeBackup();
            continue;
        }
        const std::optional<QByteArray> current = readAll(fd, sizeLimit);
        if (current && *current != oldText && *current != newText && isTornWrite(*current, oldText, newText)) {
            if (!writeAll(fd, oldText.constData(), oldText.size(), 0) || ::ftruncate(fd, off_t(oldText.size())) != 0
                || ::fsync(fd) != 0)
                return tr("A save of this file was cut short, and the file could not be put right from %1: %2")
                    .arg(shown(name), errorText(errno));
        }
        removeBackup();
    }
    return std::nullopt;
}

ConfigFile::Contents ConfigFile::read()
{
    Contents contents;
    const auto failure = [&](int error) {
        contents.error = errorText(error);
        contents.missing = error == ENOENT;
        return contents;
    };
    if (m_target.isEmpty())
        return failure(m_resolveError);
    if (m_lock == Lock::Held) {
        if (auto broken = repair()) {
            contents.error = *broken;
            return contents;
        }
    }
    struct stat info {};
    if (::stat(m_target.constData(), &info) != 0)
        return failure(errno);
    if (auto refused = notRegular(info.st_mode)) {
        contents.error = *refused;
        return contents;
    }
    // Non-blocking, so that a FIFO swapped in after the check still cannot hold the open.
    const int fd = ::open(m_target.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &info) != 0)
        return failure(errno);
    if (auto refused = notRegular(info.st_mode)) {
        contents.error = *refused;
        return contents;
    }
    // A wrong path must not eat the machine's memory: nothing is read of a file that is too large.
    if (info.st_size > sizeLimit) {
        contents.error = tr("The file is larger than 16 MiB, more than any configuration, so it was not read.");
        return contents;
    }
    const std::optional<QByteArray> bytes = readAll(fd, sizeLimit);
    if (!bytes && errno == EFBIG) {
        contents.error = tr("The file is larger than 16 MiB, more than any configuration, so it was not read.");
        return contents;
    }
    if (!bytes)
        return failure(errno);

    // A byte-order mark stays in the text: the writer puts it back.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        contents.error = tr("The file is not valid UTF-8 text.");
        return contents;
    }
    contents.text = std::move(text);
    contents.stamp = stampOf(info);
    contents.stamp.bytes = *bytes;
    return contents;
}

ConfigFile::Replacement ConfigFile::replace(const QString &text, const Stamp &expected)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error}; };
    if (m_target.isEmpty())
        return failed(errorText(m_resolveError));
    if (m_lock == Lock::Busy)
        return failed(tr("Another save of this file is still running."));
    const QByteArray bytes = text.toUtf8();

    struct stat info {};
    if (::lstat(m_target.constData(), &info) != 0) {
        if (errno != ENOENT)
            return failed(errorText(errno));
        if (expected.exists)
            return {Outcome::Changed, {}};
        bool kept = true;
        return replaceByRename(bytes, -1, nullptr, expected, &kept);
    }
    if (!expected.exists)
        return {Outcome::Changed, {}};
    if (auto refused = notRegular(info.st_mode))
        return failed(*refused);
    // Write permission is the file's, not the folder's: a file the user may not write stays as it is,
    // although the folder would let a rename replace it.
    const int fd = ::open(m_target.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(errorText(errno));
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
    return replaceInPlace(fd, *now, bytes);
}

// The text goes to a file beside the target, reaches the disk, and then replaces the target in one rename,
// so the target holds the old text or the new one, whole. keptEverything is false when the new file could
// not be given the old one's owner, group, attributes and mode; nothing was replaced then.
ConfigFile::Replacement ConfigFile::replaceByRename(const QByteArray &bytes, int original,
                                                    const struct stat *existing, const Stamp &expected,
                                                    bool *keptEverything)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error}; };
    QByteArray temporary;
    QString error;
    const int fd = createSibling("save", existing ? 0600 : 0666, &temporary, &error);
    if (fd < 0) {
        *keptEverything = true;
        return failed(error);
    }
    bool renamed = false;
    const auto cleanUp = qScopeGuard([&] {
        if (!renamed)
            ::unlink(temporary.constData());
        ::close(fd);
    });
    *keptEverything = true;
    if (!writeAll(fd, bytes.constData(), bytes.size(), 0))
        return failed(errorText(errno));
    if (existing) {
        // The mode goes last: setting an ACL or changing the owner may change it.
        struct stat made {};
        *keptEverything = ::fchown(fd, existing->st_uid, existing->st_gid) == 0
            && copyAttributes(original, fd) && ::fchmod(fd, existing->st_mode & 07777) == 0 && ::fstat(fd, &made) == 0
            && (made.st_mode & 07777) == (existing->st_mode & 07777);
        if (!*keptEverything)
            return failed({});
    }
    if (::fsync(fd) != 0)
        return failed(errorText(errno));
    struct stat now {};
    const bool there = ::lstat(m_target.constData(), &now) == 0;
    if (!(there ? stampOf(now) == expected : !expected.exists))
        return {Outcome::Changed, {}};
    if (::rename(temporary.constData(), m_target.constData()) != 0)
        return failed(errorText(errno));
    renamed = true;
    syncFolder();
    return {Outcome::Replaced, {}};
}

// For a file with several names, or one whose owner, group or attributes a new file could not get: the
// old and the new text go to a copy beside it first and reach the disk, then the new text is written
// into the file itself, and the copy goes once the file is on disk. A cut-short write is put right from
// the copy by the next read.
ConfigFile::Replacement ConfigFile::replaceInPlace(int fd, const QByteArray &oldBytes, const QByteArray &bytes)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error}; };
    const QByteArray *oldText = &oldBytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(errorText(errno));

    QByteArray backupName;
    QString error;
    const int backup = createSibling("backup", 0600, &backupName, &error);
    if (backup < 0)
        return failed(error);
    bool keepBackup = false;
    const auto cleanUp = qScopeGuard([&] {
        ::close(backup);
        if (!keepBackup) {
            ::unlink(backupName.constData());
            syncFolder();
        }
    });
    const QByteArray header = QByteArray(backupMagic) + ' ' + QByteArray::number(qulonglong(info.st_dev)) + ' '
        + QByteArray::number(qulonglong(info.st_ino)) + ' ' + QByteArray::number(oldText->size()) + ' '
        + QByteArray::number(bytes.size()) + '\n';
    if (!writeAll(backup, header.constData(), header.size(), 0)
        || !writeAll(backup, oldText->constData(), oldText->size(), header.size())
        || !writeAll(backup, bytes.constData(), bytes.size(), header.size() + oldText->size()) || ::fsync(backup) != 0)
        return failed(errorText(errno));
    syncFolder();

    if (!writeAll(fd, bytes.constData(), bytes.size(), 0) || ::ftruncate(fd, off_t(bytes.size())) != 0
        || ::fsync(fd) != 0) {
        const int writeError = errno;
        // Put back at once what the file held; should that fail too, the copy stays for the next read.
        keepBackup = !writeAll(fd, oldText->constData(), oldText->size(), 0)
            || ::ftruncate(fd, off_t(oldText->size())) != 0 || ::fsync(fd) != 0;
        return failed(errorText(writeError));
    }
    return {Outcome::Replaced, {}};
}
