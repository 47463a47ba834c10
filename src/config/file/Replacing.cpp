// Replacing the file's text: the checks before it, and the rename or exchange of a new file into place.
#include "config/Utf8.h"
#include "config/file/ConfigFile.h"
#include "config/file/FileSupport.h"

#include <QCryptographicHash>
#include <QScopeGuard>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace configfile;

ConfigFile::Replacement ConfigFile::replace(const QString &text, const Stamp &expected)
{
    bool lone = false;
    const QByteArray bytes = utf8Exact(text, &lone);
    Replacement done = replaced(bytes, expected);
    // The stamp's text is what a read of the file gives: a lone surrogate was written as a replacement character.
    if (done.outcome == Outcome::Replaced || done.outcome == Outcome::Unsynced)
        done.stamp.text = lone ? utf8Decoded(bytes).value_or(QString()) : text;
    return done;
}

ConfigFile::Replacement ConfigFile::replaced(const QByteArray &bytes, const Stamp &expected)
{
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error, {}}; };
    if (m_folderFd < 0)
        return failed(errorText(m_locateError));

    struct stat info = {};
    if (::fstatat(m_folderFd, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return failed(errorText(errno));
        if (expected.exists)
            return {Outcome::Changed, {}, {}};
        bool kept = true;
        return replaceByRename(bytes, -1, nullptr, expected, &kept);
    }
    if (!expected.exists)
        return {Outcome::Changed, {}, {}};
    if (S_ISLNK(info.st_mode))
        return {Outcome::Changed, {}, {}};
    if (auto refused = notRegular(info.st_mode))
        return failed(*refused);
    // Write permission is the file's, not the folder's: a file the user may not write stays as it is,
    // although the folder would let a rename replace it.
    const int fd = ::openat(m_folderFd, m_name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOENT ? Replacement{Outcome::Changed, {}, {}} : failed(errorText(errno));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &info) != 0)
        return failed(errorText(errno));
    if (!(stampOf(info) == expected))
        return {Outcome::Changed, {}, {}};
    const std::optional<bool> same = holdsText(fd, expected.text);
    if (!same)
        return failed(errorText(errno));
    if (!*same)
        return {Outcome::Changed, {}, {}};

    // A rename keeps the file whole for every reader at every moment, but it makes a new file: only when
    // that new file can be given everything the old one has, and the old one has no other name, is it used.
    if (info.st_nlink == 1) {
        bool keptEverything = false;
        Replacement renamed = replaceByRename(bytes, fd, &info, expected, &keptEverything);
        if (keptEverything || renamed.outcome != Outcome::Failed)
            return renamed;
    }
    const std::optional<QByteArray> now = readAll(fd, sizeLimit);
    if (!now)
        return failed(errorText(errno));
    if (!holdsText(*now, expected.text))
        return {Outcome::Changed, {}, {}};
    return replaceInPlace(fd, *now, bytes, expected);
}

namespace {

int exchange(int folder, const QByteArray &a, const QByteArray &b)
{
    return ::renameat2(folder, a.constData(), folder, b.constData(), RENAME_EXCHANGE);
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
    const auto failed = [](const QString &error) { return Replacement{Outcome::Failed, error, {}}; };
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
        // The mode goes last: setting an ACL or changing the owner may change it. A file system without owners
        // and modes of its own (FAT) refuses even a change to what the new file already has, so only what
        // differs is changed.
        struct stat made = {};
        const mode_t mode = existing->st_mode & 07777;
        const auto modeNow = [&] { return ::fstat(fd, &made) == 0 ? mode_t(made.st_mode & 07777) : mode_t(-1); };
        const bool owned = (::fstat(fd, &made) == 0 && made.st_uid == existing->st_uid && made.st_gid == existing->st_gid)
            || ::fchown(fd, existing->st_uid, existing->st_gid) == 0;
        *keptEverything = owned && copyAttributes(original, fd) && (modeNow() == mode || ::fchmod(fd, mode) == 0)
            && modeNow() == mode;
        if (!*keptEverything)
            return failed({});
    }
    if (::fsync(fd) != 0)
        return failed(errorText(errno));
    const auto synced = [&] {
        Replacement done{Outcome::Replaced, {}, {}};
        done.stamp = stampOfOpen(fd);
        if (const int error = syncFolder()) {
            done.outcome = Outcome::Unsynced;
            done.error = tr("The new text is in place, but it may not survive a power cut: the folder's entries "
                            "could not be written to the disk (%1).")
                             .arg(errorText(error));
        }
        return done;
    };

