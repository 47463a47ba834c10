#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <ctime>
#include <optional>
#include <sys/types.h>

// The configuration file on disk: reading it, and replacing its text as a careful editor does, so that
// a save changes the text and nothing else that is set on the file.
//
// A path is bytes, exactly as given; it need not be valid UTF-8. It is resolved as the kernel resolves
// it, through every symlink, and the file it names is the one read and replaced. One object is one
// session: it holds the folder's lock from construction to destruction, so that saves of the same
// folder by this program, in any process, follow one another instead of crossing.
class ConfigFile {
    Q_DECLARE_TR_FUNCTIONS(ConfigFile)
public:
    // No configuration is that large; a larger file is refused before any of it is read.
    static constexpr qint64 sizeLimit = qint64(16) << 20;

    // Enough of what a read found to tell later whether the file changed since.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        // What was read: a rewrite within one tick of a coarse clock leaves the times as they were.
        QByteArray bytes;
        // Compares what the file system says; the bytes are compared apart.
        bool operator==(const Stamp &other) const;
    };

    struct Contents {
        // None when the read failed; error then says why.
        std::optional<QString> text;
        QString error;
        // Nothing is at the path (or a symlink there points at nothing): a save creates the file.
        bool missing = false;
        Stamp stamp;
    };

    enum class Outcome {
        Replaced,
        // The file is no longer what the read saw; nothing was written.
        Changed,
        Failed,
    };
    struct Replacement {
        Outcome outcome = Outcome::Failed;
        QString error;
    };

    explicit ConfigFile(const QByteArray &path);
    ~ConfigFile();
    ConfigFile(const ConfigFile &) = delete;
    ConfigFile &operator=(const ConfigFile &) = delete;

    // The file's text, read as UTF-8. A save of this program that was cut short while writing in place
    // is put right first.
    Contents read();
    // Replaces the file's text with text, as long as the file is still what expected describes.
    Replacement replace(const QString &text, const Stamp &expected);

    // The path the kernel resolves path to; for a missing file (or a symlink to one), where it would be
    // created. Empty, with errno's value in error, when it cannot be resolved (a loop, a missing folder).
    static QByteArray resolved(const QByteArray &path, int *error);
    // Why a file of this type is neither read nor replaced; none for a regular file.
    static std::optional<QString> notRegular(mode_t mode);

private:
    enum class Lock { Held, Unavailable, Busy };

    std::optional<QString> repair();
    Replacement replaceByRename(const QByteArray &bytes, int original, const struct stat *existing,
                                const Stamp &expected, bool *keptEverything);
    Replacement replaceInPlace(int fd, const QByteArray &oldBytes, const QByteArray &bytes);
    QByteArray siblingName(const char *kind, int alternative) const;
    int createSibling(const char *kind, mode_t mode, QByteArray *name, QString *error) const;
    void syncFolder() const;

    int m_resolveError = 0;
    QByteArray m_target;
    QByteArray m_folder;
    int m_folderFd = -1;
    Lock m_lock = Lock::Unavailable;
};
