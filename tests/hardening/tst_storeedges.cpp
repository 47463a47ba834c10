/*
 * Drives a ConfigStore on real files and checks how it loads and saves at the edges: huge files
 * and lines, NUL bytes, invalid UTF-8, paths that are no regular file, and files or folders that
 * change between load and save. The usual path is to write a text, load it, set the language
 * field, save, and compare the whole file with the input whose language line alone was exchanged.
 * Failure cases also check that the store reports a reason and leaves the disk as it was. Where a
 * load could hang, a Watchdog thread runs beside it and ends the process. The read-only folder
 * case, when started as root, moves the store into a child process and talks to it line by line.
 */
#include "HardeningSupport.h"
#include "config/ConfigStore.h"
#include "config/ConfigWriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace HardeningSupport;

namespace {

// Ends the test process with a message if a load or save blocks or eats memory, instead of taking the
// machine with it: a FIFO that is opened for reading waits for a writer, /dev/zero never ends. The limit is
// far above what a load takes on the busiest machine.
class Watchdog {
public:
    // The pointer what is kept, not copied, so it must outlive the object; the callers pass string
    // literals. The thread starts inside the constructor and uses the other members from its first
    // step.
    explicit Watchdog(const char *what, std::chrono::seconds limit = std::chrono::seconds(240))
        : m_thread([this, what, limit] {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            std::unique_lock lock(m_mutex);
            while (!m_done) {
                // The shift is done in qint64 because 3 << 30 is 3221225472 bytes (3 GiB), which
                // does not fit a 32-bit int. Time catches a blocked open; memory catches a read
                // that never ends, long before the deadline.
                if (std::chrono::steady_clock::now() > deadline || residentBytes() > (qint64(3) << 30)) {
                    std::fprintf(stderr, "FAIL: %s blocked or grew without end\n", what);
                    std::fflush(stderr);
                    // _exit ends the process without running destructors or exit handlers. The
                    // test thread may be stuck inside a load, so an orderly shutdown could wait
                    // for it forever.
                    _exit(3);
                }
                // The wait gives up the mutex, which lets the destructor set m_done. Early or
                // spurious wake-ups do no harm, as the loop checks its conditions again. Without a
                // wake-up, time and memory are looked at about every 50 ms.
                m_wake.wait_for(lock, std::chrono::milliseconds(50));
            }
        })
    {
    }
    // The flag is set under the mutex so that the thread cannot miss it between its test of m_done
    // and its wait. The join is required: destroying a std::thread that is still joinable
    // terminates the program.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    // Must stay the last member. Members are initialised in declaration order, and the thread uses
    // the mutex, the condition variable and the flag as soon as it starts.
    std::thread m_thread;
};

// Inserts line straight after the first occurrence of after. The marker has to occur in text, and
// line has to bring its own line break, or it would run into the line that follows.
QByteArray withLine(const QByteArray &text, const QByteArray &after, const QByteArray &line)
{
    QByteArray out = text;
    const qsizetype at = out.indexOf(after);
    Q_ASSERT(at >= 0);
    out.insert(at + after.size(), line);
    return out;
}

// The text with its one language line set to the given value, as a save of that edit must write it.
QByteArray withLanguage(QByteArray text, const QByteArray &language)
{
    // The leading line break ties the match to the start of a line, so a longer key that merely
    // ends in "language" is not taken. Both line breaks are part of the match and are therefore
    // put back below.
    const QByteArray from = "\nlanguage = 'en'\n";
    const qsizetype at = text.indexOf(from);
    Q_ASSERT(at >= 0);
    return text.replace(at, from.size(), QByteArray("\nlanguage = '" + language + "'\n"));
}

// Compares two drafts by the text the writer makes of them from an empty original. A difference
// that the writer does not put into its text goes unnoticed here.
bool isDefaultDraft(const ConfigDraft &draft)
{
    const ConfigDraft defaults;
    return ConfigWriter::savedText(draft, QString()) == ConfigWriter::savedText(defaults, QString());
}

// What lstat tells about a path, reduced to what must survive a save: the file type bits and, for
// a device node, its device number. A type of 0 stands for a path that could not be examined.
struct Node {
    mode_t type = 0;
    dev_t rdev = 0;
};

Node nodeAt(const QString &path)
{
    // lstat does not follow symlinks, so a link is reported as a link. To examine a link's target,
    // the caller has to pass the target's own path.
    struct stat st = {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {mode_t(st.st_mode & S_IFMT), st.st_rdev};
}

} // namespace

// The class has no members, so the tests share no state: each makes its own temporary folder, or
// only loads a system device. Qt Test pairs a slot with its rows by name, so a slot and its _data
// partner must be renamed together.
class StoreEdgesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void largeFileKeepsEveryByte();
    void longLineKeepsEveryByte_data();
    void longLineKeepsEveryByte();
    void nulBytesAreKept_data();
    void nulBytesAreKept();
    void invalidUtf8IsAReadFailure_data();
    void invalidUtf8IsAReadFailure();
    void notARegularFile_data();
    void notARegularFile();
    void systemDevicesAreNotRead_data();
    void systemDevicesAreNotRead();
    void fileVanishesBeforeSave();
    void directoryVanishesBeforeSave();
    void directoryTurnsReadOnlyBeforeSave();
};

