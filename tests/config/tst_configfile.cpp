#include "HardeningSupport.h"
#include "config/ConfigStore.h"
#include "config/ConfigWriter.h"
#include "config/file/ConfigFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace HardeningSupport;

namespace {

// Serves as uid and gid alike: the chown and setresgid calls pass it for the group too.
constexpr uid_t nobody = 65534;
// The unprivileged children's $XDG_RUNTIME_DIR, inside the test's own folder, so that their locks go
// nowhere else.
QByteArray nobodyRuntime;

// System calls take the encoded bytes. The result is a temporary, so native(x).constData() holds
// only until the end of the full expression: long enough for a call, not for a pointer that is
// kept.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

struct stat statOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(native(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

// Runs fn in a child process, as uid user when that is not -1 and the test runs as root, and returns its
// answer. setUp runs in the child, after the change of user.
QString inChildAs(const std::function<QString()> &fn, uid_t user, const std::function<void()> &setUp)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return u"<pipe failed>"_s;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (user != uid_t(-1) && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0))
            ::_exit(3);
        if (setUp)
            setUp();
        const QByteArray answer = fn().toUtf8();
        for (qsizetype done = 0; done < answer.size();) {
            const ssize_t n = ::write(fds[1], answer.constData() + done, size_t(answer.size() - done));
            if (n <= 0)
                ::_exit(4);
            done += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray answer;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 120'000) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return u"<child ended with status %1>"_s.arg(status);
    return QString::fromUtf8(answer);
}

// Runs fn in a child process, as uid 65534 when asked and the test runs as root, and returns its answer.
QString inChild(const std::function<QString()> &fn, bool asNobody)
{
    return inChildAs(fn, asNobody ? nobody : uid_t(-1), [asNobody] {
        if (asNobody && ::geteuid() == nobody)
            ::setenv("XDG_RUNTIME_DIR", nobodyRuntime.constData(), 1);
    });
}

// Every extended attribute of the file, ACLs included, with its value.
QMap<QByteArray, QByteArray> attributesOf(const QString &path)
{
    QMap<QByteArray, QByteArray> attributes;
    // 65536 bytes is the most Linux returns for a list of names or for one value, so a single call
    // is enough, without asking for the size first.
    QByteArray names(65536, '\0');
    const ssize_t size = ::llistxattr(native(path).constData(), names.data(), size_t(names.size()));
    // A file without attributes and a file system that has none both give an empty map.
    if (size <= 0)
        return attributes;
    names.truncate(size);
    // The names come one after another, each closed by a NUL: "user.a\0user.b\0" splits into two
    // names and an empty rest, which is skipped.
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t length = ::lgetxattr(native(path).constData(), name.constData(), value.data(),
                                           size_t(value.size()));
        // A value that cannot be read is kept as empty, so its name still counts in a comparison.
        value.truncate(std::max<ssize_t>(length, 0));
        attributes.insert(name, value);
    }
    return attributes;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000))
        return u"<%1 did not finish>"_s.arg(program);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return u"<%1 failed: %2>"_s.arg(program, QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Bytes this process has read through read() and the like so far.
qint64 bytesRead()
{
    const QList<QByteArray> lines = fileBytes(u"/proc/self/io"_s).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The comment line shows whether a save edited the old text or wrote a new one, and there is no
// language key, so a language found later must come from the save.
const QByteArray plainConfig = "# mine\n[model]\nsize = 'small'\n";

// Where a child process dies during an in-place save, for the test that puts such a save right. The calls
// below stand in front of the C library's in this test program only, and do nothing unless it is set.
enum class KillPoint { None, BeforeWrite, InsideWrite, BeforeTruncate, BeforeCopyRemoved };
// Set inside the child, after its read, so that neither the read's own calls nor the parent can be
// killed by it.
KillPoint killPoint = KillPoint::None;
// Which sync fails, with EIO, for the tests of a disk that does not confirm a write.
enum class SyncFault { None, Folder, File, Temporary };
// Set in the parent for the length of one save. Temporary matches files by the ".murmex-save" in
// their name, File matches config.toml, and Folder matches any folder.
SyncFault syncFault = SyncFault::None;
// Runs in place of each pause of a read that waits for the file to hold still.
std::function<void()> duringPause;
// Run once, as another program would act, right before the save exchanges the names, or while a folder syncs.
std::function<void()> beforeExchange;
// Both one-shot hooks capture a test's local variables by reference, so a test must clear them
// before it ends in case they never ran.
std::function<void()> duringFolderSync;

// Asks /proc which path the descriptor was opened under, since the calls below get only a number.
// The file must be called exactly config.toml; one that was unlinked meanwhile reads as "...
// (deleted)" and does not match.
bool namesConfig(int fd)
{
    char link[PATH_MAX] = {};
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink adds no terminating NUL, so the text is built from the returned length; -1 on
    // failure gives false.
    const ssize_t length = ::readlink(proc.constData(), link, sizeof link - 1);
    return length > 0 && QByteArray(link, length).endsWith("/config.toml");
}

} // namespace

// Looks for the marker anywhere in the path, unlike namesConfig, so whatever follows
// ".murmex-save" in the name makes no difference.
bool namesTemporary(int fd)
{
    char link[PATH_MAX] = {};
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(proc.constData(), link, sizeof link - 1);
    return length > 0 && QByteArray(link, length).contains(".murmex-save");
}

extern "C" ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    // SIGKILL can be neither caught nor blocked, so no destructor or cleanup of the save runs,
    // just as in a sudden death of the program.
    if (killPoint == KillPoint::BeforeWrite && namesConfig(fd))
        ::raise(SIGKILL);
    // Leaves a half-written text. If the 21 bytes of "[model]\nsize = 'cut'\n" come in one call,
    // 10 of them land, and from the eleventh byte on the file still holds the old text.
    if (killPoint == KillPoint::InsideWrite && namesConfig(fd)) {
        ::syscall(SYS_pwrite64, fd, data, size / 2, offset);
        ::raise(SIGKILL);
    }
    return ::syscall(SYS_pwrite64, fd, data, size, offset);
}

extern "C" int ftruncate(int fd, off_t length)
{
    // At this point the new text lies over the start of the file while the tail of a longer old
    // text still follows it.
    if (killPoint == KillPoint::BeforeTruncate && namesConfig(fd))
        ::raise(SIGKILL);
    return int(::syscall(SYS_ftruncate, fd, length));
}

