/*
 * Exercises ConfigStore on real files in a temporary folder, since what matters is what the kernel
 * and other processes do to them. Typically a test puts a file in place, constructs a store, which
 * loads at once, edits through setField, saves, and compares status, error, draft, text and the
 * bytes on disk. Cases that might block, or that need another user or a process limit, run in a
 * forked child, which reports back through a pipe. Other children play a second program that holds
 * a lock or dies in mid-save. ConfigReader and ConfigWriter supply expected values, so the store
 * is checked against them.
 */
#include "config/ConfigReader.h"
#include "config/ConfigStore.h"
#include "config/ConfigWriter.h"
#include "config/file/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Used as a user id and as a group id alike, both when a child gives up root and when a file is
// handed to another user.
constexpr uid_t nobody = 65534;
// The unprivileged children's $XDG_RUNTIME_DIR, inside the test's own folder, so that their locks go
// nowhere else.
QByteArray nobodyRuntime;

// What a child can tell its parent: plain strings, because a store or a failed check in the
// child's memory is lost to the parent when the child exits.
struct Outcome {
    // The store's status line at the end of the child's work.
    QString status;
    QString error;
    // The test's own finding about things that only the child can see, such as whether the draft
    // or the text changed.
    QString note;
};

// Runs fn in a child process, optionally as an unprivileged user, and returns what it reported.
// A child that does not answer within the watchdog's time is killed; `hung` tells.
struct Child {
    // Its strings stay empty when the child ended before it reported.
    Outcome outcome;
    // Set only when the watchdog ran out, never together with `crashed`.
    bool hung = false;
    // Covers a death by signal and also each nonzero exit code, such as 3 for privileges that
    // could not be dropped.
    bool crashed = false;
};