void StoreEdgesTest::largeFileKeepsEveryByte()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    QByteArray text = baseText();
    text += "\n[bulk]\n";
    // Just below the size limit of a configuration.
    constexpr qsizetype size = qsizetype(15) << 20;
    // The loop stops only after the size is reached, so the last pass can go past it. One pass
    // adds a key line of under 90 bytes and at times a short comment, which fits in the 200 spare
    // bytes.
    text.reserve(size + 200);
    for (int i = 0; text.size() < size; ++i) {
        // A comment goes in before every 64th key: "# block 0" before key0, "# block 1" before
        // key64.
        if (i % 64 == 0)
            text += "# block " + QByteArray::number(i / 64) + "\n";
        // The running number keeps the keys distinct; TOML does not allow a key twice in one
        // table.
        text += "key" + QByteArray::number(i)
            + " = 'lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod'\n";
    }
    QVERIFY(writeFile(path, text));

    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
    QCOMPARE(store.draft().language, QStringLiteral("en"));
    store.setField(&ConfigDraft::language, QStringLiteral("fr"));
    store.save();
    QCOMPARE(store.status(), QStringLiteral("Saved"));
    QVERIFY(!store.errorMessage());
    // Compares the complete file, so a single byte reformatted, lost or moved anywhere in the 15
    // MiB fails the test.
    QVERIFY(fileBytes(path) == withLanguage(text, "fr"));
}

// The mode column holds what the draft must show as hotkeyMode after the load. Only the managed
// row changes it, to the value of 1048576 characters; the other two rows leave the base text's
// push_to_talk in force.
void StoreEdgesTest::longLineKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("mode");
    const QByteArray mib(1 << 20, 'x');
    QTest::newRow("comment") << "# " + mib + "\n" << QStringLiteral("push_to_talk");
    QTest::newRow("unmanaged value") << "notes = '" + mib + "'\n" << QStringLiteral("push_to_talk");
    QTest::newRow("managed value") << "mode = '" + mib + "'\n" << QString::fromLatin1(mib);
}

void StoreEdgesTest::longLineKeepsEveryByte()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    QByteArray text = baseText();
    // The managed row replaces the existing mode line, because a second one in the same table
    // would be a duplicate key and no valid TOML. The other lines are new and can simply be
    // inserted below the table header.
    if (line.startsWith("mode"))
        text.replace("mode = 'push_to_talk'\n", line);
    else
        text = withLine(text, "[hotkeys]\n", line);
    QVERIFY(writeFile(path, text));

    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
    QCOMPARE(store.draft().hotkeyMode, mode);
    store.setField(&ConfigDraft::language, QStringLiteral("fr"));
    store.save();
    QCOMPARE(store.status(), QStringLiteral("Saved"));
    QVERIFY(fileBytes(path) == withLanguage(text, "fr"));
}