    if (!existing) {
        if (::renameat2(m_folderFd, temporary.constData(), m_folderFd, m_name.constData(), RENAME_NOREPLACE) == 0) {
            nameGone = true;
            return synced();
        }
        if (errno == EEXIST)
            return {Outcome::Changed, {}, {}};
        if (!renameUnsupported(errno))
            return failed(errorText(errno));
    }

    // The last look, right before the replacement.
    struct stat now = {};
    const bool there = ::fstatat(m_folderFd, m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!(there ? stampOf(now) == expected : !expected.exists))
        return {Outcome::Changed, {}, {}};
    if (existing) {
        if (holdsText(original, expected.text) != true)
            return {Outcome::Changed, {}, {}};
        if (exchange(m_folderFd, temporary, m_name) == 0) {
            // The exchange itself touches the change time; the rest of the stamp and the text must be the read's.
            struct stat out = {};
            struct stat old = {};
            const bool swapped = holdsText(original, expected.text) == true;
            if (::fstatat(m_folderFd, temporary.constData(), &out, AT_SYMLINK_NOFOLLOW) == 0
                && ::fstat(original, &old) == 0 && sameFile(out, old) && old.st_size == expected.size
                && sameTime(old.st_mtim, expected.modified) && swapped) {
                // The old file goes before the folder is synced, so that a power cut cannot bring its name back.
                nameGone = ::unlinkat(m_folderFd, temporary.constData(), 0) == 0;
                return synced();
            }
            // Another program's file came out: it goes back, and so does anything that took the name since.
            for (int back = 0; back < 4; ++back) {
                struct stat mine = {};
                struct stat atName = {};
                if (::fstat(fd, &mine) != 0 || ::fstatat(m_folderFd, m_name.constData(), &atName, AT_SYMLINK_NOFOLLOW) != 0
                    || !sameFile(mine, atName) || exchange(m_folderFd, temporary, m_name) != 0)
                    break;
                if (::fstatat(m_folderFd, temporary.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0
                    && sameFile(mine, atName))
                    break;
            }
            struct stat mine = {};
            struct stat atTemporary = {};
            nameGone = !(::fstat(fd, &mine) == 0
                         && ::fstatat(m_folderFd, temporary.constData(), &atTemporary, AT_SYMLINK_NOFOLLOW) == 0
                         && sameFile(mine, atTemporary));
            return {Outcome::Changed, {}, {}};
        }
        if (!renameUnsupported(errno))
            return failed(errorText(errno));
    }
    if (::renameat(m_folderFd, temporary.constData(), m_folderFd, m_name.constData()) != 0)
        return failed(errorText(errno));
    nameGone = true;
    return synced();
}

// A name beside the file for this program's helpers. The temporary file of a save is the user's own; the
// copy an in-place save keeps is found by its name by every user, so that a folder that cannot be listed
// works too. A file name so long that these would pass the system's limit gets a shorter stem, joined to
// the rest by '~' where a name of full length has '.': what follows the last '.' of any other file's
// helper name is "murmex-" and the kind alone, so no other file's helpers can take these names.
QByteArray ConfigFile::helperName(const char *kind, int alternative, bool perUser) const
{
    QByteArray suffix = QByteArray("murmex-") + kind;
    if (perUser)
        suffix += '-' + QByteArray::number(qulonglong(::geteuid()));
    if (alternative > 0)
        suffix += '-' + QByteArray::number(alternative);
    // Room for the longest suffix a user id and an alternative can make.
    if (1 + m_name.size() + 32 > NAME_MAX)
        return '.' + m_name.left(NAME_MAX - 1 - 32 - 17) + '~'
            + QCryptographicHash::hash(m_name, QCryptographicHash::Sha1).toHex().left(16) + '~' + suffix;
    return '.' + m_name + '.' + suffix;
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
            struct stat info = {};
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
