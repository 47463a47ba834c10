#include "ConfigStore.h"

#include "ConfigCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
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

bool isVague(const QString &error)
{
    return error.isEmpty() || error == QLatin1String("Unknown error");
}

// QSaveFile does not always say why it could not start; the directory it writes into and the path
// itself usually do.
QString openFailureReason(const QString &path)
{
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat info {};
    if (::stat(directory.constData(), &info) != 0)
        return qt_error_string(errno);
    if (!S_ISDIR(info.st_mode))
        return qt_error_string(ENOTDIR);
    if (::faccessat(AT_FDCWD, directory.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return qt_error_string(errno);
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return qt_error_string(EISDIR);
    return {};
}

QString writeFailure(const QString &reported, int error)
{
    if (!isVague(reported))
        return reported;
    if (error != 0)
        return qt_error_string(error);
    return ConfigStore::tr("The file could not be written.");
}

// Atomic: the text goes to a file beside the target, reaches the disk and then replaces the target.
std::optional<QString> writeText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    errno = 0;
    // Unbuffered, so that a short write (a full disk) shows in write()'s count: through the buffer,
    // commit() reports success for a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const int error = errno;
        const QString reason = openFailureReason(path);
        return reason.isEmpty() ? writeFailure(file.errorString(), error) : reason;
    }
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    if (file.write(bytes) != bytes.size())
        return writeFailure(file.errorString(), errno);
    errno = 0;
    if (!file.commit())
        return writeFailure(file.errorString(), errno);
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