void StoreEdgesTest::nulBytesAreKept_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("savedLine");
    // The length is given because a QByteArray made from a plain C string ends at the first NUL.
    // It counts every byte without the literal's own terminator: '#', ' ', 'a', NUL, 'b' and the
    // line break make 6.
    QTest::newRow("comment") << QByteArray("# a\0b\n", 6) << QByteArray("# a\0b\n", 6);
    QTest::newRow("unmanaged value") << QByteArray("notes = 'a\0b'\n", 14) << QByteArray("notes = 'a\0b'\n", 14);
    QTest::newRow("line of NULs") << QByteArray(64, '\0') + '\n' << QByteArray(64, '\0') + '\n';
    // No single-line TOML string may hold a NUL: the writer drops it.
    QTest::newRow("managed value") << QByteArray("ending_action = 'a\0b'\n", 22) << QByteArray("ending_action = 'ab'\n");
}

void StoreEdgesTest::nulBytesAreKept()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, savedLine);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    QByteArray text = baseText();
    // ending_action is already in the base text, so its line is exchanged rather than added, which
    // would make a duplicate key.
    if (line.startsWith("ending_action"))
        text.replace("ending_action = 'none'\n", line);
    else
        text = withLine(text, "[output]\n", line);
    QVERIFY(writeFile(path, text));

    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
    store.setField(&ConfigDraft::language, QStringLiteral("fr"));
    store.save();
    QCOMPARE(store.status(), QStringLiteral("Saved"));
    // The expected text starts from the language edit and then swaps the tested line for its saved
    // form. For the first three rows both are equal and the swap changes nothing. For the managed
    // row the 22 bytes become 21: a save writes that field anew although only the language was
    // edited.
    QCOMPARE(fileBytes(path), withLanguage(text, "fr").replace(line, savedLine));
}

// Each row is a byte sequence that a strict UTF-8 decoder must refuse, though a lenient one might
// turn it into a character. In C0 AF, for instance, the payload bits are 00000 and 101111, which
// give 0x2F, a slash that must be written as one byte.
void StoreEdgesTest::invalidUtf8IsAReadFailure_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("surrogate U+D800") << QByteArray("\xed\xa0\x80");
    QTest::newRow("surrogate U+DFFF") << QByteArray("\xed\xbf\xbf");
    QTest::newRow("surrogate pair, CESU-8") << QByteArray("\xed\xa0\xbd\xed\xb8\x80");
    QTest::newRow("overlong slash, 2 bytes") << QByteArray("\xc0\xaf");
    QTest::newRow("overlong U+007F, 2 bytes") << QByteArray("\xc1\xbf");
    QTest::newRow("overlong slash, 3 bytes") << QByteArray("\xe0\x80\xaf");
    QTest::newRow("overlong slash, 4 bytes") << QByteArray("\xf0\x80\x80\xaf");
    QTest::newRow("overlong NUL, 2 bytes") << QByteArray("\xc0\x80", 2);
    // The payload is 4 << 18 plus 0x10 << 12, that is 0x110000: the first value past the last code
    // point.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("stray continuation") << QByteArray("\x80");
    // E2 announces three bytes. In the test's text a line break follows the second one, so the
    // sequence is broken off in mid-file, not at its end.
    QTest::newRow("cut short") << QByteArray("\xe2\x82");
    QTest::newRow("0xFF") << QByteArray("\xff");
}

