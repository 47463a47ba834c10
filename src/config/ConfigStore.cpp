#include "ConfigStore.h"

#include "ConfigCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ReadResult {
    std::optional<QString> text;
    QString error;
};

ReadResult failure(int error)
{
    return {std::nullopt, qt_error_string(error)};
}

// Only a regular file is read or replaced: reading anything else could block or never end (a FIFO,
// /dev/zero), and replacing it would turn a pipe or a device node into a plain file.
std::optional<QString> notRegular(mode_t mode)
{
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return qt_error_string(EISDIR);
    if (S_ISFIFO(mode))
        return ConfigStore::tr("The file is a named pipe, not a regular file.");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ConfigStore::tr("The file is a device, not a regular file.");
    if (S_ISSOCK(mode))
        return ConfigStore::tr("The file is a socket, not a regular file.");
    return ConfigStore::tr("The file is not a regular file.");
}

ReadResult readText(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return failure(errno);
    if (auto refused = notRegular(info.st_mode))
        return {std::nullopt, *refused};
    // Non-blocking, so that a FIFO swapped in after the check still cannot hold the open.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &info) != 0)
        return failure(errno);
    if (auto refused = notRegular(info.st_mode))
        return {std::nullopt, *refused};

    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failure(errno);
        if (count == 0)
            break;
        bytes.append(chunk, count);
    }

    // A byte-order mark stays in the text: the writer puts it back.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {std::nullopt, ConfigStore::tr("The file is not valid UTF-8 text.")};
    return {std::move(text), {}};
}

// The file a save replaces: the path itself, or for a symlink the file it points to, so that the link stays.
QString replacedFile(const QString &path)
{
    QString file = path;
    for (int hops = 0; hops < 40 && QFileInfo(file).isSymLink(); ++hops)
        file = QFileInfo(file).symLinkTarget();
    return file;
}

// Each target has one temporary name, so that a save killed midway leaves a file the next save can
// recognise and remove; a running save holds its file locked, so no other save takes it.
QByteArray temporaryName(const QString &file)
{
    const QFileInfo info(file);
    return QFile::encodeName(info.absolutePath() + u"/." + info.fileName() + u".murmex-save");
}

bool isNamed(int fd, const QByteArray &name)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// Removes a temporary file that no running save holds; false when one does.
bool removeAbandoned(const QByteArray &name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    return !isNamed(fd, name) || ::unlink(name.constData()) == 0 || errno == ENOENT;
}

// Atomic: the text goes to a file beside the target, reaches the disk, and then replaces the target
// in one rename, so the target holds the old text or the new one, whole. The reason of a failure is
// the failing call's own.
std::optional<QString> writeText(const QString &path, const QString &text)
{
    const QString file = replacedFile(path);
    const QByteArray target = QFile::encodeName(file);
    const QByteArray temporary = temporaryName(file);
    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;

    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0) {
            if (errno != EEXIST)
                return qt_error_string(errno);
            if (!removeAbandoned(temporary))
                break;
            continue;
        }
        // Another save may have taken the new file for an abandoned one before it was locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !isNamed(fd, temporary)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return ConfigStore::tr("Another save of this file is still running.");

    bool renamed = false;
    const auto cleanUp = qScopeGuard([&] {
        if (!renamed)
            ::unlink(temporary.constData());
        ::close(fd);
    });
    const QByteArray bytes = text.toUtf8();
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return qt_error_string(count < 0 ? errno : EIO);
        written += count;
    }
    if (exists) {
        // Saved by root for a user, the file stays the user's; anyone else can keep at most its group,
        // and failing that the file is the saver's, as a new one would be.
        const bool owned = ::fchown(fd, existing.st_uid, existing.st_gid) == 0
            || ::fchown(fd, uid_t(-1), existing.st_gid) == 0;
        Q_UNUSED(owned)
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return qt_error_string(errno);
    }
    if (::fsync(fd) != 0)
        return qt_error_string(errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        return qt_error_string(errno);
    renamed = true;
    // The rename reaches the disk with its directory.
    const int directory = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return std::nullopt;
}

} // namespace

ConfigStore::ConfigStore(QString configPath, QObject *parent)
    : QObject(parent)
    , m_configPath(std::move(configPath))
{
    load();
}

void ConfigStore::setDraft(const ConfigDraft &draft)
{
    m_draft = draft;
    Q_EMIT draftChanged();
}

void ConfigStore::setStatus(const QString &status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void ConfigStore::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ConfigStore::load()
{
    ReadResult read = readText(m_configPath);
    if (!read.text) {
        setStatus(QStringLiteral("Could not load config"));
        setErrorMessage(read.error);
        return;
    }
    m_originalText = std::move(*read.text);
    m_textIsFromFile = true;
    setDraft(parse(m_originalText));
    setStatus(QStringLiteral("Loaded ") + QFileInfo(m_configPath).fileName());
    setErrorMessage(std::nullopt);
}

void ConfigStore::save()
{
    const auto fail = [this](const QString &reason) {
        setStatus(QStringLiteral("Save failed"));
        setErrorMessage(reason);
    };
    struct stat info {};
    if (::stat(QFile::encodeName(m_configPath).constData(), &info) == 0) {
        if (auto refused = notRegular(info.st_mode)) {
            fail(*refused);
            return;
        }
        // Nothing of the file was ever read, so a save would replace content the user has not seen.
        if (!m_textIsFromFile) {
            fail(tr("The file exists but could not be read, so saving would replace its content; the file was "
                    "left unchanged."));
            return;
        }
    }
    const QString text = savedText(m_draft, m_originalText);
    if (auto refusal = ConfigCheck::refusal(m_originalText, text, m_draft)) {
        fail(*refusal);
        return;
    }
    if (auto error = writeText(m_configPath, text)) {
        fail(*error);
        return;
    }
    m_originalText = text;
    m_textIsFromFile = true;
    setStatus(QStringLiteral("Saved"));
    setErrorMessage(std::nullopt);
}
