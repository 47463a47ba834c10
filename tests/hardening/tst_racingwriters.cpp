// Another program writes the file while the panel saves it, round after round: one write of the other
// program and one save start together in each round, and the round ends when both are done. Counted are
// the rounds whose finished write the file no longer holds, and those that left the file stripped down to
// what the panel manages. The rounds are a count, not a time, so a slow machine runs the same test.

#include "HardeningSupport.h"
#include "config/ConfigStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace HardeningSupport;

namespace {

constexpr int rounds = 200;

enum class Writer { InPlace, Rename };

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The other program, in a child: on each round number read from go, it writes the base text with that
// number, as an editor does (open with truncation, write, close) or as a careful one does (a new file
// renamed over the old). With secondName, the renamed file gets a second name first, as the file had.
[[noreturn]] void writerLoop(Writer writer, const QByteArray &path, const QByteArray &secondName, int go, int done)
{
    const QByteArray base = baseText();
    const QByteArray temporary = path + ".writer";
    quint32 round = 0;
    while (::read(go, &round, sizeof round) == sizeof round) {
        char tail[64];
        const int length = std::snprintf(tail, sizeof tail, "\n[writer]\nround = %u\n", round);
        const QByteArray text = base + QByteArray(tail, length);
        if (writer == Writer::InPlace) {
            const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0 || !writeAll(fd, text.constData(), size_t(text.size())))
                ::_exit(2);
            ::close(fd);
        } else {
            const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || !writeAll(fd, text.constData(), size_t(text.size())))
                ::_exit(3);
            ::close(fd);
            if (!secondName.isEmpty()) {
                ::unlink(secondName.constData());
                if (::link(temporary.constData(), secondName.constData()) != 0)
                    ::_exit(4);
            }
            if (::rename(temporary.constData(), path.constData()) != 0)
                ::_exit(5);
        }
        const char byte = 'd';
        if (::write(done, &byte, 1) != 1)
            ::_exit(6);
    }
    ::_exit(0);
}

} // namespace

class RacingWritersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void finishedWritesSurviveSaves_data();
    void finishedWritesSurviveSaves();
};

void RacingWritersTest::finishedWritesSurviveSaves_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<bool>("inPlaceSave");
    QTest::newRow("rename writer, rename save") << int(Writer::Rename) << false;
    QTest::newRow("rename writer, in-place save") << int(Writer::Rename) << true;
    QTest::newRow("in-place writer, rename save") << int(Writer::InPlace) << false;
    QTest::newRow("in-place writer, in-place save") << int(Writer::InPlace) << true;
}

void RacingWritersTest::finishedWritesSurviveSaves()
{
    QFETCH(int, writer);
    QFETCH(bool, inPlaceSave);
    // On disk, so that the syncs of a save take the time they take for a user.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.toml"));
    const QByteArray nativePath = QFile::encodeName(path);
    // A second name makes the panel write in place.
    const QByteArray secondName = inPlaceSave ? QFile::encodeName(dir.filePath(QStringLiteral("alias.toml")))
                                              : QByteArray();
    QVERIFY(writeFile(path, QByteArray(baseText()) + "\n[writer]\nround = 0\n"));
    if (inPlaceSave)
        QCOMPARE(::link(nativePath.constData(), secondName.constData()), 0);

    int go[2];
    int done[2];
    QCOMPARE(::pipe(go), 0);
    QCOMPARE(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        ::close(done[0]);
        const QByteArray linked = writer == int(Writer::Rename) ? secondName : QByteArray();
        writerLoop(Writer(writer), nativePath, linked, go[0], done[1]);
    }
    ::close(go[0]);
    ::close(done[1]);

    ConfigStore store(path);
    QCOMPARE(store.status(), QStringLiteral("Loaded config.toml"));
    int lost = 0;
    int stripped = 0;
    int saved = 0;
    for (quint32 round = 1; round <= rounds; ++round) {
        QCOMPARE(::write(go[1], &round, sizeof round), qsizetype(sizeof round));
        store.setField(&ConfigDraft::language, QStringLiteral("r%1").arg(round));
        store.save();
        saved += store.status() == u"Saved";
        if (store.status() != u"Saved")
            QVERIFY2(store.errorMessage().value_or(QString()).startsWith(u"Another program kept"),
                     qPrintable(store.errorMessage().value_or(QString())));
        char byte = 0;
        QCOMPARE(::read(done[0], &byte, 1), qsizetype(1));
        const QByteArray now = fileBytes(path);
        lost += !now.contains(QByteArray("\n[writer]\nround = " + QByteArray::number(round) + "\n"));
        stripped += !now.contains("[plugins.spell]\nwords = [\"murmex\", \"toml\"]\n");
    }
    ::close(go[1]);
    ::close(done[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    qInfo("%d rounds: %d finished writes lost, %d files stripped, %d saves said \"Saved\"", rounds, lost, stripped,
          saved);
    // A writer that renames never shows a half-written file, and the save sees every rename it could
    // overwrite: nothing it finished is lost on either path. A writer that writes in place can still lose
    // a write that lands in the moment between the save's last look and its own write.
    if (writer == int(Writer::Rename)) {
        QCOMPARE(lost, 0);
        QCOMPARE(stripped, 0);
    }
}

QTEST_GUILESS_MAIN(RacingWritersTest)
#include "tst_racingwriters.moc"