// A file that is not UTF-8 is never read as a text with replacement characters, and never overwritten by
// a save that did not start from it: the first load fails, and so does the save after it.
void StoreEdgesTest::invalidUtf8IsAReadFailure()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    // The bytes sit in a comment, so the text has no other fault in it and the load can fail only
    // because of the encoding.
    const QByteArray text = withLine(baseText(), "[model]\n", "# caf" + bytes + "\n");
    QVERIFY(writeFile(path, text));

    ConfigStore fresh(path);
    QCOMPARE(fresh.status(), QStringLiteral("Could not load config"));
    QVERIFY(fresh.errorMessage() && !fresh.errorMessage()->isEmpty());
    // A failed first load leaves the default draft and an empty original text. A save from that
    // state would replace the user's file with defaults, which is why it has to be refused below.
    QVERIFY(isDefaultDraft(fresh.draft()));
    QVERIFY(fresh.originalText().isEmpty());
    fresh.save();
    QCOMPARE(fresh.status(), QStringLiteral("Save failed"));
    QVERIFY(fresh.errorMessage() && !fresh.errorMessage()->isEmpty());
    QCOMPARE(fileBytes(path), text);
    // The folder holds the configuration alone, so the refused save left no temporary file behind.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});

    // A reload that meets the bad bytes keeps the user's edits and the last good text.
    QVERIFY(writeFile(path, baseText()));
    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
    store.setField(&ConfigDraft::language, QStringLiteral("fr"));
    // Exchanges the file under a store that has loaded it and holds an unsaved edit; the reload
    // then meets the bad bytes.
    QVERIFY(writeFile(path, text));
    store.load();
    QCOMPARE(store.status(), QStringLiteral("Could not load config"));
    QVERIFY(store.errorMessage() && !store.errorMessage()->isEmpty());
    QCOMPARE(store.draft().language, QStringLiteral("fr"));
    QCOMPARE(store.originalText(), QString::fromUtf8(baseText()));
}

void StoreEdgesTest::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("symlink to a FIFO") << QStringLiteral("symlink-fifo");
    QTest::newRow("socket") << QStringLiteral("socket");
    QTest::newRow("character device like /dev/null") << QStringLiteral("null");
    QTest::newRow("character device like /dev/zero") << QStringLiteral("zero");
}

