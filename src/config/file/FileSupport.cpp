// Pieces all of the file's code shares: stamps, whole reads and writes, an open file's name, error texts.
#include "config/file/FileSupport.h"

#include <QFile>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace configfile {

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

ConfigFile::Stamp stampOfOpen(int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return {};
    return stampOf(info);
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
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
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
    // Room for the whole file at once: grown a chunk at a time, a buffer ends up to twice the file's size.
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size < limit)
        bytes.reserve(qsizetype(info.st_size) + 1);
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

namespace {

// Splits a text into pieces for UTF-8 a buffer's worth at a time; a piece never ends inside a surrogate pair.
struct Pieces {
    static constexpr qsizetype units = 8192;
    explicit Pieces(QStringView whole)
        : text(whole)
    {
    }
    QStringView text;
    QStringEncoder encoder{QStringEncoder::Utf8};
    char buffer[3 * units];
    // The UTF-8 of the next piece; empty once the text is done.
    QByteArrayView next()
    {
        qsizetype size = std::min(units, text.size());
        if (size < text.size() && text[size - 1].isHighSurrogate())
            --size;
        char *end = encoder.appendToBuffer(buffer, text.first(size));
        text = text.sliced(size);
        return QByteArrayView(buffer, end - buffer);
    }
};

} // namespace

bool holdsText(QByteArrayView bytes, QStringView text)
{
    Pieces pieces(text);
    for (qsizetype done = 0;;) {
        const QByteArrayView piece = pieces.next();
        if (piece.isEmpty() && pieces.text.isEmpty())
            return done == bytes.size();
        if (bytes.sliced(done).size() < piece.size() || bytes.sliced(done, piece.size()) != piece)
            return false;
        done += piece.size();
    }
}

std::optional<bool> holdsText(int fd, QStringView text)
{
    Pieces pieces(text);
    char chunk[3 * Pieces::units];
    for (qint64 done = 0;;) {
        const QByteArrayView piece = pieces.next();
        const bool last = piece.isEmpty() && pieces.text.isEmpty();
        // One byte past the text's end tells whether the file goes on.
        const qsizetype wanted = last ? 1 : piece.size();
        qsizetype got = 0;
        while (got < wanted) {
            const ssize_t count = ::pread(fd, chunk + got, size_t(wanted - got), off_t(done + got));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return std::nullopt;
            if (count == 0)
                break;
            got += count;
        }
        if (last)
            return got == 0;
        if (got != wanted || QByteArrayView(chunk, got) != piece)
            return false;
        done += got;
    }
}

QByteArray pathOf(int fd, const QByteArray &given)
{
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0)
        return {};
    char link[PATH_MAX + 1];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(proc.constData(), link, sizeof link);
    if (length > 0 && length <= PATH_MAX && link[0] == '/')
        return QByteArray(link, length);
    if (length >= 0 || ::access("/proc/self/fd", F_OK) == 0 || given.isEmpty())
        return {};
    // Without /proc, the C library resolves the path, and what it names must be what is open.
    char *real = ::realpath(given.constData(), nullptr);
    if (!real)
        return {};
    const QByteArray path(real);
    std::free(real);
    struct stat named = {};
    return ::stat(path.constData(), &named) == 0 && sameFile(named, opened) ? path : QByteArray();
}

int openPath(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool renameUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace configfile