extern "C" int fsync(int fd)
{
    struct stat info = {};
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    if (folder && duringFolderSync)
        std::exchange(duringFolderSync, nullptr)();
    if ((syncFault == SyncFault::Folder && folder) || (syncFault == SyncFault::File && namesConfig(fd))
        || (syncFault == SyncFault::Temporary && namesTemporary(fd))) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    // Only a swap of two names sets off the hook; other renames pass straight through. It is
    // emptied before it runs, so a save that starts over meets no second disturbance.
    if ((flags & RENAME_EXCHANGE) && beforeExchange)
        std::exchange(beforeExchange, nullptr)();
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

extern "C" int nanosleep(const timespec *wait, timespec *left)
{
    // With the hook set no time passes, so the order of the save's looks and the other program's
    // writes is fixed rather than a matter of timing. The hook stays set and runs at each pause,
    // unlike the one-shot hooks.
    if (duringPause) {
        duringPause();
        return 0;
    }
    return ::clock_nanosleep(CLOCK_MONOTONIC, 0, wait, left);
}

extern "C" int unlinkat(int folder, const char *path, int flags)
{
    // Stops the save just before its copy is deleted, when both the whole new text and the copy
    // are on disk.
    if (killPoint == KillPoint::BeforeCopyRemoved && QByteArray(path).contains(".murmex-backup"))
        ::raise(SIGKILL);
    return int(::syscall(SYS_unlinkat, folder, path, flags));
}

class TestConfigFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // A folder that uid 65534 can reach; owned by it when asked.
    QString freshDir(bool forNobody = false)
    {
        // Counts across all tests and data rows, giving folders 1, 2, 3 and so on, so no row meets
        // what another left behind.
        static int n = 0;
        const QString dir = m_root.filePath(QString::number(++n));
        // mkpath is subject to the umask, so the chmod after it sets the mode outright. Without
        // the search bit for others, uid 65534 could not get in.
        QDir().mkpath(dir);
        ::chmod(native(dir).constData(), 0755);
        // Without root the folder stays with the current user, who is then also the one the
        // children run as.
        if (forNobody && ::geteuid() == 0)
            ::chown(native(dir).constData(), nobody, nobody);
        return dir;
    }

    // Builds a layout from lines "d:folder", "f:file" and "l:name=target".
    static void build(const QString &root, const QStringList &layout)
    {
        // Entries are made in the order given, so a folder must stand before the files and links
        // inside it. A link may be made before its target, or without one.
        for (const QString &entry : layout) {
            const QString what = entry.mid(2);
            if (entry.startsWith(u"d:")) {
                QDir().mkpath(root + u'/' + what);
            } else if (entry.startsWith(u"f:")) {
                writeFile(root + u'/' + what, plainConfig);
            } else {
                // "l:home/.config=dotfiles/config" makes home/.config point to dotfiles/config.
                // The target is stored as written, so a relative one counts from the folder the
                // link lies in, not from root.
                const QStringList parts = what.split(u'=');
                QFile::link(parts[1], root + u'/' + parts[0]);
            }
        }
    }

    // A FAT image of this test's own, mounted through FUSE; empty, after a skip, where that cannot be.
    QString fatMount(const QString &dir)
    {
        const QString mkfs = QStandardPaths::findExecutable(u"mkfs.vfat"_s, {u"/usr/sbin"_s, u"/sbin"_s});
        const QString fusefat = QStandardPaths::findExecutable(u"fusefat"_s);
        const QString fusermount = QStandardPaths::findExecutable(u"fusermount"_s);
        if (mkfs.isEmpty() || fusefat.isEmpty() || fusermount.isEmpty()) {
            QTest::qSkip("No FAT through FUSE here: mkfs.vfat, fusefat or fusermount is missing", __FILE__, __LINE__);
            return {};
        }
        if (!QFileInfo::exists(u"/dev/fuse"_s)) {
            QTest::qSkip("No FAT through FUSE here: there is no /dev/fuse", __FILE__, __LINE__);
            return {};
        }
        const QString image = dir + u"/fat.img";
        const QString mount = dir + u"/mnt";
        QFile file(image);
        if (!QDir().mkdir(mount) || !file.open(QIODevice::WriteOnly) || !file.resize(16 << 20)) {
            QTest::qFail("The FAT image could not be made", __FILE__, __LINE__);
            return {};
        }
        file.close();
        const QString made = run(mkfs, {image});
        if (made.startsWith(u'<')) {
            QTest::qFail(qPrintable(made), __FILE__, __LINE__);
            return {};
        }
        const QString mounted = run(fusefat, {u"-o"_s, u"rw+"_s, image, mount});
        if (mounted.startsWith(u'<') || statOf(mount).st_dev == statOf(dir).st_dev) {
            QTest::qSkip(qPrintable(u"FUSE cannot mount here: "_s + mounted), __FILE__, __LINE__);
            return {};
        }
        m_unmount.push_back([fusermount, mount] { run(fusermount, {u"-u"_s, mount}); });
        return mount;
    }

    // What the test that runs now has mounted, undone after it whatever its outcome.
    std::vector<std::function<void()>> m_unmount;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        ::chmod(native(m_root.path()).constData(), 0755);
        nobodyRuntime = native(m_root.filePath(u"runtime-nobody"_s));
        QCOMPARE(::mkdir(nobodyRuntime.constData(), 0700), 0);
        if (::geteuid() == 0)
            QCOMPARE(::chown(nobodyRuntime.constData(), nobody, nobody), 0);
    }

    void resolvesAsTheKernelDoes_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<int>("error");
        const QStringList dotfiles{u"d:home"_s, u"d:home/dotfiles/config/murmex"_s, u"l:home/.config=dotfiles/config"_s,
                                   u"l:home/dotfiles/config/murmex/config.toml=../../shared.toml"_s};
        QTest::newRow("plain file") << QStringList{u"f:config.toml"_s} << u"config.toml"_s << u"config.toml"_s << 0;
        QTest::newRow("relative link in a symlinked folder")
            << dotfiles + QStringList{u"f:home/dotfiles/shared.toml"_s, u"f:home/shared.toml"_s}
            << u"home/.config/murmex/config.toml"_s << u"home/dotfiles/shared.toml"_s << 0;
        QTest::newRow("dangling relative link in a symlinked folder")
            << dotfiles << u"home/.config/murmex/config.toml"_s << u"home/dotfiles/shared.toml"_s << 0;
        QTest::newRow("chain of links") << QStringList{u"d:a/b"_s, u"f:a/real.toml"_s, u"l:a/b/one.toml=../two.toml"_s,
                                                       u"l:a/two.toml=./real.toml"_s, u"l:first.toml=a/b/one.toml"_s}
                                        << u"first.toml"_s << u"a/real.toml"_s << 0;
        QTest::newRow("missing file") << QStringList{u"d:dir"_s} << u"dir/config.toml"_s << u"dir/config.toml"_s << 0;
        QTest::newRow("loop") << QStringList{u"l:config.toml=other.toml"_s, u"l:other.toml=config.toml"_s}
                              << u"config.toml"_s << QString() << ELOOP;
        QTest::newRow("link to itself") << QStringList{u"l:config.toml=./config.toml"_s} << u"config.toml"_s
                                        << QString() << ELOOP;
        QTest::newRow("missing folder") << QStringList{} << u"nowhere/config.toml"_s << QString() << ENOENT;
    }

    void resolvesAsTheKernelDoes()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, path);
        QFETCH(QString, resolved);
        QFETCH(int, error);
        const QString root = freshDir();
        build(root, layout);
        int found = 0;
        const QByteArray result = ConfigFile::resolved(native(root + u'/' + path), &found);
        QCOMPARE(found, error);
        QCOMPARE(result, resolved.isNull() ? QByteArray() : native(root + u'/' + resolved));
        // The kernel agrees: opening the path opens the resolved file.
        struct stat byKernel = {};
        if (::stat(native(root + u'/' + path).constData(), &byKernel) == 0) {
            const struct stat direct = statOf(QFile::decodeName(result));
            QCOMPARE(byKernel.st_ino, direct.st_ino);
        }
    }

    // A save writes the file the kernel resolves the path to, and the links stay links; a path that
    // cannot be resolved is not replaced by anything.
    void saveThroughLinks_data() { resolvesAsTheKernelDoes_data(); }

    void saveThroughLinks()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, path);
        QFETCH(QString, resolved);
        QFETCH(int, error);
        const QString root = freshDir();
        build(root, layout);
        QMap<QString, mode_t> types;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            types.insert(name, statOf(name).st_mode & S_IFMT);
        }
        const QString target = root + u'/' + resolved;
        const QByteArray targetBefore = fileBytes(target);

        ConfigStore store(root + u'/' + path);
        store.setField(&ConfigDraft::language, u"pt"_s);
        store.save();
        if (error != 0) {
            QCOMPARE(store.status(), u"Save failed");
            QVERIFY2(store.errorMessage().value_or(QString()).endsWith(qt_error_string(error)),
                     qPrintable(store.errorMessage().value_or(QString())));
        } else {
            QCOMPARE(store.status(), u"Saved");
            QCOMPARE(QString::fromUtf8(fileBytes(target)), store.originalText());
            QVERIFY(store.originalText().contains(u"language = 'pt'"));
            QVERIFY(targetBefore.isEmpty() || store.originalText().startsWith(u"# mine\n"));
        }
        // Nothing else changed: every link is still the link it was, every other file holds what it held.
        for (auto entry = types.cbegin(); entry != types.cend(); ++entry) {
            QCOMPARE(statOf(entry.key()).st_mode & S_IFMT, entry.value());
            if (entry.value() == S_IFREG && entry.key() != target)
                QCOMPARE(fileBytes(entry.key()), plainConfig);
        }
        QDirIterator after(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (after.hasNext()) {
            const QString name = after.next();
            QVERIFY2(types.contains(name) || name == target, qPrintable(name));
        }
    }

    void loopFailsToLoad()
    {
        const QString root = freshDir();
        build(root, {u"l:config.toml=config.toml"_s});
        ConfigStore store(root + u"/config.toml");
        QCOMPARE(store.status(), u"Could not load config");
        QCOMPARE(store.errorMessage(), std::optional<QString>(u"Too many levels of symbolic links"_s));
    }

    // What is set on the file stays after a save: mode, owner and group, extended attributes and ACLs,
    // and the other names of a file with several.
    void keepsWhatIsSetOnTheFile_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<bool>("sameFile");
        QTest::newRow("mode 0640") << QStringList{u"chmod 0640"_s} << false << false;
        QTest::newRow("mode 0604, never widened") << QStringList{u"chmod 0604"_s} << false << false;
        QTest::newRow("user attribute") << QStringList{u"setfattr -n user.origin -v dotfiles"_s} << false << false;
        QTest::newRow("ACL with a user entry")
            << QStringList{u"chmod 0640"_s, u"setfacl -m u:65534:r--"_s} << false << false;
        QTest::newRow("folder's default ACL not taken")
            << QStringList{u"chmod 0600"_s, u"setfacl -d -m u:65534:rw- ."_s} << false << false;
        QTest::newRow("hard link") << QStringList{u"link"_s} << false << true;
        QTest::newRow("hard link with ACL and attribute")
            << QStringList{u"link"_s, u"setfacl -m u:65534:r--"_s, u"setfattr -n user.origin -v dotfiles"_s} << false
            << true;
        QTest::newRow("another user's file, saved by root") << QStringList{u"chown nobody"_s} << false << false;
        QTest::newRow("root's file the user may write")
            << QStringList{u"chmod 0664"_s, u"chgrp nogroup"_s, u"setfattr -n user.origin -v root"_s} << true << true;
    }

    void keepsWhatIsSetOnTheFile()
    {
        QFETCH(QStringList, setup);
        QFETCH(bool, asNobody);
        QFETCH(bool, sameFile);
        const bool privileged = ::geteuid() == 0;
        if ((asNobody || setup.contains(u"chown nobody"_s)) && !privileged)
            QSKIP("Only root can give a file to another user");
        const QString dir = freshDir(asNobody);
        const QString path = dir + u"/config.toml";
        const QString other = dir + u"/linked/other-name.toml";
        QVERIFY(writeFile(path, plainConfig));
        if (asNobody)
            QCOMPARE(::chmod(native(dir).constData(), 0777), 0);
        if (setup.join(u' ').contains(u"setfattr") || setup.join(u' ').contains(u"setfacl")) {
            const QString probe = run(u"setfattr"_s, {u"-n"_s, u"user.murmex-probe"_s, u"-v"_s, u"1"_s, path});
            if (probe.startsWith(u'<'))
                QSKIP(qPrintable(u"the test folder's file system lacks extended attributes: "_s + probe));
            QCOMPARE(run(u"setfattr"_s, {u"-x"_s, u"user.murmex-probe"_s, path}), QString());
        }
        for (const QString &step : setup) {
            QStringList words = step.split(u' ');
            const QString command = words.takeFirst();
            if (command == u"link") {
                QVERIFY(QDir().mkdir(dir + u"/linked"));
                QCOMPARE(::link(native(path).constData(), native(other).constData()), 0);
            } else if (command == u"chmod") {
                QCOMPARE(::chmod(native(path).constData(), mode_t(words[0].toInt(nullptr, 8))), 0);
            } else if (command == u"chown") {
                QCOMPARE(::chown(native(path).constData(), nobody, nobody), 0);
            } else if (command == u"chgrp") {
                QCOMPARE(::chown(native(path).constData(), 0, nobody), 0);
            } else {
                const bool onFolder = words.last() == u".";
                if (onFolder)
                    words.removeLast();
                QCOMPARE(run(command, words << (onFolder ? dir : path)), QString());
            }
        }
        const struct stat before = statOf(path);
        const QMap<QByteArray, QByteArray> attributes = attributesOf(path);
        const QString acl = run(u"getfacl"_s, {u"-p"_s, path});

        const QString outcome = inChild(
            [&]() -> QString {
                ConfigStore store(path);
                store.setField(&ConfigDraft::language, u"sv"_s);
                store.save();
                return store.status() + u'|' + store.errorMessage().value_or(QString());
            },
            asNobody);
        QCOMPARE(outcome, u"Saved|");
        const QByteArray saved = fileBytes(path);
        QVERIFY(saved.startsWith("# mine\n") && saved.contains("language = 'sv'"));
        const struct stat after = statOf(path);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_nlink, before.st_nlink);
        if (sameFile)
            QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(attributesOf(path), attributes);
        QCOMPARE(run(u"getfacl"_s, {u"-p"_s, path}), acl);
        if (before.st_nlink > 1)
            QCOMPARE(fileBytes(other), saved);
        QStringList expected{u"config.toml"_s};
        if (before.st_nlink > 1)
            expected << u"linked"_s;
        QCOMPARE(entries(dir), expected);
    }

    // A file the user may not write is refused as an editor refuses it, although the folder would
    // allow a rename, and is left as it was.
    void writePermissionIsRespected_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("own file at mode 0444") << u"read-only"_s;
        QTest::newRow("root's file in the user's folder") << u"foreign"_s;
    }

    void writePermissionIsRespected()
    {
        QFETCH(QString, kind);
        if (::geteuid() != 0 && kind == u"foreign")
            QSKIP("Only root can put another user's file in this user's folder");
        const QString dir = freshDir(true);
        const QString path = dir + u"/config.toml";
        QVERIFY(writeFile(path, plainConfig));
        if (kind == u"read-only") {
            if (::geteuid() == 0)
                QCOMPARE(::chown(native(path).constData(), nobody, nobody), 0);
            QCOMPARE(::chmod(native(path).constData(), 0444), 0);
        } else {
            QCOMPARE(::chmod(native(path).constData(), 0644), 0);
        }
        const struct stat before = statOf(path);
        const QString outcome = inChild(
            [&]() -> QString {
                ConfigStore store(path);
                if (store.status() != u"Loaded config.toml")
                    return store.status();
                store.setField(&ConfigDraft::language, u"sv"_s);
                store.save();
                return store.status() + u'|' + store.errorMessage().value_or(QString()) + u'|'
                    + (store.originalText() == QString::fromUtf8(plainConfig) ? u"kept" : u"changed");
            },
            true);
        QCOMPARE(outcome, u"Save failed|Permission denied|kept");
        const struct stat after = statOf(path);
        QCOMPARE(fileBytes(path), plainConfig);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
    }

    // A file larger than any configuration is refused at once, without being read, so a wrong path
    // cannot eat the machine's memory; a save then leaves it alone.
    void largeFilesAreRefused_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("loads");
        QTest::newRow("exactly 16 MiB") << ConfigFile::sizeLimit << true;
        QTest::newRow("one byte more") << ConfigFile::sizeLimit + 1 << false;
        // The shift is done in 64 bits because 2 << 30 is 2147483648, one more than an int can
        // hold.
        QTest::newRow("2 GiB, sparse") << (qint64(2) << 30) << false;
    }

    void largeFilesAreRefused()
    {
        QFETCH(qint64, size);
        QFETCH(bool, loads);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (loads) {
                const QByteArray line = QByteArray(1023, '#') + '\n';
                for (qint64 written = 0; written < size; written += line.size())
                    QCOMPARE(file.write(line), line.size());
            } else {
                QVERIFY(file.resize(size));
            }
        }
        QCOMPARE(qint64(statOf(path).st_size), size);
        const QString outcome = inChild(
            [&]() -> QString {
                // The address space a refused load needs is bounded; sanitizers reserve terabytes of it.
                if (!loads && !underMemoryKeepingSanitizer()) {
                    const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
                    ::setrlimit(RLIMIT_AS, &limit);
                }
                const qint64 readBefore = bytesRead();
                ConfigStore store(path);
                const qint64 read = bytesRead() - readBefore;
                store.setField(&ConfigDraft::language, u"sv"_s);
                store.save();
                return store.status() + u'|' + (read < (qint64(1) << 20) ? u"not read" : u"read") + u'|'
                    + store.errorMessage().value_or(QString());
            },
            false);
        const QString tooLarge = u"The file is larger than 16 MiB, more than any configuration, so it was not read."_s;
        if (loads) {
            QVERIFY2(outcome.startsWith(u"Saved|read|"), qPrintable(outcome));
        } else {
            QCOMPARE(outcome, u"Save failed|not read|The file could not be read, so it was left unchanged: " + tooLarge);
            QCOMPARE(qint64(statOf(path).st_size), size);
            QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
            ConfigStore store(path);
            QCOMPARE(store.status(), u"Could not load config");
            QCOMPARE(store.errorMessage(), std::optional<QString>(tooLarge));
        }
    }

    // A save of a file with several names that is killed while it writes in place: the next load gives the
    // file its old text back, or keeps the new one if that was whole, or keeps what another program wrote
    // since, even an edit of the same length; and the copy beside the file goes.
    void cutShortInPlaceWriteIsPutRight_data()
    {
        QTest::addColumn<int>("point");
        QTest::addColumn<QString>("editSince");
        QTest::addColumn<QString>("expected");
        QTest::newRow("killed inside the write") << int(KillPoint::InsideWrite) << QString() << u"old"_s;
        QTest::newRow("killed before the old end was cut off") << int(KillPoint::BeforeTruncate) << QString() << u"old"_s;
        QTest::newRow("killed before the copy was removed") << int(KillPoint::BeforeCopyRemoved) << QString() << u"new"_s;
        QTest::newRow("written by an editor since") << int(KillPoint::BeforeTruncate) << u"rewrite"_s << u"editor"_s;
        QTest::newRow("killed before the write, then edited in place")
            << int(KillPoint::BeforeWrite) << u"same length"_s << u"editor"_s;
        QTest::newRow("cut short, then edited in place")
            << int(KillPoint::InsideWrite) << u"same length"_s << u"editor"_s;
    }

    void cutShortInPlaceWriteIsPutRight()
    {
        QFETCH(int, point);
        QFETCH(QString, editSince);
        QFETCH(QString, expected);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        const QString alias = freshDir() + u"/alias.toml";
        // A long old text, so that the new one is shorter and a cut-short write leaves a mix of both.
        QByteArray oldText = plainConfig;
        for (int i = 0; i < 2000; ++i)
            oldText += "# a long comment line of the old text, number " + QByteArray::number(i) + "\n";
        QVERIFY(writeFile(path, oldText));
        QCOMPARE(::link(native(path).constData(), native(alias).constData()), 0);
        const QByteArray newText = "[model]\nsize = 'cut'\n";

        const QString killed = inChild(
            [&]() -> QString {
                ConfigFile file(native(path));
                const ConfigFile::Contents contents = file.read();
                killPoint = KillPoint(point);
                file.replace(QString::fromUtf8(newText), contents.stamp);
                return u"not killed"_s;
            },
            false);
        QVERIFY2(killed.startsWith(u"<child ended"), qPrintable(killed));
        QCOMPARE(entries(dir).size(), 2);
        const QByteArray torn = fileBytes(path);
        if (expected == u"old")
            QVERIFY(torn != oldText && torn != newText);
        QByteArray editor = "# the editor's\n[model]\nsize = 'edited'\n";
        if (editSince == u"rewrite") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
            QCOMPARE(file.write(editor), editor.size());
        } else if (editSince == u"same length") {
            // An editor changes one value in place, after the kill: the file keeps its length.
            editor = torn;
            const qsizetype at = editor.lastIndexOf("number 1999");
            QVERIFY(at > 0);
            editor.replace(at, 11, "number 2999");
            QVERIFY(writeFile(path, editor));
        }

        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded config.toml");
        const QByteArray now = fileBytes(path);
        QCOMPARE(now, expected == u"old" ? oldText : expected == u"new" ? newText : editor);
        QCOMPARE(fileBytes(alias), now);
        QCOMPARE(store.originalText(), QString::fromUtf8(now));
        QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
    }

    // The copy of a cut-short save is found by its name and trusted when its user may write the file: in a
    // team folder another member's load puts the file right, and a folder that cannot be listed works too.
    // A copy beside a whole file never stops a load, even of a file this user may not write.
    void cutShortSaveOfAnyUserIsPutRight_data()
    {
        QTest::addColumn<bool>("savedByNobody");
        QTest::addColumn<bool>("loadedByNobody");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("point");
        QTest::addColumn<bool>("readOnlyAfter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("team folder, saved by 65534, loaded by root")
            << true << false << 02775 << int(KillPoint::InsideWrite) << false << u"old"_s;
        QTest::newRow("team folder, saved by root, loaded by 65534")
            << false << true << 02775 << int(KillPoint::InsideWrite) << false << u"old"_s;
        QTest::newRow("folder that cannot be listed")
            << true << true << 0300 << int(KillPoint::BeforeTruncate) << false << u"old"_s;
        QTest::newRow("whole file the loader may not write")
            << true << true << 0755 << int(KillPoint::BeforeWrite) << true << u"whole"_s;
    }

    void cutShortSaveOfAnyUserIsPutRight()
    {
        QFETCH(bool, savedByNobody);
        QFETCH(bool, loadedByNobody);
        QFETCH(int, folderMode);
        QFETCH(int, point);
        QFETCH(bool, readOnlyAfter);
        QFETCH(QString, expected);
        if (::geteuid() != 0)
            QSKIP("Two users take part: the test needs root to act as uid 65534");
        const QString dir = freshDir(true);
        const QString path = dir + u"/config.toml";
        const QString alias = freshDir(true) + u"/alias.toml";
        QByteArray oldText = plainConfig;
        for (int i = 0; i < 200; ++i)
            oldText += "# the old text goes on, line " + QByteArray::number(i) + "\n";
        QVERIFY(writeFile(path, oldText));
        // The team's file: the group may write it. A second name makes every save write in place.
        const bool team = folderMode & 02000;
        QCOMPARE(::chown(native(path).constData(), team ? 0 : nobody, nobody), 0);
        QCOMPARE(::chmod(native(path).constData(), 0664), 0);
        QCOMPARE(::chown(native(dir).constData(), team ? 0 : nobody, nobody), 0);
        QCOMPARE(::chmod(native(dir).constData(), mode_t(folderMode)), 0);
        QCOMPARE(::link(native(path).constData(), native(alias).constData()), 0);
        const QByteArray newText = "[model]\nsize = 'cut'\n";

        const QString killed = inChild(
            [&]() -> QString {
                ConfigFile file(native(path));
                const ConfigFile::Contents contents = file.read();
                if (!contents.text)
                    return u"unread: "_s + contents.error;
                killPoint = KillPoint(point);
                file.replace(QString::fromUtf8(newText), contents.stamp);
                return u"not killed"_s;
            },
            savedByNobody);
        QVERIFY2(killed.startsWith(u"<child ended"), qPrintable(killed));
        QCOMPARE(::chmod(native(dir).constData(), 0755), 0);
        QCOMPARE(entries(dir).size(), 2);
        QCOMPARE(::chmod(native(dir).constData(), mode_t(folderMode)), 0);
        const QByteArray before = fileBytes(path);
        if (readOnlyAfter)
            QCOMPARE(::chmod(native(path).constData(), 0444), 0);

        const QString loaded = inChild(
            [&]() -> QString {
                ConfigStore store(path);
                return store.status() + u'|' + store.errorMessage().value_or(QString());
            },
            loadedByNobody);
        QCOMPARE(loaded, u"Loaded config.toml|"_s);
        QCOMPARE(fileBytes(path), expected == u"old" ? oldText : before);
        QCOMPARE(::chmod(native(dir).constData(), 0755), 0);
        QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
    }

    // A text that changed since the last read is believed only once it held still, whatever its length:
    // another program that opened the file with truncation and writes it piece by piece is let finish,
    // on either path of the save. Each pause of the read stands for the time between two pieces.
    void changedTextIsTrustedOnlyOnceItHoldsStill_data()
    {
        QTest::addColumn<QString>("firstPiece");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("expected");
        QTest::newRow("emptied, then written while the save waits") << u"empty"_s << 2 << false << u"writer"_s;
        QTest::newRow("cut short, then written while the save waits") << u"short"_s << 2 << false << u"writer"_s;
        QTest::newRow("a first piece longer than the text loaded, then the rest")
            << u"long"_s << 2 << false << u"writer"_s;
        QTest::newRow("a first piece longer than the text loaded, then the rest, in place")
            << u"long"_s << 2 << true << u"writer"_s;
        QTest::newRow("three pieces, in place") << u"long"_s << 3 << true << u"writer"_s;
        QTest::newRow("emptied for good") << u"empty"_s << 1 << false << u"empty"_s;
        QTest::newRow("never holds still") << u"flicker"_s << 0 << false << u"refused"_s;
    }

    void changedTextIsTrustedOnlyOnceItHoldsStill()
    {
        QFETCH(QString, firstPiece);
        QFETCH(int, pieces);
        QFETCH(bool, inPlace);
        QFETCH(QString, expected);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        const QByteArray loaded = HardeningSupport::baseText();
        QVERIFY(writeFile(path, loaded));
        if (inPlace)
            QCOMPARE(::link(native(path).constData(), native(freshDir() + u"/alias.toml").constData()), 0);
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"fr"_s);
        QByteArray writer = loaded;
        for (int i = 0; i < 40; ++i)
            writer += "\n[writer" + QByteArray::number(i) + "]\nkept = true\n";
        // What the other program has written when the save starts, and after each piece that follows.
        const auto piece = [&](int n) -> QByteArray {
            if (pieces > 1 && n + 1 >= pieces)
                return writer;
            if (firstPiece == u"empty")
                return n == 0 ? QByteArray() : writer.left(loaded.size() * n / pieces);
            if (firstPiece == u"short")
                return writer.left(40 * (n + 1));
            return writer.left(loaded.size() + 10 + (writer.size() - loaded.size()) * n / pieces);
        };
        QVERIFY(writeFile(path, firstPiece == u"flicker" ? QByteArray("x") : piece(0)));
        int pauses = 0;
        if (firstPiece == u"flicker")
            duringPause = [&] { writeFile(path, ++pauses % 2 ? "x" : ""); };
        else
            duringPause = [&] {
                if (++pauses < pieces)
                    QVERIFY(writeFile(path, piece(pauses)));
            };
        const auto reset = qScopeGuard([] { duringPause = nullptr; });
        store.save();
        duringPause = nullptr;
        const QByteArray now = fileBytes(path);
        if (expected == u"refused") {
            QCOMPARE(store.status(), u"Save failed");
            QCOMPARE(store.errorMessage(),
                     std::optional<QString>(u"Another program kept writing the file for more than a second, so it "
                                            u"was left as that program wrote it; save again once it is done."_s));
            QVERIFY(now.size() <= 1);
            return;
        }
        QCOMPARE(store.status(), u"Saved");
        QCOMPARE(QString::fromUtf8(now), store.originalText());
        QVERIFY(now.contains("language = 'fr'"));
        // One pause after each piece, and one in which the last held still.
        QCOMPARE(pauses, pieces);
        if (expected == u"writer") {
            QVERIFY(now.contains("[writer39]\nkept = true\n"));
            QVERIFY(now.contains("[plugins.spell]"));
        } else {
            // A program that truly emptied the file is believed: only the managed keys are written into it.
            QCOMPARE(now, ConfigWriter::savedText(store.draft(), QString()).toUtf8());
        }
    }

    // Another program that writes the file in the last moment before the save replaces it, on either path:
    // the save sees it, puts back what it took out, starts over and keeps both.
    void lastLookRightBeforeTheReplace_data()
    {
        // inPlace gives the file a second name, which leads the save down its other path. byRename
        // chooses how the other program writes: with a new file over the name, or into the
        // existing one.
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("byRename");
        QTest::newRow("renamed over it just before the exchange") << false << true;
        QTest::newRow("written in place just before the exchange") << false << false;
        QTest::newRow("written in place while the copy reaches the disk") << true << false;
        QTest::newRow("renamed over it while the copy reaches the disk") << true << true;
    }

    void lastLookRightBeforeTheReplace()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, byRename);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        const QByteArray base = HardeningSupport::baseText();
        QVERIFY(writeFile(path, base));
        if (inPlace)
            QCOMPARE(::link(native(path).constData(), native(freshDir() + u"/alias.toml").constData()), 0);
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"pt"_s);
        const QByteArray theirs = QByteArray(base).replace("device_index = 3", "device_index = 8");
        int acted = 0;
        const std::function<void()> otherProgram = [&] {
            ++acted;
            if (byRename) {
                QVERIFY(writeFile(dir + u"/theirs", theirs));
                QCOMPARE(::rename(native(dir + u"/theirs").constData(), native(path).constData()), 0);
            } else {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QCOMPARE(file.write(theirs), theirs.size());
            }
        };
        if (inPlace)
            duringFolderSync = otherProgram;
        else
            beforeExchange = otherProgram;
        store.save();
        beforeExchange = nullptr;
        duringFolderSync = nullptr;
        QCOMPARE(acted, 1);
        QCOMPARE(store.status(), u"Saved");
        const QByteArray now = fileBytes(path);
        QCOMPARE(QString::fromUtf8(now), store.originalText());
        QVERIFY(now.contains("device_index = 8"));
        QVERIFY(now.contains("language = 'pt'"));
        QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
    }

    // A copy left by a user who may not write the file is never used to write into it: another user cannot
    // choose what a load of this user puts into this user's file.
    void copyOfAUserWhoMayNotWriteIsNotUsed()
    {
        if (::geteuid() != 0)
            QSKIP("The copy is left by another user: the test needs root to act as uid 65534");
        const QString dir = freshDir(true);
        const QString path = dir + u"/config.toml";
        const QByteArray oldText = "# chosen by another user\n[model]\nsize = 'theirs'\n";
        const QByteArray newText = "[model]\nsize = 'x'\n";
        // The new text up to its fifth byte, then the rest of the old: the shape a cut-short write leaves.
        const QByteArray torn = newText.left(5) + oldText.mid(5);
        QVERIFY(torn != oldText && torn != newText);
        QVERIFY(writeFile(path, torn));
        const struct stat file = statOf(path);
        const auto n = [](auto value) { return QByteArray::number(qlonglong(value)); };
        const QByteArray copy = "murmex-backup 2 " + n(file.st_dev) + ' ' + n(file.st_ino) + ' ' + n(file.st_size) + ' '
            + n(file.st_mtim.tv_sec) + ' ' + n(file.st_mtim.tv_nsec) + ' ' + n(file.st_ctim.tv_sec) + ' '
            + n(file.st_ctim.tv_nsec) + ' ' + n(oldText.size()) + ' ' + n(newText.size()) + '\n' + oldText + newText;
        const QString copyPath = dir + u"/.config.toml.murmex-backup";
        QCOMPARE(inChild([&] { return QString::number(writeFile(copyPath, copy)); }, true), u"1"_s);
        QCOMPARE(statOf(copyPath).st_uid, nobody);

        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded config.toml");
        QCOMPARE(fileBytes(path), torn);
    }

    // A copy planted beside the file by a user whom the file's ACL lets only read it is not used, however
    // the group bits read (with an ACL they are the mask); one whom an ACL entry lets write is trusted. The
    // kernel itself, asked as that user, says which is which.
    void plantedCopyIsTrustedOnlyAsTheAclAllows_data()
    {
        QTest::addColumn<gid_t>("group");
        QTest::addColumn<QString>("acl");
        QTest::addColumn<bool>("kernelLets");
        QTest::newRow("a named entry that lets 65534 only read, in the owning group that may write")
            << gid_t(nobody) << u"u:65534:r--,g::rw-,o::r--"_s << false;
        QTest::newRow("the owning group may only read, another group may write")
            << gid_t(nobody) << u"g::r--,g:0:rw-,o::r--"_s << false;
        QTest::newRow("a named entry that lets 65534 write") << gid_t(0) << u"u:65534:rw-,g::r--,o::r--"_s << true;
        QTest::newRow("a named group entry that lets 65534 write") << gid_t(0) << u"g:65534:rw-,g::r--,o::r--"_s << true;
        QTest::newRow("the mask takes a named entry's write away")
            << gid_t(0) << u"u:65534:rw-,g::r--,m::r--,o::r--"_s << false;
    }

    void plantedCopyIsTrustedOnlyAsTheAclAllows()
    {
        QFETCH(gid_t, group);
        QFETCH(QString, acl);
        QFETCH(bool, kernelLets);
        if (::geteuid() != 0)
            QSKIP("The copy is planted by another user: the test needs root to act as uid 65534");
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        const QByteArray current = HardeningSupport::baseText();
        const QByteArray theirs = "# chosen by another user\n[model]\nsize = 'theirs'\n";
        QVERIFY(writeFile(path, current));
        QCOMPARE(::chown(native(path).constData(), 0, group), 0);
        QCOMPARE(::chmod(native(path).constData(), 0644), 0);
        const QString set = run(u"setfacl"_s, {u"-m"_s, acl, path});
        if (set.startsWith(u'<'))
            QSKIP(qPrintable(u"No ACLs here: "_s + set));
        const QString mayWrite = inChild(
            [&] {
                const int fd = ::open(native(path).constData(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                return QString::number(fd >= 0);
            },
            true);
        QCOMPARE(mayWrite, QString::number(kernelLets));

        // The copy as an in-place save would have left it, with the file's stamp, and timed inside its write.
        const struct stat file = statOf(path);
        const auto n = [](auto value) { return QByteArray::number(qlonglong(value)); };
        const QByteArray newText = current + "abcd";
        const QByteArray copy = "murmex-backup 2 " + n(file.st_dev) + ' ' + n(file.st_ino) + ' ' + n(file.st_size) + ' '
            + n(file.st_mtim.tv_sec) + ' ' + n(file.st_mtim.tv_nsec) + ' ' + n(file.st_ctim.tv_sec) + ' '
            + n(file.st_ctim.tv_nsec) + ' ' + n(theirs.size()) + ' ' + n(newText.size()) + '\n' + theirs + newText;
        const QString copyPath = dir + u"/.config.toml.murmex-backup";
        QVERIFY(writeFile(copyPath, copy));
        QCOMPARE(::chown(native(copyPath).constData(), nobody, nobody), 0);
        const timespec times[2] = {file.st_ctim, file.st_ctim};
        QCOMPARE(::utimensat(AT_FDCWD, native(copyPath).constData(), times, AT_SYMLINK_NOFOLLOW), 0);

        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded config.toml");
        QCOMPARE(fileBytes(path), kernelLets ? theirs : current);
    }

    // A file named exactly as a long-named file's shortened helpers would be named shares none of them:
    // two saves at once, one inside the other, each keep their own file's text.
    void shortenedHelperNamesBelongToOneFile()
    {
        const QString dir = freshDir();
        const QByteArray longName = QByteArray(240, 'n') + ".toml";
        const QByteArray crafted = longName.left(255 - 1 - 32 - 17) + '~'
            + QCryptographicHash::hash(longName, QCryptographicHash::Sha1).toHex().left(16);
        const QString longPath = dir + u'/' + QString::fromLatin1(longName);
        const QString craftedPath = dir + u'/' + QString::fromLatin1(crafted);
        QVERIFY(writeFile(longPath, baseText()));
        QVERIFY(writeFile(craftedPath, baseText()));
        ConfigStore longStore(longPath);
        ConfigStore craftedStore(craftedPath);
        longStore.setField(&ConfigDraft::language, u"la"_s);
        craftedStore.setField(&ConfigDraft::language, u"cr"_s);
        beforeExchange = [&] { craftedStore.save(); };
        longStore.save();
        beforeExchange = nullptr;
        QCOMPARE(craftedStore.status() + craftedStore.errorMessage().value_or(QString()), u"Saved"_s);
        QCOMPARE(longStore.status() + longStore.errorMessage().value_or(QString()), u"Saved"_s);
        QVERIFY(fileBytes(longPath).contains("language = 'la'"));
        QVERIFY(fileBytes(craftedPath).contains("language = 'cr'"));
        QCOMPARE(entries(dir).size(), 2);
    }

    // Two sessions of one file are ordered by the lock whatever name each came by, and the lock file goes
    // when the last session ends.
    void oneLockPerFile_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("the same path") << u"same"_s;
        QTest::newRow("a hard link in the same folder") << u"link here"_s;
        QTest::newRow("a hard link in another folder") << u"link elsewhere"_s;
        QTest::newRow("a symbolic link") << u"symlink"_s;
    }

    void oneLockPerFile()
    {
        QFETCH(QString, second);
        const QString runtime = m_root.filePath(u"runtime-own"_s);
        QDir().mkpath(runtime);
        QCOMPARE(::chmod(native(runtime).constData(), 0700), 0);
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", native(runtime));
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", before); });
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        QVERIFY(writeFile(path, plainConfig));
        QString other = path;
        if (second == u"link here")
            other = dir + u"/other.toml";
        else if (second != u"same")
            other = freshDir() + u"/other.toml";
        if (second.startsWith(u"link"))
            QCOMPARE(::link(native(path).constData(), native(other).constData()), 0);
        if (second == u"symlink")
            QVERIFY(QFile::link(path, other));
        {
            ConfigFile first(native(path));
            QVERIFY(first.locked());
            ConfigFile next(native(other));
            QVERIFY(!next.locked());
            QVERIFY(next.lockBusy());
        }
        ConfigFile after(native(other));
        QVERIFY(after.locked());
        QCOMPARE(entries(runtime + u"/murmex-settings"_s).size(), 1);
    }

    // Without $XDG_RUNTIME_DIR (su, cron, ssh), another user may have put anything at the user's lock folder
    // in /tmp first. The lock then goes to a folder of the user's own in the cache folder, so that a save
    // cut short in place is still put right by the next load; with no folder at all the save says so.
    void plantedLockFolderIsPassedBy_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("nothing planted") << QString();
        QTest::newRow("a folder anyone may write") << u"folder"_s;
        QTest::newRow("a link to another user's folder") << u"link"_s;
        QTest::newRow("a file") << u"file"_s;
        QTest::newRow("a named pipe") << u"fifo"_s;
        QTest::newRow("a file, and no cache folder to be had") << u"file, no cache"_s;
    }

    void plantedLockFolderIsPassedBy()
    {
        QFETCH(QString, planted);
        if (::geteuid() != 0)
            QSKIP("Another user plants the folder: the test needs root to act as a second user");
        // A user of its own, so that no other test's children share its folder in /tmp.
        constexpr uid_t user = 65533;
        const QByteArray fallback = "/tmp/murmex-settings-" + QByteArray::number(user);
        const auto clearFallback = [&] {
            ::unlink(fallback.constData());
            QDir(QFile::decodeName(fallback)).removeRecursively();
        };
        clearFallback();
        const auto cleanUp = qScopeGuard(clearFallback);
        const QString otherFolder = freshDir();
        if (planted == u"folder")
            QVERIFY(::mkdir(fallback.constData(), 0777) == 0 && ::chmod(fallback.constData(), 0777) == 0);
        else if (planted == u"link")
            QCOMPARE(::symlink(native(otherFolder).constData(), fallback.constData()), 0);
        else if (planted.startsWith(u"file"))
            QVERIFY(writeFile(QFile::decodeName(fallback), "x"));
        else if (planted == u"fifo")
            QCOMPARE(::mkfifo(fallback.constData(), 0600), 0);
        const struct stat before = statOf(QFile::decodeName(fallback));

        const QString home = freshDir();
        QCOMPARE(::chown(native(home).constData(), user, user), 0);
        const QByteArray homeVariable = planted.endsWith(u"no cache") ? native(home + u"/plain") : native(home);
        if (planted.endsWith(u"no cache"))
            QVERIFY(writeFile(home + u"/plain", "x"));
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        QByteArray oldText = plainConfig;
        for (int i = 0; i < 200; ++i)
            oldText += "# the old text goes on, line " + QByteArray::number(i) + "\n";
        QVERIFY(writeFile(path, oldText));
        QCOMPARE(::link(native(path).constData(), native(dir + u"/alias.toml").constData()), 0);
        for (const QString &mine : {dir, path})
            QCOMPARE(::chown(native(mine).constData(), user, user), 0);
        const auto environment = [&] {
            ::unsetenv("XDG_RUNTIME_DIR");
            ::unsetenv("XDG_CACHE_HOME");
            ::setenv("HOME", homeVariable.constData(), 1);
        };

        if (planted.endsWith(u"no cache")) {
            const QString saved = inChildAs(
                [&]() -> QString {
                    ConfigStore store(path);
                    store.setField(&ConfigDraft::language, u"fr"_s);
                    store.save();
                    return store.status() + u'|' + store.errorMessage().value_or(QString());
                },
                user, environment);
            QCOMPARE(saved,
                     u"Save failed|No folder of this user's own could be had for the lock that keeps two "
                     u"saves of the file apart, so it was not saved."_s);
            QCOMPARE(fileBytes(path), oldText);
            return;
        }
        const QString killed = inChildAs(
            [&]() -> QString {
                ConfigFile file(native(path));
                if (!file.locked())
                    return u"not locked: "_s + file.lockError();
                const ConfigFile::Contents contents = file.read();
                killPoint = KillPoint::InsideWrite;
                file.replace(u"[model]\nsize = 'cut'\n"_s, contents.stamp);
                return u"not killed"_s;
            },
            user, environment);
        QVERIFY2(killed.startsWith(u"<child ended"), qPrintable(killed));
        QVERIFY(fileBytes(path) != oldText);
        const QString loaded = inChildAs(
            [&]() -> QString {
                ConfigStore store(path);
                return store.status() + u'|' + store.errorMessage().value_or(QString());
            },
            user, environment);
        QCOMPARE(loaded, u"Loaded config.toml|"_s);
        QCOMPARE(fileBytes(path), oldText);
        const struct stat after = statOf(QFile::decodeName(fallback));
        if (planted.isEmpty()) {
            QCOMPARE(after.st_mode, mode_t(S_IFDIR | 0700));
            QCOMPARE(after.st_uid, user);
        } else {
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_uid, before.st_uid);
            const struct stat locks = statOf(home + u"/.cache/murmex-settings-locks-65533"_s);
            QVERIFY(S_ISDIR(locks.st_mode));
            QCOMPARE(locks.st_mode & 0777, mode_t(0700));
            QCOMPARE(entries(otherFolder), QStringList());
        }
    }

    // Names the kernel would give a deleted file or folder are names like any other: the files there load
    // and save, by rename and in place.
    void namesLikeADeletedFileSave_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("a file named as a deleted one") << u"config.toml (deleted)"_s << false;
        QTest::newRow("a file named as a deleted one, in place") << u"config.toml (deleted)"_s << true;
        QTest::newRow("in a folder named as a deleted one") << u"old (deleted)/config.toml"_s << false;
    }

    void namesLikeADeletedFileSave()
    {
        QFETCH(QString, name);
        QFETCH(bool, inPlace);
        const QString dir = freshDir();
        const QString path = dir + u'/' + name;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(writeFile(path, plainConfig));
        if (inPlace)
            QCOMPARE(::link(native(path).constData(), native(dir + u"/alias.toml").constData()), 0);
        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded " + QFileInfo(path).fileName());
        store.setField(&ConfigDraft::language, u"fr"_s);
        store.save();
        QCOMPARE(store.status() + store.errorMessage().value_or(QString()), u"Saved"_s);
        QVERIFY(fileBytes(path).contains("language = 'fr'"));
        QVERIFY(fileBytes(path).startsWith("# mine\n"));
    }

    // Without /proc (a container, a chroot) the save finds the real folder and name through the C library:
    // a new file, a file replaced by rename and one written in place all save.
    void savesWithoutProc_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("a new file") << u"new"_s;
        QTest::newRow("a file replaced by rename") << u"one name"_s;
        QTest::newRow("a file written in place") << u"two names"_s;
        QTest::newRow("a new file through a link") << u"link"_s;
    }

    void savesWithoutProc()
    {
        QFETCH(QString, file);
        if (::geteuid() != 0)
            QSKIP("Hiding /proc takes a mount namespace of its own: the test needs root");
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        if (file != u"new" && file != u"link")
            QVERIFY(writeFile(path, plainConfig));
        if (file == u"two names")
            QCOMPARE(::link(native(path).constData(), native(dir + u"/alias.toml").constData()), 0);
        QString opened = path;
        if (file == u"link") {
            opened = freshDir() + u"/link.toml";
            QVERIFY(QFile::link(path, opened));
        }
        const QString saved = inChild(
            [&]() -> QString {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::umount2("/proc", MNT_DETACH) != 0)
                    return u"<no mount namespace: "_s + qt_error_string(errno) + u'>';
                if (::access("/proc/self/fd", F_OK) == 0)
                    return u"</proc is still there>"_s;
                ConfigStore store(opened);
                store.setField(&ConfigDraft::language, u"fr"_s);
                store.save();
                return store.status() + u'|' + store.errorMessage().value_or(QString());
            },
            false);
        if (saved.startsWith(u"<no mount namespace"))
            QSKIP(qPrintable(saved));
        QCOMPARE(saved, u"Saved|"_s);
        QVERIFY(fileBytes(path).contains("language = 'fr'"));
        QCOMPARE(QFileInfo(opened).isSymLink(), file == u"link");
    }

    // FAT through FUSE has no owners, modes, hard links or one-step renames of its own: the save replaces an
    // existing file there all the same, and creates a new one.
    void savesOnFatThroughFuse_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("an existing file") << true;
        QTest::newRow("a new file") << false;
    }

    void cleanup()
    {
        for (const auto &unmount : std::exchange(m_unmount, {}))
            unmount();
    }

    void savesOnFatThroughFuse()
    {
        QFETCH(bool, existing);
        const QString mount = fatMount(freshDir());
        if (mount.isEmpty())
            return;
        const QString path = mount + u"/config.toml";
        if (existing)
            QVERIFY(writeFile(path, plainConfig));
        ConfigStore store(path);
        for (const QString &language : {u"fr"_s, u"de"_s}) {
            store.setField(&ConfigDraft::language, language);
            store.save();
            QCOMPARE(store.status() + store.errorMessage().value_or(QString()), u"Saved"_s);
            QVERIFY(fileBytes(path).contains(QByteArray("language = '" + language.toUtf8() + "'")));
        }
        QCOMPARE(fileBytes(path).startsWith("# mine\n"), existing);
        QCOMPARE(entries(mount), QStringList{u"config.toml"_s});
    }

    // A read shows the bytes of a text it decodes, for a parse that needs UTF-8, and gives back the last text
    // itself, shared, while the file still holds it.
    void readShowsTheBytesOfANewTextOnly()
    {
        const QString path = freshDir() + u"/config.toml";
        const QByteArray bytes = "[model]\nsize = 'caf\xc3\xa9'\n";
        QVERIFY(writeFile(path, bytes));
        ConfigFile file(native(path));
        QList<QByteArray> shown;
        const auto show = [&](const QByteArray &b) { shown.append(b); };
        const ConfigFile::Contents first = file.read(ConfigFile::Stamp(), show);
        QCOMPARE(shown, QList<QByteArray>{bytes});
        QVERIFY(first.text);
        const ConfigFile::Contents again = file.read(first.stamp, show);
        QCOMPARE(shown.size(), 1);
        QVERIFY(again.text && again.text->isSharedWith(*first.text));
        QVERIFY(again.stamp.text.isSharedWith(*first.text));
        QVERIFY(writeFile(path, "size = '\xff'\n"));
        const ConfigFile::Contents broken = file.read(again.stamp, show);
        QCOMPARE(shown.size(), 2);
        QVERIFY(!broken.text);
        QCOMPARE(broken.error, u"The file is not valid UTF-8 text."_s);
    }

    // A lone surrogate is written as the replacement character: the stamp of the replacement holds the text a
    // read of the file gives, so that the next read finds the file as it was left.
    void stampHoldsTheTextAReadGives()
    {
        const QString path = freshDir() + u"/config.toml";
        ConfigFile file(native(path));
        const ConfigFile::Contents missing = file.read();
        QVERIFY(missing.missing);
        const QString text = u"[model]\nsize = '"_s + QChar(0xd800) + u"'\n"_s;
        const ConfigFile::Replacement replaced = file.replace(text, missing.stamp);
        QCOMPARE(replaced.outcome, ConfigFile::Outcome::Replaced);
        const QString written = u"[model]\nsize = '\ufffd'\n"_s;
        QCOMPARE(replaced.stamp.text, written);
        QCOMPARE(ConfigFile(native(path)).read().text, std::optional<QString>(written));
        QCOMPARE(file.read(replaced.stamp).text, std::optional<QString>(written));
    }

    // FAT keeps a file's times to two seconds: a rewrite of the same length within them leaves the stamp as it
    // was, and only the bytes tell the read and the replacement that another program wrote the file.
    void rewriteTheStampCannotTellIsSeen()
    {
        const QString mount = fatMount(freshDir());
        if (mount.isEmpty())
            return;
        const QString path = mount + u"/config.toml";
        const QByteArray ours = "[model]\nsize = 'ours'\n";
        const QByteArray theirs = "[model]\nsize = 'them'\n";
        // The two writes may fall on both sides of a tick: then they are tried again.
        for (int attempt = 0;; ++attempt) {
            QVERIFY(writeFile(path, ours));
            ConfigFile file(native(path));
            const ConfigFile::Contents contents = file.read();
            QCOMPARE(contents.text, std::optional<QString>(QString::fromUtf8(ours)));
            QFile other(path);
            QVERIFY(other.open(QIODevice::ReadWrite));
            QCOMPARE(other.write(theirs), theirs.size());
            other.close();
            ConfigFile::Stamp now = file.read(contents.stamp).stamp;
            if (!(now == contents.stamp)) {
                QVERIFY2(attempt < 5, "every rewrite changed the file's times");
                continue;
            }
            QCOMPARE(file.read(contents.stamp).text, std::optional<QString>(QString::fromUtf8(theirs)));
            const ConfigFile::Replacement replaced = file.replace(u"[model]\nsize = 'mine'\n"_s, contents.stamp);
            QCOMPARE(replaced.outcome, ConfigFile::Outcome::Changed);
            QCOMPARE(fileBytes(path), theirs);
            return;
        }
    }

    // Between the load and the save, the folder is renamed and another put at its name, or another folder
    // is mounted over it: the path the window shows leads to another file. The save does not write there
    // with what the window loaded from the old one; it says so and loads the file the path leads to now.
    void pathLeadsElsewhereSinceTheLoad_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("savedFirst");
        QTest::newRow("the folder renamed, another put at its name") << u"rename"_s << false;
        QTest::newRow("the folder renamed after a save, another put at its name") << u"rename"_s << true;
        QTest::newRow("another folder mounted over it") << u"bind"_s << false;
    }

    void pathLeadsElsewhereSinceTheLoad()
    {
        QFETCH(QString, change);
        QFETCH(bool, savedFirst);
        const QString dir = freshDir();
        const QString folder = dir + u"/conf";
        const QString path = folder + u"/config.toml";
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeFile(path, plainConfig));
        const QByteArray other = "# the other file\n[model]\nsize = 'other'\n";
        const QString elsewhere = dir + u"/elsewhere";
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(writeFile(elsewhere + u"/config.toml", other));
        ConfigStore store(path);
        if (savedFirst) {
            store.setField(&ConfigDraft::language, u"es"_s);
            store.save();
            QCOMPARE(store.status(), u"Saved");
        }
        store.setField(&ConfigDraft::language, u"fr"_s);
        if (change == u"rename") {
            QCOMPARE(::rename(native(folder).constData(), native(dir + u"/conf-old").constData()), 0);
            QCOMPARE(::rename(native(elsewhere).constData(), native(folder).constData()), 0);
        } else {
            if (::geteuid() != 0)
                QSKIP("A bind mount needs root");
            const QString mounted = run(u"mount"_s, {u"--bind"_s, elsewhere, folder});
            if (mounted.startsWith(u'<'))
                QSKIP(qPrintable(mounted));
        }
        const auto unmount = qScopeGuard([&] {
            if (change == u"bind")
                run(u"umount"_s, {folder});
        });
        store.save();
        QCOMPARE(store.status(), u"Save failed");
        QCOMPARE(store.errorMessage(),
                 std::optional<QString>(u"The path now leads to another file than the one loaded: its folder was "
                                        u"moved or replaced. That file is loaded now, with your edits kept; save "
                                        u"again to write them into it."_s));
        QCOMPARE(fileBytes(path), other);
        QCOMPARE(store.originalText(), QString::fromUtf8(other));
        QCOMPARE(store.draft().language, u"fr"_s);
        QCOMPARE(store.draft().modelSize, u"other"_s);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        QVERIFY(fileBytes(path).startsWith("# the other file\n"));
        QVERIFY(fileBytes(path).contains("language = 'fr'"));
    }

    // Another program truncates the file and writes it in two chunks some milliseconds apart, the first longer
    // than the text loaded, while the save reads it: the save merges into the whole text, on either path. The
    // save's wait ends when the writer says it is done, so the machine's speed plays no part.
    void twoChunkWriterIsWaitedFor_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("10 ms apart") << 10 << false;
        QTest::newRow("25 ms apart") << 25 << false;
        QTest::newRow("10 ms apart, in place") << 10 << true;
        QTest::newRow("25 ms apart, in place") << 25 << true;
    }

    void twoChunkWriterIsWaitedFor()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, inPlace);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        const QByteArray loaded = baseText();
        QVERIFY(writeFile(path, loaded));
        if (inPlace)
            QCOMPARE(::link(native(path).constData(), native(dir + u"/alias.toml").constData()), 0);
        QByteArray written = loaded;
        for (int i = 0; i < 21; ++i)
            written += "\n[writer" + QByteArray::number(i) + "]\nkept = true\n";
        const QByteArray first = written.left(loaded.size() + 20);
        const QByteArray rest = written.mid(first.size());
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"fr"_s);

        int go[2];
        int done[2];
        QCOMPARE(::pipe(go), 0);
        QCOMPARE(::pipe(done), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::close(go[1]);
            ::close(done[0]);
            char byte = 0;
            const int fd = ::open(native(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0 || ::write(fd, first.constData(), size_t(first.size())) != first.size())
                ::_exit(2);
            if (::write(done[1], "1", 1) != 1 || ::read(go[0], &byte, 1) != 1)
                ::_exit(3);
            const timespec gap{0, long(gapMs) * 1'000'000};
            ::clock_nanosleep(CLOCK_MONOTONIC, 0, &gap, nullptr);
            if (::write(fd, rest.constData(), size_t(rest.size())) != rest.size() || ::write(done[1], "2", 1) != 1)
                ::_exit(4);
            ::_exit(0);
        }
        char byte = 0;
        QCOMPARE(::read(done[0], &byte, 1), qsizetype(1));
        // The save's first wait is the writer's gap: it lets the writer go on and returns once it is done.
        bool released = false;
        duringPause = [&] {
            if (std::exchange(released, true))
                return;
            char step = 0;
            if (::write(go[1], "g", 1) != 1 || ::read(done[0], &step, 1) != 1)
                qFatal("the writer did not finish");
        };
        const auto reset = qScopeGuard([] { duringPause = nullptr; });
        store.save();
        duringPause = nullptr;
        // A writer that was never let go on ends here.
        ::close(go[1]);
        int status = 0;
        QCOMPARE(::waitpid(writer, &status, 0), writer);
        for (const int fd : {go[0], done[0], done[1]})
            ::close(fd);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(released);
        QCOMPARE(store.status() + store.errorMessage().value_or(QString()), u"Saved"_s);
        const QByteArray now = fileBytes(path);
        QVERIFY(now.contains("language = 'fr'"));
        for (int i = 0; i < 21; ++i)
            QVERIFY2(now.contains(QByteArray("[writer" + QByteArray::number(i) + "]\nkept = true\n")),
                     qPrintable(QString::number(i)));
        QVERIFY(now.contains("[plugins.spell]"));
    }

    // A link that another user planted in a sticky folder anyone may write is refused where the kernel
    // refuses it, for a file that is there and for one that is not.
    void plantedLinkIsRefused_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a private file") << true;
        QTest::newRow("link to a missing file") << false;
    }

    void plantedLinkIsRefused()
    {
        QFETCH(bool, targetExists);
        if (::geteuid() != 0)
            QSKIP("Planting a link as another user and setting fs.protected_symlinks need root");
        const QByteArray setting = "/proc/sys/fs/protected_symlinks";
        const QByteArray was = fileBytes(QString::fromLatin1(setting)).trimmed();
        QFile knob(QString::fromLatin1(setting));
        if (was.isEmpty() || !knob.open(QIODevice::WriteOnly) || knob.write("1\n") != 2 || !knob.flush())
            QSKIP("fs.protected_symlinks cannot be set here (no such setting, or /proc/sys is read-only)");
        knob.close();
        const auto restore = qScopeGuard([&] { writeFile(QString::fromLatin1(setting), was + '\n'); });

        const QString shared = freshDir();
        QCOMPARE(::chmod(native(shared).constData(), 01777), 0);
        const QString privateDir = freshDir();
        QCOMPARE(::chmod(native(privateDir).constData(), 0700), 0);
        const QString victim = privateDir + u"/secret.toml";
        if (targetExists) {
            QVERIFY(writeFile(victim, plainConfig));
            QCOMPARE(::chmod(native(victim).constData(), 0600), 0);
        }
        const QString link = shared + u"/config.toml";
        const QString planted = inChild(
            [&] { return QString::number(::symlink(native(victim).constData(), native(link).constData())); }, true);
        QCOMPARE(planted, u"0"_s);
        QCOMPARE(statOf(link).st_uid, nobody);

        ConfigStore store(link);
        QCOMPARE(store.status(), u"Could not load config");
        QCOMPARE(store.errorMessage(), std::optional<QString>(qt_error_string(EACCES)));
        store.setField(&ConfigDraft::language, u"pt"_s);
        store.save();
        QCOMPARE(store.status(), u"Save failed");
        QVERIFY2(store.errorMessage().value_or(QString()).endsWith(qt_error_string(EACCES)),
                 qPrintable(store.errorMessage().value_or(QString())));
        QCOMPARE(fileBytes(victim), targetExists ? plainConfig : QByteArray());
        QCOMPARE(QFileInfo::exists(victim), targetExists);
        QCOMPARE(entries(shared), QStringList{u"config.toml"_s});
    }

    // A disk that does not confirm a write makes the save fail, and the reason says whether the new text is
    // in place.
    void failedSyncIsSaid_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("reason");
        const QString eio = qt_error_string(EIO);
        const QString inPlace = u"The new text is in place, but it may not survive a power cut: "_s;
        QTest::newRow("folder, after the rename")
            << false << int(SyncFault::Folder) << true
            << inPlace + u"the folder's entries could not be written to the disk (" + eio + u").";
        QTest::newRow("temporary file, before the rename") << false << int(SyncFault::Temporary) << false << eio;
        QTest::newRow("file, after writing in place")
            << true << int(SyncFault::File) << true
            << inPlace + u"the file could not be written to the disk (" + eio + u").";
        QTest::newRow("folder, after the copy") << true << int(SyncFault::Folder) << false
                                                << u"The file was left unchanged: the copy kept beside it while it is "
                                                   u"written could not be written to the disk ("
                + eio + u").";
    }

    void failedSyncIsSaid()
    {
        QFETCH(bool, inPlace);
        QFETCH(int, fault);
        QFETCH(bool, replaced);
        QFETCH(QString, reason);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        QVERIFY(writeFile(path, plainConfig));
        if (inPlace)
            QCOMPARE(::link(native(path).constData(), native(freshDir() + u"/alias.toml").constData()), 0);
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"pt"_s);
        syncFault = SyncFault(fault);
        store.save();
        syncFault = SyncFault::None;
        QCOMPARE(store.status(), u"Save failed");
        QCOMPARE(store.errorMessage(), std::optional<QString>(reason));
        const QByteArray now = fileBytes(path);
        QCOMPARE(now.contains("language = 'pt'"), replaced);
        QCOMPARE(store.originalText(), replaced ? QString::fromUtf8(now) : QString::fromUtf8(plainConfig));
        // Whatever a failed sync left beside the file is gone after the next load.
        ConfigStore next(path);
        QCOMPARE(next.status(), u"Loaded config.toml");
        QCOMPARE(fileBytes(path), now);
        QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
    }

    // A file name so long that the helper files' names would pass the system's limit still saves, on both
    // paths, and leaves nothing beside it.
    void longNameSaves_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("by rename") << false;
        QTest::newRow("in place") << true;
    }

    void longNameSaves()
    {
        QFETCH(bool, inPlace);
        const QString dir = freshDir();
        const QString path = dir + u'/' + QString(245, u'n') + u".toml";
        QVERIFY(writeFile(path, plainConfig));
        if (inPlace)
            QCOMPARE(::link(native(path).constData(), native(freshDir() + u"/alias.toml").constData()), 0);
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"pt"_s);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        QVERIFY(fileBytes(path).contains("language = 'pt'"));
        QCOMPARE(entries(dir), QStringList{QFileInfo(path).fileName()});
    }

    // Between the read and the replacement, a change by another program stops the replacement.
    void replaceRefusesAChangedFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("written in place") << u"in place"_s;
        QTest::newRow("replaced by a rename") << u"rename"_s;
        QTest::newRow("only its mode changed") << u"chmod"_s;
        QTest::newRow("deleted") << u"delete"_s;
        QTest::newRow("created where none was") << u"create"_s;
    }

    void replaceRefusesAChangedFile()
    {
        QFETCH(QString, change);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        if (change != u"create")
            QVERIFY(writeFile(path, plainConfig));
        ConfigFile file(native(path));
        const ConfigFile::Contents contents = file.read();
        QCOMPARE(contents.missing, change == u"create");
        const QByteArray theirs = "[model]\nsize = 'theirs'\n";
        if (change == u"in place") {
            QVERIFY(writeFile(path, theirs));
        } else if (change == u"rename") {
            QVERIFY(writeFile(dir + u"/new", theirs));
            QCOMPARE(::rename(native(dir + u"/new").constData(), native(path).constData()), 0);
        } else if (change == u"chmod") {
            QCOMPARE(::chmod(native(path).constData(), 0600), 0);
        } else if (change == u"delete") {
            QVERIFY(QFile::remove(path));
        } else {
            QVERIFY(writeFile(path, theirs));
        }
        const QByteArray before = fileBytes(path);
        const ConfigFile::Replacement replaced = file.replace(u"[model]\nsize = 'mine'\n"_s, contents.stamp);
        QCOMPARE(replaced.outcome, ConfigFile::Outcome::Changed);
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(QFile::exists(path), change != u"delete");
        QCOMPARE(entries(dir), change == u"delete" ? QStringList() : QStringList{u"config.toml"_s});
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file included after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