// Loading fails at once with a reason, and saving leaves the node as it is: replacing a FIFO or a device
// node by a regular file is no save. The devices are made in a scratch folder: a save aimed at the real
// /dev/null, run as root, would replace the machine's /dev/null.
void StoreEdgesTest::notARegularFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    const QByteArray native = QFile::encodeName(path);
    // The path whose node is compared before and after. It equals path except for the symlink row,
    // where it names the FIFO behind the link.
    QString nodePath = path;
    if (kind == u"directory") {
        QVERIFY(QDir().mkdir(path));
        // A file inside shows at the end whether the directory's content survived the save
        // attempt.
        QVERIFY(writeFile(path + QStringLiteral("/inside.toml"), baseText()));
    } else if (kind == u"fifo") {
        QCOMPARE(mkfifo(native.constData(), 0644), 0);
    } else if (kind == u"symlink-fifo") {
        nodePath = dir.filePath(QStringLiteral("target"));
        QCOMPARE(mkfifo(QFile::encodeName(nodePath).constData(), 0644), 0);
        QVERIFY(QFile::link(nodePath, path));
    } else if (kind == u"socket") {
        // Binding creates the socket's node in the file system, and closing the descriptor does
        // not remove it. The path therefore stays a socket for the rest of the test.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a fixed array. The strict comparison leaves at least one byte after the
        // path, which the zeroed structure supplies as the terminating NUL.
        QVERIFY(size_t(native.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
    } else {
        // On Linux, character device 1:3 is /dev/null and 1:5 is /dev/zero. The nodes made here
        // act like the real ones but live in the temporary folder.
        const unsigned minor = kind == u"null" ? 3 : 5;
        // Making device nodes takes a privilege that ordinary users and many containers lack, so a
        // failure skips the row instead of failing it.
        if (mknod(native.constData(), S_IFCHR | 0666, makedev(1, minor)) != 0)
            QSKIP(qPrintable(
                QStringLiteral("cannot make a device node here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    }
    const Node before = nodeAt(nodePath);

    {
        // Declared before the store, so it is destroyed after it and covers load, save and the
        // store's destructor. The block ends its watch before the nodes are compared.
        Watchdog watchdog("loading a path that is no regular file");
        ConfigStore store(path);
        QCOMPARE(store.status(), QStringLiteral("Could not load config"));
        QVERIFY(store.errorMessage() && !store.errorMessage()->isEmpty());
        QVERIFY(store.originalText().isEmpty());
        store.save();
        QCOMPARE(store.status(), QStringLiteral("Save failed"));
        QVERIFY(store.errorMessage() && !store.errorMessage()->isEmpty());
    }
    const Node after = nodeAt(nodePath);
    // Had the save put a regular file in place of the node, the type would differ; had the node
    // vanished, the type would be 0. The device number tells one character device from another.
    QCOMPARE(after.type, before.type);
    QCOMPARE(after.rdev, before.rdev);
    if (kind == u"directory")
        QCOMPARE(fileBytes(path + QStringLiteral("/inside.toml")), QByteArray(baseText()));
    // The comparison above looked at the FIFO behind the link. The link needs its own check, since
    // a save could replace it and leave the FIFO untouched.
    if (kind == u"symlink-fifo")
        QVERIFY(QFileInfo(path).isSymLink());
}

void StoreEdgesTest::systemDevicesAreNotRead_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null");
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero");
}

// Only loaded: saving is tried on scratch copies of these nodes above.
void StoreEdgesTest::systemDevicesAreNotRead()
{
    QFETCH(QString, path);
    // Reading /dev/zero would go on until the memory limit stops it. /dev/null would give an empty
    // text at once, so there only the status and the message show that the load was refused.
    Watchdog watchdog("loading a device");
    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Could not load config"));
    QVERIFY(store.errorMessage() && !store.errorMessage()->isEmpty());
    QVERIFY(isDefaultDraft(store.draft()));
}

// The file is gone but its folder is not: the save writes the whole text anew.
void StoreEdgesTest::fileVanishesBeforeSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    QVERIFY(writeFile(path, baseText()));
    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
    // The store still holds the text it loaded, so the file can be written in full with the
    // comments and formatting it had.
    QVERIFY(QFile::remove(path));
    store.setField(&ConfigDraft::language, QStringLiteral("fr"));
    store.save();
    QCOMPARE(store.status(), QStringLiteral("Saved"));
    QVERIFY(!store.errorMessage());
    QCOMPARE(fileBytes(path), withLanguage(baseText(), "fr"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
}

void StoreEdgesTest::directoryVanishesBeforeSave()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("murmex"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/config.toml");
    QVERIFY(writeFile(path, baseText()));
    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
    // The folder goes too. The save has to fail and must not create the folder again, which the
    // last check confirms.
    QVERIFY(QDir(folder).removeRecursively());
    store.setField(&ConfigDraft::language, QStringLiteral("fr"));
    store.save();
    QCOMPARE(store.status(), QStringLiteral("Save failed"));
    QVERIFY(store.errorMessage());
    // This is the system's wording for ENOENT, so the message has to carry the actual cause and
    // not just say that saving failed.
    QVERIFY2(store.errorMessage()->contains(QStringLiteral("No such file or directory")),
             qPrintable(*store.errorMessage()));
    QCOMPARE(store.originalText(), QString::fromUtf8(baseText()));
    QVERIFY(!QFileInfo::exists(folder));
}

// Root ignores permission bits, so as root the store works in a child that drops to uid and gid 65534
// (nobody) before it loads, and the test, still root, makes the folder read-only between that load and the
// save. Run by an ordinary user, the store in this process meets the permission bits itself.
void StoreEdgesTest::directoryTurnsReadOnlyBeforeSave()
{
    if (geteuid() != 0) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.toml"));
        QVERIFY(writeFile(path, baseText()));
        ConfigStore store(path);
        QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
        // Read and execute on a folder still allow its files to be found and opened, but no entry
        // can be created, renamed or removed. Replacing the file through a new one is thus
        // impossible, though the file itself stays writable.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        store.setField(&ConfigDraft::language, QStringLiteral("fr"));
        store.save();
        // Write permission comes back before any result is checked. A failing QCOMPARE leaves the
        // function at once, and the temporary folder could not be emptied while it is read-only.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(store.status(), QStringLiteral("Save failed"));
        // The folder refuses, not the file, and the reason says so.
        QCOMPARE(store.errorMessage(),
                 std::optional(QStringLiteral("The folder %1 cannot be written, so the file cannot be replaced safely.")
                                   .arg(QFileInfo(dir.path()).canonicalFilePath())));
        QCOMPARE(fileBytes(path), QByteArray(baseText()));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("config.toml")});
        return;
    }
    QTemporaryDir dir;
    // QTemporaryDir makes its folder accessible to the owner alone. Mode 0755 lets the child, as
    // another user, pass through it to the folder below.
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString folder = dir.filePath(QStringLiteral("murmex"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/config.toml");
    QVERIFY(writeFile(path, baseText()));
    // The folder and the file go to the child's user. It then meets the owner's permission bits,
    // as a normal user does with their own configuration.
    QCOMPARE(chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    QCOMPARE(chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    const QByteArray folderNative = QFile::encodeName(folder);

    QProcess probe;
    // The child loads path and prints the status as one line. After that, each "save" line on its
    // input is answered by one line with three fields separated by '|'.
    probe.start(QStringLiteral(STORE_PROBE), {QStringLiteral("as-nobody"), path});
    QVERIFY(probe.waitForStarted());
    // Waits until a whole line has arrived or the child has ended. An empty result from an ended
    // child means that it left without an answer.
    auto nextLine = [&probe] {
        while (!probe.canReadLine() && probe.state() == QProcess::Running)
            probe.waitForReadyRead(30000);
        return QString::fromUtf8(probe.readLine()).trimmed();
    };
    const QString loaded = nextLine();
    // Exit code 4 is the child's sign that it could not change its user. Any other early end goes
    // on to the comparison below and fails there.
    if (loaded.isEmpty() && probe.waitForFinished(5000) && probe.exitCode() == 4)
        QSKIP("this system does not let root drop to uid 65534");
    QCOMPARE(loaded, QStringLiteral("Loaded config.toml"));

    // The status line has been read by now, so the load is over and the change falls between load
    // and save. Root can change the mode although the folder belongs to another user.
    QCOMPARE(chmod(folderNative.constData(), 0555), 0);
    probe.write("save\n");
    const QStringList refused = nextLine().split(u'|');
    // Checked before the fields are indexed, because a missing or short answer would make the
    // accesses below go out of range.
    QCOMPARE(refused.size(), 3);
    QCOMPARE(refused[0], QStringLiteral("Save failed"));
    // The folder refuses, not the file, and the reason says so.
    QCOMPARE(refused[1],
             QStringLiteral("The folder %1 cannot be written, so the file cannot be replaced safely.")
                 .arg(QFileInfo(folder).canonicalFilePath()));
    QCOMPARE(refused[2], QStringLiteral("kept"));
    QCOMPARE(fileBytes(path), QByteArray(baseText()));
    QCOMPARE(entries(folder), QStringList{QStringLiteral("config.toml")});

    // The same store, still running, now gets its permission back. The second save has to succeed,
    // so a refused save must not leave the store unable to save.
    QCOMPARE(chmod(folderNative.constData(), 0755), 0);
    probe.write("save\n");
    const QStringList saved = nextLine().split(u'|');
    // value() gives an empty string for a missing field, so a short answer fails the comparison
    // instead of reading out of range.
    QCOMPARE(saved.value(0), QStringLiteral("Saved"));
    QCOMPARE(saved.value(2), QStringLiteral("changed"));
    // The child makes the language edit itself; this test only expects the value de2 in the file.
    QCOMPARE(fileBytes(path), withLanguage(baseText(), "de2"));
    // Closing the channel gives the child the end of its input, on which it must finish by itself
    // with exit code 0.
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
}

QTEST_GUILESS_MAIN(StoreEdgesTest)
#include "tst_storeedges.moc"
