// The configuration file on disk, as one session of reading it and replacing its text sees it.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <ctime>
#include <functional>
#include <optional>
#include <sys/types.h>

// The configuration file on disk: reading it, and replacing its text as a careful editor does, so that
// a save changes the text and nothing else that is set on the file.
//
// A path is bytes, exactly as given; it need not be valid UTF-8. The kernel resolves it when the file is
// opened, with its own link protections, and the folder and name the opened file really has are where the
// save puts its helper files and replaces the file. One object is one session: it may hold a lock that
// only this user can take, so that this user's saves of the file, in any process, follow one another.
class ConfigFile {
    Q_DECLARE_TR_FUNCTIONS(ConfigFile)
public:
    // No configuration is that large; a larger file is refused before any of it is read.
    static constexpr qint64 sizeLimit = qint64(16) << 20;
    // How long a read waits for a file another program is writing to hold still.
    static constexpr int steadyWaitMs = 1000;
    // How long a text that changed since the last read, or an empty one, must stay as it is before it is
    // believed.
    static constexpr int settleMs = 40;

    // Enough of what a read found to tell later whether the file changed since.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        // What was read or written, as the text the file holds the UTF-8 of: a rewrite within one tick of a
        // coarse clock leaves the times as they were. The store's copy of the text shares it.
        QString text;
        // The folder the file is in (also for a missing file), compared apart: the same path may come to
        // lead into another folder, moved there or mounted over it.
        dev_t folderDevice = 0;
        ino_t folderInode = 0;
        bool sameFolder(const Stamp &other) const
        {
            return folderInode == 0 || other.folderInode == 0
                || (folderDevice == other.folderDevice && folderInode == other.folderInode);
        }
        // Compares what the file system says; the text and the folder are compared apart.
        bool operator==(const Stamp &other) const;
    };

    struct Contents {
        // None when the read failed; error then says why.
        std::optional<QString> text;
        QString error;
        // Nothing is at the path (or a symlink there points at nothing): a save creates the file.
        bool missing = false;
        // Another program kept writing the file for longer than a read waits for it to hold still.
        bool unsteady = false;
        Stamp stamp;
    };

    enum class Outcome {
        Replaced,
        // The new text replaced the file, but the disk did not confirm it; error says why.
        Unsynced,
        // The file is no longer what the read saw; nothing was written.
        Changed,
        Failed,
    };
    struct Replacement {
        Outcome outcome = Outcome::Failed;
        QString error;
        // The file as the replacement left it, for the next read to tell whether anyone wrote it since.
        Stamp stamp;
    };

    // Takes the lock if no other save of this user holds it, waiting no more than a moment.
    explicit ConfigFile(const QByteArray &path);
    ~ConfigFile();
    ConfigFile(const ConfigFile &) = delete;
    ConfigFile &operator=(const ConfigFile &) = delete;

    // Tries once more to take the lock; true once it is held.
    bool tryLock();
    bool locked() const { return m_lockFd >= 0; }
    // Another save of this user holds the lock (rather than no lock being possible here).
    bool lockBusy() const { return m_lockBusy; }
    // Why no lock can be had for this file at all; empty while it is held, busy, or the file was not found.
    const QString &lockError() const { return m_lockError; }

    // The file's text, read as UTF-8, once it holds still: a text that is not the one last describes, or
    // an empty one, is believed only after it stayed so for a moment, since another program may be
    // writing it piece by piece. A save of this program that was cut short while writing in place is put
    // right first, when this session holds the lock. A file that still holds the last text gives that text
    // back, shared, without a copy. Any other text's bytes are shown to `beforeDecoding`, when given, before
    // they are decoded (and found to be UTF-8 or not), so that a parse of them need not share the memory with
    // the text.
    Contents read(const Stamp &last, const std::function<void(const QByteArray &)> &beforeDecoding = {});
    Contents read() { return read(Stamp()); }
    // Replaces the file's text with text, as long as the file is still what expected describes.
    Replacement replace(const QString &text, const Stamp &expected);

    // The path the kernel resolves path to; for a missing file (or a symlink to one), where it would be
    // created. Empty, with errno's value in error, when it cannot be resolved (a loop, a missing folder,
    // a link the kernel refuses to follow).
    static QByteArray resolved(const QByteArray &path, int *error);
    // The first folder of path's that does not exist, as the kernel resolves it; empty when the folder the
    // file would be in is there (or cannot be told).
    static QByteArray missingFolder(const QByteArray &path);
    // Makes the folders of folder below home that are missing, each this user's alone; none, or why not.
    static std::optional<QString> makeFolders(const QByteArray &home, const QByteArray &folder);
    // Why a file of this type is neither read nor replaced; none for a regular file.
    static std::optional<QString> notRegular(mode_t mode);

private:
    void unlock();
    void noteFolder(Stamp *stamp) const;
    bool locate(int fd, int *error);
    bool locateMissing(int *error);
    std::optional<QString> repair(int fd);
    Replacement replaceByRename(const QByteArray &bytes, int original, const struct stat *existing,
                                const Stamp &expected, bool *keptEverything);
    Replacement replaceInPlace(int fd, const QByteArray &oldBytes, const QByteArray &bytes, const Stamp &expected);
    Replacement replaced(const QByteArray &bytes, const Stamp &expected);
    QByteArray helperName(const char *kind, int alternative, bool perUser = true) const;
    int createHelper(mode_t mode, QByteArray *name, QString *error) const;
    QString folderRefusal(int error) const;
    int syncFolder() const;

    QByteArray m_path;
    // Where the file really is: its folder (open, and as a path for messages) and its name there.
    int m_folderFd = -1;
    QByteArray m_folder;
    QByteArray m_name;
    int m_locateError = 0;
    int m_lockFd = -1;
    int m_lockFolderFd = -1;
    QByteArray m_lockName;
    QString m_lockError;
    bool m_lockBusy = false;
};