// The child writes its three strings to a pipe, and the parent reads until the pipe ends and then
// reaps the child. As fn runs on a copy of the memory, variables that it changes by reference keep
// their old values in the parent.
Child inChild(const std::function<Outcome()> &fn, bool unprivileged)
{
    // The parent reads from fds[0] and the child writes to fds[1].
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe failed");
    const pid_t pid = ::fork();
    // Each way out of the child is _exit, which runs no destructors. A normal return would go on
    // with the test in two processes, and the child would delete the shared temporary folder at
    // its end.
    if (pid == 0) {
        ::close(fds[0]);
        // Without root there is nothing to give up: the child then stays the ordinary user who
        // runs the tests.
        if (unprivileged && ::geteuid() == 0) {
            // The order matters: groups and group id need root's rights, so the user id goes last.
            // All three ids (real, effective, saved) are set, which leaves no way back to root.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
                || ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(3);
            ::setenv("XDG_RUNTIME_DIR", nobodyRuntime.constData(), 1);
        }
        // Runs after the change of user, so files opened or made by fn are subject to that user's
        // permissions.
        const Outcome o = fn();
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << o.status << o.error << o.note;
        // A write to a pipe may take only part of the bytes, so the loop continues from where the
        // last one stopped.
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                ::_exit(4);
            done += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    Child child;
    QByteArray bytes;
    pollfd p{fds[0], POLLIN, 0};
    // Reads to the end of the pipe before waitpid: a child with more to say than the pipe holds
    // would otherwise block in write while the parent waits for its exit.
    for (;;) {
        // The 20 seconds count anew for each wait, so they limit the silence between two pieces of
        // output and not the whole run.
        const int ready = ::poll(&p, 1, 20000);
        if (ready == 0) {
            // The killed child still goes through waitpid below, so that it does not remain as a
            // zombie.
            child.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // Zero means that the last write end is closed, which is the child's exit; this works only
        // because the parent has closed its own copy of fds[1].
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A hung child is killed by the parent itself, so its death by signal must not count as a
    // crash.
    child.crashed = !child.hung && !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    // Reads the strings in the order in which the child wrote them. With no bytes received the
    // stream fails quietly and the strings stay empty.
    QDataStream in(bytes);
    in >> child.outcome.status >> child.outcome.error >> child.outcome.note;
    return child;
}

// Compares field by field along the configKeys table, so a field without a row there does not
// count. A NaN makes two drafts differ, even a draft and its own copy.
bool sameDraft(const ConfigDraft &a, const ConfigDraft &b)
{
    for (const ConfigKey &row : configKeys) {
        // Each row holds a variant of member pointers of different types; the visit picks the real
        // type, so that the values are compared as what they are.
        const bool same = std::visit([&](auto field) { return a.*field == b.*field; }, row.field);
        if (!same)
            return false;
    }
    return true;
}

// Gives a marker instead of failing, so that the caller's comparison fails and shows the reason in
// its output.
QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Truncates the file in place, so an existing one keeps its owner and mode. The bytes reach the
// disk when the QFile is destroyed at the end. A failed check returns from this helper only,
// though it marks the test as failed.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A bound Unix socket left in the file system, as a crashed server leaves it.
bool makeSocket(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its closing zero, which comes from the zeroed structure; a path
    // that just fills the array is refused too.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The bind is what creates the node in the file system. Closing the descriptor does not remove
    // it, so a socket without a server stays behind.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Used to prove that nothing is left behind or lost. Hidden is needed because the save's temporary
// files begin with a dot, System because FIFOs and sockets would otherwise be left out.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Records the store's signals in the order they come.
QStringList recorded(ConfigStore &store, const std::function<void()> &action)
{
    QStringList names;
    // Ends the connections when this function returns, so that no later signal reaches the lambdas
    // and their reference to `names`.
    QObject context;
    QObject::connect(&store, &ConfigStore::draftChanged, &context, [&] { names << u"draft"_s; });
    QObject::connect(&store, &ConfigStore::statusChanged, &context, [&] { names << u"status"_s; });
    QObject::connect(&store, &ConfigStore::errorMessageChanged, &context, [&] { names << u"errorMessage"_s; });
    action();
    return names;
}

// Holds two settings and no language, so a test that sets the language makes the save add a line
// and not just change one.
const QByteArray plainConfig = "[hotkeys]\nmode = 'toggle'\n\n[model]\nsize = 'small'\n";

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once for each row. The rows share this object and its
// temporary folder.
class TestConfigStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // Gives each caller a folder of its own, so that files left by one row cannot affect the next.
    QString freshDir()
    {
        // Static, so the count goes on over all tests and rows and a number is not used twice: the
        // first folder is "1", the next "2". The mode is set by chmod because mkpath obeys the
        // umask, which could shut the unprivileged child out.
        static int n = 0;
        const QString dir = m_root.filePath(QString::number(++n));
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        return dir;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The unprivileged child must be able to reach the files of the tests.
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        // Set before any test forks, since a child takes the value from its copy of the memory.
        nobodyRuntime = QFile::encodeName(m_root.filePath(u"runtime-nobody"_s));
        // A runtime folder has to belong to its user alone, hence mode 0700 here and the change of
        // owner below when the tests run as root.
        QCOMPARE(::mkdir(nobodyRuntime.constData(), 0700), 0);
        if (::geteuid() == 0)
            QCOMPARE(::chown(nobodyRuntime.constData(), nobody, nobody), 0);
    }

    // A file that is not there yet is no failure: the window says that a save creates it.
    void missingFile()
    {
        // The status is there without a call of load(), because the constructor has already tried
        // to read the file.
        ConfigStore store(freshDir() + u"/config.toml");
        QVERIFY(sameDraft(store.draft(), ConfigDraft{}));
        QVERIFY(store.originalText().isEmpty());
        QCOMPARE(store.status(), u"config.toml will be created when you save");
        QCOMPARE(store.statusKind(), ConfigStore::StatusKind::New);
        QCOMPARE(store.errorMessage(), std::nullopt);
    }

    // A file that is not TOML before any save loads, and the error line says so (its line and why) and that a
    // save changes only the settings' lines; the save does so and the file stays as invalid as it was.
    void fileAlreadyNotToml_data()
    {
        // The second column is the line on which the parser must place the fault, counted from 1.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::newRow("a table and an array of tables of one name")
            << QByteArray("[model]\nsize = 'small'\n[[model]]\nname = 'x'\n") << 3;
        QTest::newRow("a key twice") << QByteArray("[hotkeys]\nmode = 'toggle'\n\n[model]\nsize = 'a'\nsize = 'b'\n")
                                     << 6;
        QTest::newRow("an unclosed string") << QByteArray("# mine\nname = 'open\n[model]\nsize = 'small'\n") << 2;
    }

    void fileAlreadyNotToml()
    {
        // Loads the faulty text, saves an edit into it, checks that the lines of other keys are
        // still there, and loads the result once more.
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        const QString path = freshDir() + u"/config.toml";
        write(path, text);
        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded config.toml");
        QCOMPARE(store.statusKind(), ConfigStore::StatusKind::Loaded);
        const QString notice = store.errorMessage().value_or(QString());
        // Only the beginning and the end of the sentence are fixed here; the parser's own reason
        // stands between them and may be worded freely.
        QVERIFY2(notice.startsWith(u"The file is not valid TOML (line %1: "_s.arg(line)), qPrintable(notice));
        QVERIFY2(notice.endsWith(u"); a save changes only the lines of the settings."_s), qPrintable(notice));

        // None of the rows has a language, so the save must find a place for a new line within a
        // text that does not parse.
        store.setField(&ConfigDraft::language, u"nl"_s);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        const QByteArray saved = contents(path);
        QVERIFY(saved.contains("language = 'nl'\n"));
        // Every line other than the settings' is where it was, the faulty one too.
        QList<QByteArray> kept;
        // Collects the saved lines that the original also has. The text ends in a line break, so
        // the split yields an empty last piece as well, which is compared like a line.
        for (const QByteArray &l : saved.split('\n')) {
            if (text.split('\n').contains(l))
                kept << l;
        }
        // Lines that begin with size or mode are left out, since the save may rewrite them. For
        // the unclosed string this leaves "# mine", "name = 'open" and "[model]" to be found
        // again.
        QList<QByteArray> unmanaged;
        for (const QByteArray &l : text.split('\n')) {
            if (!l.startsWith("size") && !l.startsWith("mode"))
                unmanaged << l;
        }
        for (const QByteArray &l : unmanaged)
            QVERIFY2(kept.contains(l), l.constData());
        // Read again, it is still no TOML, and says so again.
        store.load();
        // The line number is not compared, because the added language line may have moved the
        // faulty one.
        QVERIFY(store.errorMessage().value_or(QString()).startsWith(u"The file is not valid TOML (line "_s));
    }

    // A new user's first save of the default path makes the missing folders below the home, each the
    // user's alone, and follows a link there only when it is the user's own.
    void freshHomeSaves_data()
    {
        // `layout` says what lies below the home before the save. `made` lists, separated by
        // spaces, the folders to check afterwards, relative to the home; an empty one means that
        // the save must be refused.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("made");
        QTest::newRow("nothing below the home") << QString() << u".config .config/murmex"_s;
        QTest::newRow("the configuration folder there") << u".config"_s << u".config/murmex"_s;
        // The new folder is looked for under dotfiles, as that is where the link .config leads.
        QTest::newRow("the configuration folder a link of the user's own") << u"own link"_s << u"dotfiles/murmex"_s;
        QTest::newRow("the configuration folder a link of another user") << u"other link"_s << QString();
    }

    void freshHomeSaves()
    {
        QFETCH(QString, layout);
        QFETCH(QString, made);
        // Skips this row only; the others need no second user.
        if (layout == u"other link" && ::geteuid() != 0)
            QSKIP("A link of another user: the test needs root to give one to uid 65534");
        const QString home = freshDir();
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);
        if (layout == u".config")
            QVERIFY(QDir().mkdir(home + u"/.config"));
        // Both link rows share this layout and differ only in who owns the link.
        if (layout.endsWith(u"link")) {
            QVERIFY(QDir().mkdir(home + u"/dotfiles"));
            QCOMPARE(::symlink("dotfiles", QFile::encodeName(home + u"/.config").constData()), 0);
            // lchown changes the owner of the link itself; chown would follow it and give away the
            // dotfiles folder instead.
            if (layout == u"other link")
                QCOMPARE(::lchown(QFile::encodeName(home + u"/.config").constData(), nobody, nobody), 0);
        }
        const QByteArray path = QFile::encodeName(home) + "/.config/murmex/config.toml";
        // The second argument is the home. It makes the difference to missingFolderIsNamed, where
        // a store built without it reports the missing folder and makes nothing.
        ConfigStore store(path, QFile::encodeName(home));
        QCOMPARE(store.status(), u"config.toml will be created when you save");
        QCOMPARE(store.errorMessage(), std::nullopt);
        store.setField(&ConfigDraft::language, u"fr"_s);
        store.save();
        // Refused: the message must name the link, and nothing may have been made behind it in
        // dotfiles.
        if (made.isEmpty()) {
            QCOMPARE(store.status(), u"Save failed");
            QCOMPARE(store.errorMessage(),
                     std::optional<QString>(u"The folder " + home
                                            + u"/.config is a link of another user, so it is not followed."));
            QVERIFY(!QFileInfo::exists(home + u"/dotfiles/murmex"));
            return;
        }
        // Status and error are joined, so that a failure of this check also prints the reason the
        // store gave.
        QCOMPARE(store.status() + store.errorMessage().value_or(QString()), u"Saved"_s);
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("language = 'fr'"));
        for (const QString &folder : made.split(u' ')) {
            struct stat info = {};
            // lstat does not follow links, so a link in the place of a folder would fail the
            // S_ISDIR check.
            QCOMPARE(::lstat(QFile::encodeName(home + u'/' + folder).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            // The mask 07777 drops the file type and keeps the permission, set-id and sticky bits,
            // so exactly 0700 passes and neither a group bit nor a set-group-id bit does.
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
            QCOMPARE(info.st_uid, ::geteuid());
        }
    }

    // A path given on the command line in a folder that is not there fails to load and to save, and says
    // which folder is missing; nothing is made.
    void missingFolderIsNamed()
    {
        const QString dir = freshDir();
        // Two folders are missing, gone and deeper; the messages must name the first one that is
        // not there, counted from the top.
        const QString path = dir + u"/gone/deeper/config.toml";
        ConfigStore store(path);
        QCOMPARE(store.status(), u"Could not load config");
        QCOMPARE(store.errorMessage(),
                 std::optional<QString>(u"The folder " + dir + u"/gone is missing: No such file or directory"));
        // The save tells the same cause in a longer sentence that says what it prevents.
        store.save();
        QCOMPARE(store.status(), u"Save failed");
        QCOMPARE(store.errorMessage(),
                 std::optional<QString>(
                     u"The folder " + dir
                     + u"/gone is missing, so the file cannot be saved there: No such file or directory"));
        QVERIFY(!QFileInfo::exists(dir + u"/gone"));
    }

    // An empty file has the same draft and text as a missing one but counts as loaded, not as new:
    // the status follows from whether the file exists.
    void emptyFile()
    {
        const QString path = freshDir() + u"/config.toml";
        write(path, {});
        ConfigStore store(path);
        QVERIFY(sameDraft(store.draft(), ConfigDraft{}));
        QCOMPARE(store.status(), u"Loaded config.toml");
        QCOMPARE(store.statusKind(), ConfigStore::StatusKind::Loaded);
        QCOMPARE(store.errorMessage(), std::nullopt);
    }

    // The text must keep what a text-mode read or a tidy decoder would drop, since a save builds
    // upon it and would otherwise change lines that nobody edited.
    void textKeptAsRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The three bytes EF BB BF are the one character U+FEFF, which must stay at the front of
        // the text.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[model]\n") << u"\uFEFF[model]\n"_s;
        QTest::newRow("CRLF") << QByteArray("[model]\r\nsize = 'x'\r\n") << u"[model]\r\nsize = 'x'\r\n"_s;
        QTest::newRow("no final line break") << QByteArray("[tray]") << u"[tray]"_s;
        // The first character takes two bytes (C3 A9) and the second four (F0 9F 8E 99), which in
        // a QString become one and two code units.
        QTest::newRow("multi-byte characters") << QByteArray("# \xC3\xA9\xF0\x9F\x8E\x99\n") << u"# é🎙\n"_s;
    }

    void textKeptAsRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const QString path = freshDir() + u"/config.toml";
        write(path, bytes);
        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded config.toml");
        QCOMPARE(store.originalText(), text);
    }

    // Everything that is not a readable regular file of UTF-8 text fails at once, with a reason.
    void unreadable_data()
    {
        // `kind` tells the test what to put at the path, or is itself the path for the devices;
        // `bytes` matters for the kind "file" only.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QString notUtf8 = u"The file is not valid UTF-8 text."_s;
        // E9 opens a three-byte sequence in UTF-8, but a line break follows where a continuation
        // byte must stand.
        QTest::newRow("Latin-1 byte") << u"file"_s << QByteArray("# caf\xE9\n") << notUtf8;
        // C3 announces one more byte and the file ends there, so a decoder that just waits for
        // more input would miss the fault.
        QTest::newRow("sequence cut at the end") << u"file"_s << QByteArray("mode = 'a'\xC3") << notUtf8;
        // C0 AF would decode to the slash, 2F, which fits in a single byte; UTF-8 forbids the
        // longer form.
        QTest::newRow("overlong encoding") << u"file"_s << QByteArray("# \xC0\xAF\n") << notUtf8;
        // ED A0 80 would be U+D800, half of a surrogate pair and no character of its own.
        QTest::newRow("encoded surrogate") << u"file"_s << QByteArray("# \xED\xA0\x80\n") << notUtf8;
        // F4 90 80 80 would be U+110000, one past the last code point.
        QTest::newRow("beyond U+10FFFF") << u"file"_s << QByteArray("# \xF4\x90\x80\x80\n") << notUtf8;
        QTest::newRow("lone continuation byte") << u"file"_s << QByteArray("\x80") << notUtf8;
        QTest::newRow("directory") << u"directory"_s << QByteArray() << u"Is a directory"_s;
        // Opening a FIFO for reading normally waits for a writer, and here none ever comes.
        QTest::newRow("FIFO") << u"fifo"_s << QByteArray() << u"The file is a named pipe, not a regular file."_s;
        QTest::newRow("socket") << u"socket"_s << QByteArray() << u"The file is a socket, not a regular file."_s;
        QTest::newRow("/dev/null") << u"/dev/null"_s << QByteArray() << u"The file is a device, not a regular file."_s;
        // Reading this device gives zeros without end, so it has to be refused by its type and not
        // by its content.
        QTest::newRow("/dev/zero") << u"/dev/zero"_s << QByteArray() << u"The file is a device, not a regular file."_s;
        // Where the link leads, the first save creates the file.
        QTest::newRow("dangling symlink") << u"dangling"_s << QByteArray() << u"<none>"_s;
        // The path runs through a regular file as if that were a folder, which the system reports
        // as ENOTDIR and not as a missing file.
        QTest::newRow("a file as directory") << u"under-file"_s << QByteArray() << u"Not a directory"_s;
    }

    void unreadable()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString dir = freshDir();
        QString path = dir + u"/config.toml";
        const QByteArray native = QFile::encodeName(path);
        // Builds the node that the row asks for; the last two branches also change `path`, because
        // there the file to load lies elsewhere.
        if (kind == u"file") {
            write(path, bytes);
        } else if (kind == u"directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
        } else if (kind == u"socket") {
            QVERIFY(makeSocket(native));
        } else if (kind == u"dangling") {
            QCOMPARE(::symlink("nowhere.toml", native.constData()), 0);
        } else if (kind == u"under-file") {
            write(dir + u"/plain", "x");
            path = dir + u"/plain/config.toml";
        } else {
            // The device rows give the path itself as their kind.
            path = kind;
        }

        // In a child, so that a read that blocks or never ends fails this test instead of hanging it.
        const Child child = inChild(
            [&] {
                ConfigStore store(path);
                // Looked at in the child, where the store lives: a load that fails must leave the
                // defaults and an empty text behind.
                const bool untouched = sameDraft(store.draft(), ConfigDraft{}) && store.originalText().isEmpty();
                return Outcome{store.status(), store.errorMessage().value_or(u"<none>"_s),
                               untouched ? u"defaults"_s : u"changed"_s};
            },
            false);
        // Checked first, because a hung child is not counted as crashed and would otherwise show
        // up only as an empty status.
        QVERIFY2(!child.hung, "load() blocked or read without end");
        QVERIFY(!child.crashed);
        QCOMPARE(child.outcome.status,
                 kind == u"dangling" ? u"config.toml will be created when you save"_s : u"Could not load config"_s);
        QCOMPARE(child.outcome.error, reason);
        QCOMPARE(child.outcome.note, u"defaults");
    }

    void permissionDenied()
    {
        const QString path = freshDir() + u"/config.toml";
        write(path, plainConfig);
        // No one's permission, so that the attempt is refused whether the test runs as root or not.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        // Root reads a file whatever its mode, so the child has to be another user for the refusal
        // to happen.
        const Child child = inChild(
            [&] {
                ConfigStore store(path);
                return Outcome{store.status(), store.errorMessage().value_or(u"<none>"_s), {}};
            },
            true);
        QVERIFY(!child.crashed);
        QCOMPARE(child.outcome.status, u"Could not load config");
        QCOMPARE(child.outcome.error, u"Permission denied");
    }

    // A failed load keeps the edits and the text; a later successful one replaces both.
    void reload()
    {
        const QString path = freshDir() + u"/config.toml";
        write(path, plainConfig);
        ConfigStore store(path);
        // An edit that is not saved, to see what a failed load does to it.
        store.setField(&ConfigDraft::language, u"de"_s);
        const ConfigDraft edited = store.draft();

        // A file that vanishes after it was loaded is an error with a reason, whereas one missing
        // at the start only gives the status for a new file.
        QVERIFY(QFile::remove(path));
        store.load();
        QCOMPARE(store.status(), u"Could not load config");
        QCOMPARE(store.errorMessage(), std::optional<QString>(u"No such file or directory"_s));
        QVERIFY(sameDraft(store.draft(), edited));
        QCOMPARE(store.originalText(), QString::fromUtf8(plainConfig));

        const QByteArray changed = "[model]\nlanguage = 'fr'\n";
        write(path, changed);
        store.load();
        QCOMPARE(store.status(), u"Loaded config.toml");
        QCOMPARE(store.errorMessage(), std::nullopt);
        QCOMPARE(store.originalText(), QString::fromUtf8(changed));
        // The unsaved language 'de' is gone: after a successful load the draft is just what the
        // reader makes of the new text.
        QVERIFY(sameDraft(store.draft(), ConfigReader::parse(QString::fromUtf8(changed))));
    }

    void signalOrder_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<QStringList>("announced");
        // Without new values there is no "draft" signal: a failed load keeps the draft, and these
        // saves find the file as it was loaded.
        const QStringList statusAndError{u"status"_s, u"errorMessage"_s};
        // The draft is announced before the status and the error, so a listener that reacts to the
        // status already sees the new values.
        QTest::newRow("load") << u"load"_s << true << QStringList{u"draft"_s, u"status"_s, u"errorMessage"_s};
        QTest::newRow("failed load") << u"load"_s << false << statusAndError;
        QTest::newRow("save") << u"save"_s << true << statusAndError;
        QTest::newRow("failed save") << u"save"_s << false << statusAndError;
    }

    void signalOrder()
    {
        QFETCH(QString, action);
        QFETCH(bool, fileThere);
        QFETCH(QStringList, announced);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        write(path, plainConfig);
        ConfigStore store(path);
        // Removing the file is enough to make a load fail. A save would write the file anew, so
        // for that case the folder goes too.
        if (!fileThere) {
            QVERIFY(QFile::remove(path));
            if (action == u"save")
                QVERIFY(QDir(dir).removeRecursively());
        }
        // The store is built before the recording starts, so the signals of its first load are not
        // in the list.
        QCOMPARE(recorded(store, [&] { action == u"load" ? store.load() : store.save(); }), announced);
    }

    void saveWritesDraft()
    {
        const QString path = freshDir() + u"/config.toml";
        write(path, plainConfig);
        ConfigStore store(path);
        store.setField(&ConfigDraft::hotkeyMode, u"push_to_talk"_s);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        QCOMPARE(store.statusKind(), ConfigStore::StatusKind::Saved);
        QCOMPARE(store.errorMessage(), std::nullopt);
        // The writer itself supplies the expected text, so this checks which draft and which
        // original text the store hands over, and not the format.
        const QString expected = ConfigWriter::savedText(store.draft(), QString::fromUtf8(plainConfig));
        QCOMPARE(QString::fromUtf8(contents(path)), expected);
        // After a save the written text becomes the text that the next save starts from.
        QCOMPARE(store.originalText(), expected);
        // The temporary file of the save must be gone as well.
        QCOMPARE(entries(QFileInfo(path).path()), QStringList{u"config.toml"_s});
    }

    // Without a config file, the first save makes one from the draft alone.
    void saveCreatesMissingFile()
    {
        const QString path = freshDir() + u"/config.toml";
        ConfigStore store(path);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        QCOMPARE(QString::fromUtf8(contents(path)), ConfigWriter::savedText(ConfigDraft{}, {}));
        // The umask can only be read by setting it, so it is set to 0 for a moment and put back at
        // once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // A new file gets the ordinary mode: with a umask of 022 that is 0644, and not the tighter
        // mode of a private temporary file.
        QCOMPARE(info.st_mode & 07777, 0666 & ~mask);
    }

    // What is left beside the file: this user's own temporary from a save that died is cleared away;
    // anything of another user or kind stays and does not stop the save; a running save is waited for.
    void temporaryFile_data()
    {
        // `left` names what lies in the way, `stays` whether it must still be there afterwards,
        // and `status` how the save must end.
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("stays");
        QTest::addColumn<QString>("status");
        QTest::newRow("own, left by a killed save") << u"killed"_s << false << u"Saved"_s;
        QTest::newRow("own, left unlocked") << u"plain"_s << false << u"Saved"_s;
        QTest::newRow("another user's") << u"foreign"_s << true << u"Saved"_s;
        QTest::newRow("a folder") << u"folder"_s << true << u"Saved"_s;
        QTest::newRow("a symlink to the file") << u"symlink"_s << true << u"Saved"_s;
        QTest::newRow("every name taken") << u"every"_s << true << u"Save failed"_s;
    }

    void temporaryFile()
    {
        QFETCH(QString, left);
        QFETCH(bool, stays);
        QFETCH(QString, status);
        if (left == u"foreign" && ::geteuid() != 0)
            QSKIP("Only root can leave a file that another user owns");
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        // The first name a save tries for its temporary file: hidden, beside the config file, and
        // ending in the effective user id.
        const QString own = dir + u"/.config.toml.murmex-save-" + QString::number(::geteuid());
        const QByteArray temporary = QFile::encodeName(own);
        write(path, plainConfig);
        ConfigStore store(path);
        QStringList leftOver;
        // A real process is killed here, so that the leftover is in the state that a dead save
        // gives it, with nothing cleaned up.
        if (left == u"killed") {
            int ready[2];
            QCOMPARE(::pipe(ready), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                // O_EXCL makes sure that the child creates the file itself and does not take over
                // an existing one.
                const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                ::write(fd, "[hotk", 5);
                ::write(ready[1], "x", 1);
                ::raise(SIGKILL);
            }
            // The child's end is the child's alone: one that dies early ends the read instead of hanging it.
            ::close(ready[1]);
            char byte = 0;
            // Waits until the partial file is written; a child that failed earlier closes the
            // pipe, and the read then returns 0.
            QCOMPARE(::read(ready[0], &byte, 1), 1);
            ::close(ready[0]);
            int wstatus = 0;
            ::waitpid(pid, &wstatus, 0);
            // Proves that the child died from the signal and did not exit some other way; reaping
            // it first ensures that it is gone when the save runs.
            QVERIFY(WIFSIGNALED(wstatus));
            store.setField(&ConfigDraft::language, u"nl"_s);
            store.save();
        } else {
            // Nine names are the plain one and those with -1 to -8, after which a save must give
            // up; a single leftover blocks only the first name.
            const int names = left == u"every" ? 9 : 1;
            for (int i = 0; i < names; ++i) {
                // For user id 1000 the names end in save-1000, save-1000-1 and so on up to
                // save-1000-8.
                const QString name = i == 0 ? own : own + u'-' + QString::number(i);
                if (left == u"plain" || left == u"foreign") {
                    write(name, "[hotk");
                    // Only the owner distinguishes this case from "plain", and so decides whether
                    // the file is removed or left.
                    if (left == u"foreign")
                        QCOMPARE(::chown(QFile::encodeName(name).constData(), nobody, nobody), 0);
                } else if (left == u"folder" || left == u"every") {
                    QVERIFY(QDir().mkdir(name));
                } else {
                    // A relative link to the config file itself: a save that opened its temporary
                    // file through it would overwrite the original.
                    QVERIFY(QFile::link(u"config.toml"_s, name));
                }
                leftOver << QFileInfo(name).fileName();
            }
            store.setField(&ConfigDraft::language, u"nl"_s);
            store.save();
        }
        QCOMPARE(store.status(), status);
        QStringList expected = QStringList{u"config.toml"_s} + (stays ? leftOver : QStringList());
        QStringList found = entries(dir);
        // Both lists are sorted the same way, because QDir's order by name need not be that of
        // QStringList::sort.
        expected.sort();
        found.sort();
        QCOMPARE(found, expected);
        if (status == u"Saved") {
            QCOMPARE(QString::fromUtf8(contents(path)), store.originalText());
            QVERIFY(store.originalText().contains(u"language = 'nl'"));
        } else {
            // The message names the first of the nine names, and the config file keeps its old
            // bytes.
            QCOMPARE(store.errorMessage(),
                     std::optional<QString>(own
                                            + u" is in the way of the save, and it is not a file this user's saves "
                                              u"may remove."));
            QCOMPARE(contents(path), plainConfig);
        }
        // The link was neither followed nor replaced.
        if (left == u"symlink")
            QCOMPARE(QFileInfo(own).symLinkTarget(), QFileInfo(path).absoluteFilePath());
    }

    // What another program wrote between the load and the save survives it: the window's value for each
    // key edited in the window, the file's for every other key, the file's own lines around them.
    void editsElsewhereAreMerged_data()
    {
        // `theirs` is the whole file as the other program leaves it; `kept` is a piece that the
        // saved file must contain.
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<QByteArray>("kept");
        // The same text as in the test below, which loads it first; both must agree, or the rows
        // would differ from the loaded file by more than they mean to.
        const QByteArray base = "# mine\n[hotkeys]\nmode = 'toggle'\n\n[model]\nsize = 'small'\nlanguage = 'en'\n";
        QTest::newRow("a comment") << QByteArray("# added by an editor\n" + base) << QByteArray("# added by an editor\n");
        QTest::newRow("a new table") << QByteArray(base + "\n[plugins.spell]\nwords = [\"murmex\"]\n")
                                     << QByteArray("\n[plugins.spell]\nwords = [\"murmex\"]\n");
        QTest::newRow("an unmanaged key")
            << QByteArray(base).replace("size = 'small'\n", "size = 'small'\ncache_dir = '/var/cache'  # theirs\n")
            << QByteArray("cache_dir = '/var/cache'  # theirs\n");
        QTest::newRow("a managed key the window did not edit")
            << QByteArray(base).replace("size = 'small'", "size = 'medium'") << QByteArray("size = 'medium'\n");
        // Both sides changed the language, the file to 'fr' and the window to 'de': the window's
        // value wins, as the user edited it there.
        QTest::newRow("the key the window edited")
            << QByteArray(base).replace("language = 'en'", "language = 'fr'") << QByteArray("language = 'de'\n");
        // The other program also dropped the comment "# mine", which must not come back: the save
        // builds on the file's present text, not on the loaded one.
        QTest::newRow("everything at once")
            << QByteArray("# added\n[hotkeys]\nmode = 'push_to_talk'\n\n[model]\nsize = 'small'\nlanguage = 'fr'\n"
                          "[extra]\nx = 1\n")
            << QByteArray("mode = 'push_to_talk'\n");
    }

    void editsElsewhereAreMerged()
    {
        QFETCH(QByteArray, theirs);
        QFETCH(QByteArray, kept);
        const QByteArray base = "# mine\n[hotkeys]\nmode = 'toggle'\n\n[model]\nsize = 'small'\nlanguage = 'en'\n";
        const QString path = freshDir() + u"/config.toml";
        write(path, base);
        ConfigStore store(path);
        // The edit comes after the load and before the outside write, so the store has to tell
        // three states apart: loaded, edited and now on disk.
        store.setField(&ConfigDraft::language, u"de"_s);
        write(path, theirs);

        // The expected draft is theirs with the one edited value on top.
        ConfigDraft expected = ConfigReader::parse(QString::fromUtf8(theirs));
        expected.language = u"de"_s;
        const QStringList announced = recorded(store, [&] { store.save(); });
        QCOMPARE(store.status(), u"Saved");
        // Here the draft is announced too, even in the rows where the other program changed only a
        // comment or an unmanaged key.
        QCOMPARE(announced, (QStringList{u"draft"_s, u"status"_s, u"errorMessage"_s}));
        const QByteArray saved = contents(path);
        QVERIFY2(saved.contains(kept), saved.constData());
        QVERIFY2(saved.contains("language = 'de'\n"), saved.constData());
        // The whole text is compared as well, so a line that the other two checks do not look for
        // cannot get lost unseen.
        QCOMPARE(QString::fromUtf8(saved), ConfigWriter::savedText(expected, QString::fromUtf8(theirs)));
        QCOMPARE(store.originalText(), QString::fromUtf8(saved));
        QVERIFY(sameDraft(store.draft(), expected));
        QVERIFY(sameDraft(ConfigReader::parse(QString::fromUtf8(saved)), expected));

        // The merged values count as saved: the next outside change of the language wins again.
        write(path, QByteArray(saved).replace("language = 'de'", "language = 'it'"));
        store.save();
        // The window's 'de' no longer counts as an edit after the first save, so the file's 'it'
        // is taken into the draft without a load.
        QCOMPARE(store.draft().language, u"it"_s);
        QVERIFY(contents(path).contains("language = 'it'\n"));
    }

    // A value that equals nothing, not even itself, still counts as unedited: another program's value wins.
    void unchangedNanIsNoEdit()
    {
        const QString path = freshDir() + u"/config.toml";
        write(path, "[model]\nsize = 'small'\n[audio]\nvad_threshold = nan\n");
        ConfigStore store(path);
        // Makes sure that the draft really holds a NaN, as the rest of the test would prove
        // nothing with a default value.
        QVERIFY(std::isnan(store.draft().vadThreshold));
        // Edits some other field, so that the save has a change of its own beside the untouched
        // threshold.
        store.setField(&ConfigDraft::modelSize, u"base.en"_s);
        // If edits were found with == alone, the NaN would differ from its loaded self, count as
        // an edit and overwrite this 0.40.
        write(path, "[model]\nsize = 'small'\n[audio]\nvad_threshold = 0.40\n");
        store.save();
        QCOMPARE(store.status(), u"Saved");
        const QByteArray saved = contents(path);
        QVERIFY2(saved.startsWith("[model]\nsize = 'base.en'\n") && saved.contains("\nvad_threshold = 0.40\n"),
                 saved.constData());
        QCOMPARE(store.draft().vadThreshold, 0.4);
    }

    // Locks that another user holds on the folder or the file hold off neither a load nor a save.
    void foreignLocksHoldOffNothing()
    {
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        write(path, plainConfig);
        // `ready` tells the parent that the child holds both locks; `release` tells the child that
        // it may end.
        int ready[2];
        int release[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(release), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // As root the child becomes another user. Otherwise it stays this user, and the same
            // result is expected of its locks.
            if (::geteuid() == 0
                && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
                    || ::setresuid(nobody, nobody, nobody) != 0))
                ::_exit(3);
            // Read access is enough for flock, even for an exclusive lock, so a user who may not
            // write the file can still lock it.
            const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
            const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            if (::flock(folder, LOCK_EX) != 0 || ::flock(file, LOCK_EX) != 0)
                ::_exit(4);
            ::write(ready[1], "x", 1);
            char byte = 0;
            ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        // Only the child keeps these ends, so that a child that dies early ends the read below instead of hanging
        // it; whatever happens here, the child is let go and reaped.
        ::close(ready[1]);
        ::close(release[0]);
        const auto letGo = qScopeGuard([&] {
            ::close(ready[0]);
            ::close(release[1]);
            ::waitpid(pid, nullptr, 0);
        });
        char byte = 0;
        // A byte arrives only after both locks are held, so the store below surely meets them.
        QCOMPARE(::read(ready[0], &byte, 1), 1);
        ConfigStore store(path);
        QCOMPARE(store.status(), u"Loaded config.toml");
        store.setField(&ConfigDraft::language, u"nl"_s);
        store.save();
        // Taken while the child still holds its locks, and compared after it has ended.
        const QString status = store.status();
        const QString error = store.errorMessage().value_or(QString());
        ::write(release[1], "x", 1);
        int wstatus = 0;
        // Reaped here because the exit code is wanted: 3 means that it could not change the user,
        // 4 that a lock failed.
        QCOMPARE(::waitpid(pid, &wstatus, 0), pid);
        QVERIFY2(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0, qPrintable(QString::number(wstatus)));
        QCOMPARE(status + u'|' + error, u"Saved|"_s);
        QVERIFY(contents(path).contains("language = 'nl'"));
    }

    // A save that waits for another save of this user keeps the window answering, and a second press of
    // "Save changes" meanwhile does not start a second save.
    void waitingSaveKeepsTheWindowAnswering()
    {
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        write(path, plainConfig);
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"nl"_s);
        int ready[2];
        int release[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(release), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Takes the lock just as a running save does, and keeps it for as long as the object
            // lives, which is until the child exits.
            ConfigFile running(QFile::encodeName(path));
            if (!running.locked())
                ::_exit(3);
            ::write(ready[1], "x", 1);
            char byte = 0;
            ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        // As above: a child that dies early ends the read, and the child is let go and reaped in any case.
        ::close(ready[1]);
        ::close(release[0]);
        const auto letGo = qScopeGuard([&] {
            ::close(ready[0]);
            ::close(release[1]);
            ::waitpid(pid, nullptr, 0);
        });
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), 1);
        // Connected after the load, so that it counts only the status changes of the save.
        QSignalSpy statuses(&store, &ConfigStore::statusChanged);
        int answered = 0;
        // Runs only if the waiting save lets the event loop run; it lets the other save end.
        QString waitingStatus;
        // Starts as something other than Waiting, so that the comparison at the end cannot pass
        // unless the callback ran.
        ConfigStore::StatusKind waitingKind = ConfigStore::StatusKind::Loaded;
        // The test runs no event loop of its own, so this timer can fire only from within the
        // waiting save().
        QTimer::singleShot(0, &store, [&] {
            ++answered;
            waitingStatus = store.status();
            waitingKind = store.statusKind();
            QVERIFY(store.isSaving());
            // The second press: it must return without a save of its own, which would show as
            // further status changes in the spy. Only then is the other process let go.
            store.save();
            ::write(release[1], "x", 1);
        });
        store.save();
        int wstatus = 0;
        QCOMPARE(::waitpid(pid, &wstatus, 0), pid);
        QVERIFY2(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0, qPrintable(QString::number(wstatus)));
        // Shows that the event loop ran during the save; the two status changes are the waiting
        // one and "Saved".
        QCOMPARE(answered, 1);
        QCOMPARE(store.status(), u"Saved");
        // The wait is shown while it lasts.
        QCOMPARE(statuses.count(), 2);
        QCOMPARE(waitingStatus, u"Waiting for another save of this file…"_s);
        QCOMPARE(waitingKind, ConfigStore::StatusKind::Waiting);
        QVERIFY(!store.isSaving());
        QVERIFY(contents(path).contains("language = 'nl'"));
    }

    // A file deleted since the load is written anew from the last text read.
    void deletedFileIsWrittenAnew()
    {
        const QString path = freshDir() + u"/config.toml";
        write(path, plainConfig);
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"de"_s);
        QVERIFY(QFile::remove(path));
        // load() reports a missing file as an error, but a save goes on from the text in memory.
        // Nothing was merged, so the draft is not announced.
        QCOMPARE(recorded(store, [&] { store.save(); }), (QStringList{u"status"_s, u"errorMessage"_s}));
        QCOMPARE(store.status(), u"Saved");
        QCOMPARE(QString::fromUtf8(contents(path)),
                 ConfigWriter::savedText(store.draft(), QString::fromUtf8(plainConfig)));
    }

    // Another program writes the file again while the save runs: the save starts over and merges that
    // too; a file that never stops changing is left to the other program after three tries.
    void changesDuringTheSave_data()
    {
        // How often the other program writes at most; 100 stands for more often than the save
        // tries.
        QTest::addColumn<int>("changes");
        QTest::addColumn<QString>("status");
        QTest::newRow("once") << 1 << u"Saved"_s;
        // The first two tries are spoiled and the third goes through, which is the last one
        // allowed.
        QTest::newRow("twice") << 2 << u"Saved"_s;
        QTest::newRow("on every try") << 100 << u"Save failed"_s;
    }

    void changesDuringTheSave()
    {
        QFETCH(int, changes);
        QFETCH(QString, status);
        const QString path = freshDir() + u"/config.toml";
        write(path, plainConfig);
        ConfigStore store(path);
        store.setField(&ConfigDraft::language, u"de"_s);
        int made = 0;
        QByteArray last;
        // The hook runs in each try just before the file is replaced, the latest moment at which
        // an outside change can still be noticed. It stops writing after `changes` rounds.
        store.setBeforeReplace([&] {
            if (made >= changes)
                return;
            ++made;
            // The number of the round makes each text differ from the one before, so that every
            // round counts as a new change.
            last = plainConfig + "[extra]\nround = " + QByteArray::number(made) + "\n";
            write(path, last);
        });
        store.save();
        QCOMPARE(store.status(), status);
        if (status == u"Saved") {
            QCOMPARE(made, changes);
            QVERIFY(contents(path).contains(QByteArray("[extra]\nround = " + QByteArray::number(changes) + "\n")));
            QVERIFY(contents(path).contains("language = 'de'\n"));
        } else {
            // One write for each of the three tries, so the file must end with "round = 3" and
            // without the window's language.
            QCOMPARE(made, 3);
            QCOMPARE(store.errorMessage(),
                     std::optional<QString>(u"Another program kept changing the file while it was being saved, so it "
                                            u"was left as that program wrote it; save again to keep both."_s));
            QCOMPARE(contents(path), last);
            // The store still holds the text from its load, so a later save can tell the window's
            // edits from the other program's.
            QCOMPARE(store.originalText(), QString::fromUtf8(plainConfig));
        }
        QCOMPARE(entries(QFileInfo(path).path()), QStringList{u"config.toml"_s});
    }

    void saveFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing directory") << u"missing"_s << u"No such file or directory"_s;
        // The user may write the file but not the folder: the folder is named, %1 stands for it.
        QTest::newRow("read-only directory")
            << u"read-only"_s << u"The folder %1 cannot be written, so the file cannot be replaced safely."_s;
        // The store read the file well at first; this sentence is for a save that finds something
        // unreadable at the path when it reads it again.
        const QString unread = u"The file could not be read, so it was left unchanged: "_s;
        QTest::newRow("directory at the path") << u"directory"_s << unread + u"Is a directory";
        QTest::newRow("FIFO at the path") << u"fifo"_s << unread + u"The file is a named pipe, not a regular file.";
        QTest::newRow("symlink to a FIFO")
            << u"symlink-fifo"_s << unread + u"The file is a named pipe, not a regular file.";
        QTest::newRow("socket at the path") << u"socket"_s << unread + u"The file is a socket, not a regular file.";
        QTest::newRow("write cut short") << u"file-size-limit"_s << u"File too large"_s;
    }

    // A failed save creates nothing, leaves the file and originalText as they were, and says why.
    void saveFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        write(path, plainConfig);
        bool unprivileged = false;
        // The folder whose entries must be the same before and after the save.
        QString watched = dir;
        // The mishap itself. It runs in the child after the load, so that the store starts from a
        // good file and fails only in the save.
        std::function<void()> prepare = [] {};
        if (kind == u"missing") {
            prepare = [&] { QDir(dir).removeRecursively(); };
            // The test's folder itself is gone in this case, so its parent is watched: a save that
            // made the folder again would show there.
            watched = m_root.path();
        } else if (kind == u"read-only") {
            unprivileged = true;
            // As root the child runs as nobody, who then owns the file and the folder as an ordinary user would.
            if (::geteuid() == 0) {
                QCOMPARE(::chown(QFile::encodeName(dir).constData(), nobody, nobody), 0);
                QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
            }
            // Run by the child as the owner of the folder, who may change its mode; root would be
            // able to write there in spite of 0555.
            prepare = [&] { ::chmod(QFile::encodeName(dir).constData(), 0555); };
        } else if (kind == u"directory") {
            prepare = [&] {
                QFile::remove(path);
                QDir().mkdir(path);
            };
        } else if (kind == u"fifo" || kind == u"socket" || kind == u"symlink-fifo") {
            // Replacing the node by a plain file would be no save: a pipe or a socket must stay what it is.
            prepare = [&] {
                QFile::remove(path);
                // For the link case the FIFO gets a name of its own beside the config file, and
                // the config path becomes a link to it.
                const QByteArray node = QFile::encodeName(kind == u"symlink-fifo" ? dir + u"/pipe" : path);
                if (kind == u"socket")
                    makeSocket(node);
                else
                    ::mkfifo(node.constData(), 0644);
                if (kind == u"symlink-fifo")
                    QFile::link(u"pipe"_s, path);
            };
        } else if (kind == u"file-size-limit") {
            // The limit lets the temporary file be created but not filled, as a full disk would.
            prepare = [] {
                ::signal(SIGXFSZ, SIG_IGN);
                // At most 8 bytes for each regular file, and only in the child. The signal is
                // ignored first, as it would kill the process before write could return its error.
                // The report to the parent is not affected, since the limit does not apply to
                // pipes.
                const rlimit limit{8, 8};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            };
        }
        // A folder left read-only would outlive the test's temporary folder.
        const auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(dir).constData(), 0755); });
        // Filled and compared in the child; the parent's copy stays empty.
        QStringList before;
        const Child child = inChild(
            [&] {
                ConfigStore store(path);
                store.setField(&ConfigDraft::modelSize, u"large-v3"_s);
                const QString text = store.originalText();
                prepare();
                // Taken after the mishap, so that only what the save itself does counts as a
                // difference.
                before = entries(watched);
                store.save();
                const bool textKept = store.originalText() == text;
                const bool entriesKept = entries(watched) == before;
                return Outcome{store.status(), store.errorMessage().value_or(u"<none>"_s),
                               QStringLiteral("text %1, entries %2")
                                   .arg(textKept ? u"kept" : u"changed", entriesKept ? u"kept" : u"changed")};
            },
            unprivileged);
        QVERIFY(!child.crashed);
        QCOMPARE(child.outcome.status, u"Save failed");
        // The message about a folder that cannot be written gives its canonical path, so the
        // expected one is resolved the same way; the other reasons have no %1.
        QString expected = reason.contains(u"%1") ? reason.arg(QFileInfo(dir).canonicalFilePath()) : reason;
        if (kind == u"missing")
            expected = u"The folder " + dir + u" is missing, so the file cannot be saved there: " + reason;
        QCOMPARE(child.outcome.error, expected);
        QCOMPARE(child.outcome.note, u"text kept, entries kept");
        struct stat info = {};
        // stat follows links, so the link case finds the FIFO behind the link; the next check then
        // makes sure that the link itself is still one.
        if (kind == u"fifo" || kind == u"symlink-fifo")
            QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
        if (kind == u"symlink-fifo")
            QVERIFY(QFileInfo(path).isSymLink());
        if (kind == u"socket")
            QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode));
        if (kind == u"read-only" || kind == u"file-size-limit")
            QCOMPARE(contents(path), plainConfig);
        if (kind == u"missing")
            QVERIFY(!QFileInfo::exists(dir));
    }

    // A save through a link must change the file it leads to. Replacing the path itself would turn
    // the link into a plain file and leave the real one old.
    void symlinkKept()
    {
        const QString dir = freshDir();
        QDir().mkdir(dir + u"/real");
        const QString target = dir + u"/real/murmex.toml";
        const QString link = dir + u"/config.toml";
        write(target, plainConfig);
        QVERIFY(QFile::link(u"real/murmex.toml"_s, link));
        ConfigStore store(link);
        store.setField(&ConfigDraft::logLevel, u"debug"_s);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
        QCOMPARE(QString::fromUtf8(contents(target)), store.originalText());
        // No temporary file is left in the folder of the real file either.
        QCOMPARE(entries(dir + u"/real"), QStringList{u"murmex.toml"_s});
    }

    // The modes are both tighter and wider than the 0644 that a new file gets under the common
    // umask 022, so they survive only if the save carries them over.
    void permissionsKept_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0640") << 0640;
        QTest::newRow("0600") << 0600;
        QTest::newRow("0664") << 0664;
    }

    void permissionsKept()
    {
        QFETCH(int, mode);
        const QString path = freshDir() + u"/config.toml";
        write(path, plainConfig);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        ConfigStore store(path);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), mode);
    }

    // A file that root creates belongs to root, so the owner and the group stay the same only if
    // the save hands them on.
    void ownerKept()
    {
        if (::geteuid() != 0)
            QSKIP("Only root can save a file that another user owns");
        const QString path = freshDir() + u"/config.toml";
        write(path, plainConfig);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
        ConfigStore store(path);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_uid, nobody);
        QCOMPARE(info.st_gid, gid_t(nobody));
    }

    // A file that exists but could not be read is never replaced by a text made without it.
    void unreadFileNotReplaced_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("unprivileged");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not UTF-8") << QByteArray("[model]\nsize = 'caf\xE9'\n") << false
                                   << u"The file is not valid UTF-8 text."_s;
        // The folder is open to everybody, so nothing in the file system would stop a replacement;
        // only the store's own rule does.
        QTest::newRow("unreadable, directory writable") << plainConfig << true << u"Permission denied"_s;
    }

    void unreadFileNotReplaced()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, unprivileged);
        QFETCH(QString, reason);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        write(path, bytes);
        if (unprivileged) {
            ::chmod(QFile::encodeName(path).constData(), 0);
            ::chmod(QFile::encodeName(dir).constData(), 0777);
        }
        const Child child = inChild(
            [&] {
                ConfigStore store(path);
                // Called although the load has failed: the store holds the defaults at this point,
                // and saving them would wipe out the user's settings.
                store.save();
                return Outcome{store.status(), store.errorMessage().value_or(u"<none>"_s), {}};
            },
            unprivileged);
        QVERIFY(!child.crashed);
        QCOMPARE(child.outcome.status, u"Save failed");
        QCOMPARE(child.outcome.error, u"The file could not be read, so it was left unchanged: " + reason);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // The mode is put back first, so that the comparison can read the file when the tests do
        // not run as root.
        QCOMPARE(contents(path), bytes);
        QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
    }

    // Every form TOML gives a managed key saves in that form; what the save changes is the edited value.
    void savedInTheFileForm_data()
    {
        // Each row saves with only the tray switch edited; `kept` is a piece that must be in the
        // result, so it shows both what stays and what is added.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("kept");
        // The dotted key has already made the model table, and TOML does not allow a [model]
        // header for it later, so the missing size is added as a dotted key too.
        QTest::newRow("table made by a dotted key at the top")
            << QByteArray("model.cache_dir = '/var/cache/murmex'\n[hotkeys]\nmode = 'toggle'\n[tray]\nenabled = true\n")
            << QByteArray("model.cache_dir = '/var/cache/murmex'\nmodel.size = 'distil-small.en'\n");
        QTest::newRow("dotted key at the top") << QByteArray("# mine\ntray.enabled = true # shown\n")
                                               << QByteArray("# mine\ntray.enabled = false # shown\n");
        // The switch changes inside the braces. The volume was not edited, yet it comes out with
        // two decimals, 0.7 as 0.70, which is the same value.
        QTest::newRow("inline table")
            << QByteArray("tray = { enabled = true }\nfeedback = { enabled = false, volume = 0.7 }\n")
            << QByteArray("tray = { enabled = false }\nfeedback = { enabled = false, volume = 0.70 }\n");
        // Here the file has a table where a setting should be. As the window did not edit the
        // volume, it is left alone; refusedSaves has the case of an edited one.
        QTest::newRow("key as a table") << QByteArray("[feedback]\nenabled = true\n[feedback.volume]\nlevel = 3\n")
                                        << QByteArray("[feedback]\nenabled = true\n[feedback.volume]\nlevel = 3\n");
        // Values of a wrong type stay as written, since the window did not edit them, while a
        // setting that is missing, ending_action, is added at the end of its table.
        QTest::newRow("values of other types")
            << QByteArray(
                   "[output]\nauto_paste = 1\nalso_copy_to_clipboard = \"on\"\nmethod = [ \"inject\" ]\n[audio]\n"
                   "vad_threshold = \"high\"\n[tray]\nenabled = true\n")
            << QByteArray("[output]\nauto_paste = 1\nalso_copy_to_clipboard = \"on\"\nmethod = [ \"inject\" ]\n"
                          "ending_action = 'none'\n[audio]\nvad_threshold = \"high\"\n");
    }

    void savedInTheFileForm()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, kept);
        const QString path = freshDir() + u"/config.toml";
        write(path, bytes);
        ConfigStore store(path);
        store.setField(&ConfigDraft::trayEnabled, false);
        store.save();
        QCOMPARE(store.status(), u"Saved");
        const QByteArray saved = contents(path);
        QVERIFY2(saved.contains(kept), saved.constData());
        ConfigDraft expected = ConfigReader::parse(QString::fromUtf8(bytes));
        expected.trayEnabled = false;
        QVERIFY(sameDraft(ConfigReader::parse(QString::fromUtf8(saved)), expected));
        // Saving again without an edit must give the same bytes, so that repeated saves do not
        // pile up lines.
        store.save();
        QCOMPARE(contents(path), saved);
    }

    // A managed table the file holds in a form that cannot take keys stops the save before anything is written.
    void refusedSaves_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Adds the common end of the message to the part that differs between the rows.
        const auto sentence = [](const char *what) -> QString {
            return QString::fromUtf8(what) + u", which this program cannot edit; the file was left unchanged.";
        };
        QTest::newRow("array of tables") << QByteArray("[[daemon]]\nlog_level = 'info'\n")
                                         << sentence("daemon is an array of tables on line 1");
        // The lines below the header hold an indented key, a nan and a nested inline table, which
        // must not disturb the line number reported.
        QTest::newRow("array of tables, indented key")
            << QByteArray("[[model]]\n  method = nan # note\ntab = { inner.table = [{}] }\n")
            << sentence("model is an array of tables on line 1");
        // The key enabled.x makes tray.enabled a table, and the test edits just that setting, so
        // there is no place for its new value.
        QTest::newRow("key as a table, edited")
            << QByteArray("[tray]\nenabled.x = 1\n") << sentence("tray.enabled is defined as a table on line 2");
        QTest::newRow("section as a value")
            << QByteArray("model = 'small'\n")
            << u"model on line 1 is not a table, so this program cannot write its settings; the file was left "
               u"unchanged."_s;
    }

    void refusedSaves()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString dir = freshDir();
        const QString path = dir + u"/config.toml";
        write(path, bytes);
        ConfigStore store(path);
        // Such a file loads without complaint: it can be read, and the refusal comes only with the
        // save.
        QCOMPARE(store.status(), u"Loaded config.toml");
        store.setField(&ConfigDraft::trayEnabled, false);
        // A refused save takes nothing over from the file, so the draft is not announced.
        QCOMPARE(recorded(store, [&] { store.save(); }), (QStringList{u"status"_s, u"errorMessage"_s}));
        QCOMPARE(store.status(), u"Save failed");
        QCOMPARE(store.statusKind(), ConfigStore::StatusKind::SaveFailed);
        QCOMPARE(store.errorMessage(), std::optional<QString>(reason));
        QCOMPARE(store.originalText(), QString::fromUtf8(bytes));
        QCOMPARE(contents(path), bytes);
        QCOMPARE(entries(dir), QStringList{u"config.toml"_s});
    }
};

// Makes a main with a QCoreApplication only, so no display is needed, and timers still work. The
// moc output is included after it because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestConfigStore)
#include "tst_configstore.moc"
