/*
 * Runs ModelDownloadRunner against shell scripts made by FakeTool and checks the signals it emits.
 * A Recorder, connected before start(), puts running changes and status texts into one list, so
 * their order can be compared as well as their content. A completed run reads as running, the
 * starting text, progress lines if there are some, idle, and then the final status. The runner
 * works while the event loop turns, so the tests wait with the QTRY macros, and a gate holds a
 * script still while the middle of a run is examined. Launch failures, arguments, the end of the
 * child process and the choice of the tool's path are covered too.
 */
#include "FakeTool.h"
#include "download/ModelDownloadRunner.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

// An upper bound in milliseconds, not a pause: the waiting macros return as soon as their
// condition holds, so only a failing run lasts this long.
constexpr int runTimeout = 120'000;
// The marks share a list with status texts. A script must not print a line equal to one of them,
// or status() would skip it as a change of state.
const QString runningMark = QStringLiteral("<running>");
const QString idleMark = QStringLiteral("<idle>");
const QString starting = QStringLiteral("Starting download\u2026");

// Everything a runner announces, in order: its running state as marks, its status texts as they are.
class Recorder {
public:
    // The connections hang on m_context rather than on the runner alone, so they end with the
    // recorder and the captured pointer is not used afterwards. The recorder has to be connected
    // before start(), which emits its first signals before it returns.
    explicit Recorder(ModelDownloadRunner &runner)
    {
        QObject::connect(&runner, &ModelDownloadRunner::runningChanged, &m_context,
                         [this](bool running) { events << (running ? runningMark : idleMark); });
        QObject::connect(&runner, &ModelDownloadRunner::statusChanged, &m_context,
                         [this](const QString &status) { events << status; });
    }

    // Walks back from the newest event past the marks, so the final status is found although the
    // idle mark was recorded just before it. Before the first status the result is a null string.
    QString status() const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (*it != runningMark && *it != idleMark)
                return *it;
        }
        return QString();
    }

    QStringList events;

private:
    // Declared after the list and so destroyed before it: the connections are gone by the time the
    // events are.
    QObject m_context;
};

// Signal 0 delivers nothing and only checks the target. A failure other than ESRCH, such as a lack
// of permission, still means the process exists. A child that has ended but was not waited for
// also counts as existing.
bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

// The runner against small shell scripts standing in for the tool. A script that has to pause waits for
// the test to open its gate, so no step depends on timing.
class TestModelDownloadRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void finalStatus_data();
    void finalStatus();
    void progressWhileRunning_data();
    void progressWhileRunning();
    void launchFailure_data();
    void launchFailure();
    void modelNameIsOneArgument_data();
    void modelNameIsOneArgument();
    void secondStartWhileRunning();
    void destroyingEndsTheChild_data();
    void destroyingEndsTheChild();
    void defaultToolPath_data();
    void defaultToolPath();

private:
    // Valid only between init() and cleanup(), while m_tool is set.
    QString path(const QString &name) const { return m_tool->path(name); }

    std::unique_ptr<FakeTool> m_tool;
};

// Runs before every test row, so no script, gate or output is carried from one row to the next.
// The pattern for warnings matches any character, so a warning of any wording fails the row.
void TestModelDownloadRunner::init()
{
    m_tool = std::make_unique<FakeTool>();
    QVERIFY(m_tool->isValid());
    // Teardown of a runner must stay silent.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void TestModelDownloadRunner::cleanup()
{
    m_tool.reset();
}

void TestModelDownloadRunner::finalStatus_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("output"); // written to $dir/output for the script to print
    QTest::addColumn<QString>("status");

    const QString a179 = QString(179, u'a');
    const QString a180 = QString(180, u'a');
    const QString tail = QString(320, u'b');
    QString flood;
    for (int i = 1; i <= 20000; ++i)
        flood += QStringLiteral("line %1\n").arg(i);

    // The exit code alone decides. Words like "error" in the output do not turn a run that ends
    // with 0 into a failure.
    QTest::newRow("exit 0 after printing errors")
        << "printf 'error: mirror unreachable, retrying\\n' >&2\nprintf 'warning: slow link\\n'\nexit 0" << QString()
        << "Model is ready";
    // Written one character at a time, the output may arrive in many small reads, and the 180 must
    // be counted across them.
    QTest::newRow("exit 1 after 500 characters, one at a time")
        << "i=0\nwhile [ $i -lt 500 ]; do printf x; i=$((i+1)); done\nexit 1" << QString()
        << "Download failed: " + QString(180, u'x');
    QTest::newRow("exit 1, combining mark at the cut kept whole")
        << "cat \"$dir/output\"\nexit 1" << a179 + QStringLiteral("e\u0301") + tail
        << "Download failed: " + a179 + QStringLiteral("e\u0301");
    QTest::newRow("exit 1, emoji sequence at the cut kept whole")
        << "cat \"$dir/output\"\nexit 1" << a179 + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") + tail
        << "Download failed: " + a179 + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("exit 1, modified emoji after the cut left out whole")
        << "cat \"$dir/output\"\nexit 1" << a180 + QStringLiteral("\U0001F44D\U0001F3FD") + tail
        << "Download failed: " + a180;
    // With no output the reason is empty and the text ends after the colon and its blank.
    QTest::newRow("exit 2 silent") << "exit 2" << QString() << "Download failed: ";
    // The script kills itself, so there is no exit code to read. Ending by a signal counts as a
    // failure, with the text printed so far as its reason.
    QTest::newRow("killed by a signal") << "printf 'halfway\\n'\nkill -KILL $$" << QString()
                                        << "Download failed: halfway";
    QTest::newRow("terminated by a signal")
        << "printf 'stopping\\n'\nkill -TERM $$" << QString() << "Download failed: stopping";
    // The text and the exit can reach the runner together. What is still in the pipe has to be
    // read before the final status is made, or the reason would be lost.
    QTest::newRow("output written just before exit")
        << "printf 'no space left on device'\nexit 1" << QString() << "Download failed: no space left on device";
    // 100,000 bytes exceed what a Linux pipe holds by default, 64 KiB, so the script can finish
    // only if its output is read while it runs.
    QTest::newRow("much output just before exit")
        << "head -c 100000 /dev/zero | tr '\\0' z\nexit 1" << QString() << "Download failed: " + QString(180, u'z');
    // The pipe stays open in the background child; the run still ends with the tool.
    QTest::newRow("background process keeps the pipe open")
        << "sleep 5 &\nprintf 'done\\n'\nexit 0" << QString() << "Model is ready";
    // The last line is shown in addition to the first 180 characters, since with a long log the
    // reason for a failure tends to stand at the end.
    QTest::newRow("flood of lines") << "cat \"$dir/output\"\nexit 1" << flood
                                    << "Download failed: " + flood.left(180) + QStringLiteral("\nline 20000");
    QTest::newRow("invalid UTF-8 replaced")
        << "printf 'bad \\377 byte\\n'\nexit 1" << QString() << QStringLiteral("Download failed: bad \uFFFD byte");
    // The octal bytes 342 and 202 are the first two of a three-byte character. The exit leaves it
    // incomplete, and it becomes one U+FFFD.
    QTest::newRow("character cut off by the exit")
        << "printf 'cut \\342\\202'\nexit 1" << QString() << QStringLiteral("Download failed: cut \uFFFD");
    // The last line begins within the first 180 characters and runs past them, so it is limited
    // from its own start: 7 characters of "error: " and 173 letters.
    QTest::newRow("coloured output, the text shown")
        << "cat \"$dir/output\"\nexit 1"
        << "\x1b]0;murmex\x07\x1b[2K\r\x1b[32m 40%\x1b[0m\n\x1b[1;31merror:\x1b[0m " + QString(200, u'e')
        << "Download failed:  40%\nerror: " + QString(180 - 7, u'e');
    // Progress as a terminal draws it, then the reason: the reason is shown, the frames are not.
    QTest::newRow("progress redrawn with carriage returns, then an error")
        << "i=0\nwhile [ $i -lt 100 ]; do printf '\\r%3d%%|\\342\\226\\210  | %dM/400M' $i $((i*4)); i=$((i+1)); "
           "done\nprintf '\\nerror: disk full\\n' >&2\nexit 1"
        << QString() << QStringLiteral("Download failed:  99%|\u2588  | 396M/400M\nerror: disk full");
    // The second printf climbs back over both lines and erases each before rewriting it, so the
    // old values are gone from the status.
    QTest::newRow("two bars redrawn with cursor-up, then an error")
        << "printf 'model  10%%\\nvocab  10%%\\n'\nprintf '\\033[2A\\r\\033[2Kmodel  60%%\\n\\033[2Kvocab 100%%\\n'\n"
           "printf 'error: checksum mismatch\\n' >&2\nexit 1"
        << QString() << "Download failed: model  60%\nvocab 100%\nerror: checksum mismatch";
    // Each round steps back one cell and draws over it. The loop ends on the same bar it started
    // from, hence the unchanged first line. Exit code 3 counts as a failure like 1 and 2.
    QTest::newRow("spinner drawn with backspaces, then an error")
        << "printf 'connecting |'\nfor c in / - '\\' '|'; do printf '\\b%s' \"$c\"; done\n"
           "printf '\\nerror: mirror unreachable\\n'\nexit 3"
        << QString() << "Download failed: connecting |\nerror: mirror unreachable";
    QTest::newRow("a long log, then an error")
        << "cat \"$dir/output\"\nprintf 'error: disk full\\n'\nexit 1" << flood
        << "Download failed: " + flood.left(180) + QStringLiteral("\nerror: disk full");
}

void TestModelDownloadRunner::finalStatus()
{
    QFETCH(QString, body);
    QFETCH(QString, output);
    QFETCH(QString, status);

    // Written for every row, also when empty, so a script that prints the file finds it.
    QVERIFY(m_tool->writeFile(QStringLiteral("output"), output.toUtf8()));
    ModelDownloadRunner runner;
    runner.setToolPath(m_tool->write(body));
    Recorder recorder(runner);

    QVERIFY(runner.start(QStringLiteral("distil-small.en")));
    QVERIFY(runner.isRunning());
    // Checked without turning the event loop: both events are emitted inside start(), the running
    // state first.
    QCOMPARE(recorder.events, (QStringList{runningMark, starting}));
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), runTimeout);

    // The runner is idle before the final status is announced, so whoever reacts to that text can
    // already start again.
    QCOMPARE(recorder.events.last(2), (QStringList{idleMark, status}));
    // Progress lines in between are single visible lines, never a blank or a line break at either end.
    const QStringList progress = recorder.events.mid(2, recorder.events.size() - 4);
    // The list leaves out two events at each end. At least four exist: the first two and the last
    // two were compared above, and no single event could match both pairs. Blanks in front are
    // allowed, as an indented line keeps them.
    for (const QString &line : progress) {
        QVERIFY2(line != idleMark && line != runningMark, qPrintable(line));
        QVERIFY2(!line.trimmed().isEmpty() && !line.back().isSpace(), qPrintable(line));
    }
}

void TestModelDownloadRunner::progressWhileRunning_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("laterLines"); // the only progress lines allowed after the gate
    QTest::addColumn<QString>("status");

    // The script stops at the gate after this output, so the status tested is that of a running
    // tool and cannot be replaced by the final one.
    QTest::newRow("progress redrawn with carriage returns") << "printf '10%%\\r20%%\\r30%%'"
                                                            << "30%"
                                                            << "exit 0" << QStringList() << "Model is ready";
    QTest::newRow("carriage return at the end") << "printf 'downloading 10%%\\rdownloading 20%%\\r'"
                                                << "downloading 20%"
                                                << "exit 0" << QStringList() << "Model is ready";
    // The two uses of the output differ: the progress line is the second line alone, while the
    // failure text has both.
    QTest::newRow("two lines, the second with leading blanks")
        << "printf 'first line\\n  second line\\n'"
        << "  second line"
        << "exit 1" << QStringList() << "Download failed: first line\n  second line";
    // The blank lines after the gate must announce nothing, so the list of later lines is empty,
    // and they add nothing to the reason either.
    QTest::newRow("blank-only chunk leaves the status")
        << "printf 'step one\\n'"
        << "step one"
        << "printf '  \\n\\t \\n'\nexit 1" << QStringList() << "Download failed: step one";
    // Before the gate only two of the three bytes of the euro sign are out, so the line shown
    // stops at the colon. The third, octal 254, arrives later and completes it. The progress line
    // then holds only the new text, the failure text the whole line.
    QTest::newRow("character split between two writes")
        << "printf 'price: \\342\\202'"
        << "price:"
        << "printf '\\254 10\\n'\nexit 1" << QStringList{QStringLiteral("\u20AC 10")}
        << QStringLiteral("Download failed: price: \u20AC 10");
    // The later line is permitted rather than required, because the check after the gate only
    // rejects lines that are not in the list.
    QTest::newRow("coloured progress") << "printf '\\033[2K\\r\\033[32m 40%%\\033[0m'"
                                       << "40%"
                                       << "printf '\\033[2K\\r\\033[32m 90%%\\033[0m'\nexit 0" << QStringList{"90%"}
                                       << "Model is ready";
    // The output comes in many chunks and the status passes through earlier lines on the way, so
    // the test waits for the last one.
    QTest::newRow("flood of lines shows the last") << "seq 1 20000 | sed 's/^/line /'"
                                                   << "line 20000"
                                                   << "exit 0" << QStringList() << "Model is ready";
}

void TestModelDownloadRunner::progressWhileRunning()
{
    QFETCH(QString, before);
    QFETCH(QString, shown);
    QFETCH(QString, after);
    QFETCH(QStringList, laterLines);
    QFETCH(QString, status);

    ModelDownloadRunner runner;
    // The gate stands between the two parts of the script: nothing of the second part is printed
    // until the test has looked at the first.
    runner.setToolPath(m_tool->write(before + u'\n' + FakeTool::waitForGate() + u'\n' + after));
    Recorder recorder(runner);

    QVERIFY(runner.start(QStringLiteral("small")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), shown, runTimeout);
    QVERIFY(runner.isRunning());
    QCOMPARE(recorder.events.mid(0, 2), (QStringList{runningMark, starting}));

    // No event is processed between the last wait and this count, so it marks exactly what was
    // announced before the gate opened.
    const qsizetype seen = recorder.events.size();
    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), runTimeout);
    QCOMPARE(recorder.events.last(2), (QStringList{idleMark, status}));
    // Takes what came after the gate, without the idle mark and the final status at the end. With
    // 3 events seen and 6 in all, that leaves one line.
    const QStringList later = recorder.events.mid(seen, recorder.events.size() - seen - 2);
    for (const QString &line : later)
        QVERIFY2(laterLines.contains(line), qPrintable(line));
}

void TestModelDownloadRunner::launchFailure_data()
{
    // The setup names what is placed on disk, the tool is a path below the test's folder, and the
    // reason is the system's own wording for the error of the launch.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing tool") << "missing"
                                  << "murmex"
                                  << "No such file or directory";
    QTest::newRow("not executable") << "plain file"
                                    << "murmex"
                                    << "Permission denied";
    // A folder has execute bits too, but they allow passing through it, not running it.
    QTest::newRow("a directory") << "directory"
                                 << "murmex"
                                 << "Permission denied";
    // The script itself exists. The missing file is the interpreter named on its first line, and
    // the system reports that with the same error as a missing tool.
    QTest::newRow("missing interpreter") << "bad interpreter"
                                         << "murmex"
                                         << "No such file or directory";
    QTest::newRow("no program format") << "no format"
                                       << "murmex"
                                       << "Exec format error";
    // The path leads through a regular file, which is a different error from a name that does not
    // exist.
    QTest::newRow("a file for a folder") << "file for a folder"
                                         << "folder/murmex"
                                         << "Not a directory";
    QTest::newRow("link loop") << "link loop"
                               << "murmex"
                               << "Too many levels of symbolic links";
}

void TestModelDownloadRunner::launchFailure()
{
    QFETCH(QString, setup);
    QFETCH(QString, tool);
    QFETCH(QString, reason);

    // Root may run any file with an execute bit, but none without one: these failures hold for root too.
    const QString toolPath = path(tool);
    // No right to write: Linux may refuse to run a file that is open for writing, and nothing here
    // needs to change it after it is made. The setup "missing" matches no branch below, so no file
    // is created for it.
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    if (setup == u"plain file")
        QVERIFY(m_tool->writeFile(QStringLiteral("murmex"), "#!/bin/sh\nexit 0\n",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    else if (setup == u"directory")
        QVERIFY(QDir(m_tool->dir()).mkdir(QStringLiteral("murmex")));
    else if (setup == u"bad interpreter")
        QVERIFY(m_tool->writeFile(QStringLiteral("murmex"), "#!/nonexistent/interpreter\n", executable));
    // No "#!" line and no ELF header: the kernel refuses it, and nothing retries it with a shell.
    else if (setup == u"no format")
        QVERIFY(m_tool->writeFile(QStringLiteral("murmex"), "exit 0\n", executable));
    else if (setup == u"file for a folder")
        QVERIFY(m_tool->writeFile(QStringLiteral("folder"), "#!/bin/sh\nexit 0\n", executable));
    else if (setup == u"link loop")
        QVERIFY(QFile::link(toolPath, toolPath));
    // The program is named: the reason alone does not say what was not found, nor where.
    const QString status = QStringLiteral("Download failed: ") + toolPath + QStringLiteral(": ") + reason;

    ModelDownloadRunner runner;
    runner.setToolPath(toolPath);
    Recorder recorder(runner);
    // The second round shows that a failed launch leaves the runner ready for another. start()
    // returns true even so, since the failure is reported through the signals, and comparing the
    // full list rules out extra progress lines or a second idle mark.
    for (int run = 0; run < 2; ++run) {
        recorder.events.clear();
        QVERIFY(runner.start(QStringLiteral("small")));
        QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), runTimeout);
        QCOMPARE(recorder.events, (QStringList{runningMark, starting, idleMark, status}));
    }
}

void TestModelDownloadRunner::modelNameIsOneArgument_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "distil-small.en";
    QTest::newRow("blanks") << "large v3 turbo";
    QTest::newRow("blanks at both ends") << "  small  ";
    QTest::newRow("quotes") << "it's a \"model\"";
    QTest::newRow("semicolon") << "small; touch \"$dir/pwned\"";
    // %DIR% is replaced by the test's folder before the run. Should a shell evaluate the name, the
    // command in it would leave a file there that the test looks for.
    QTest::newRow("command substitution") << "$(touch %DIR%/pwned)";
    QTest::newRow("backticks") << "`touch %DIR%/pwned`";
    QTest::newRow("glob and redirection") << "* > %DIR%/pwned";
    QTest::newRow("line break") << "two\nlines";
    // Passed on as it is, in the place of the name, with nothing put in front of it.
    QTest::newRow("option-like") << "--help";
    QTest::newRow("non-ASCII") << QStringLiteral("mod\u00E8le-gr\u00F6\u00DFe");
    // An empty name must still arrive as a third argument, not disappear from the list.
    QTest::newRow("empty") << "";
}

void TestModelDownloadRunner::modelNameIsOneArgument()
{
    QFETCH(QString, name);
    name.replace(QStringLiteral("%DIR%"), m_tool->dir());

    ModelDownloadRunner runner;
    // Each argument is written with a zero byte after it. An argument cannot contain one, so
    // blanks, quotes and line breaks inside a name cannot be mistaken for the border between two.
    runner.setToolPath(
        m_tool->write(QStringLiteral("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/args\"\nexit 0")));
    QVERIFY(runner.start(name));
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), runTimeout);

    QByteArray args = m_tool->read(QStringLiteral("args"));
    QVERIFY(args.endsWith('\0'));
    // Without the last zero byte the split gives one entry per argument; with it there would be an
    // empty one too many. For an empty name, one zero byte remains at the end and yields the
    // expected empty third entry.
    args.chop(1);
    QCOMPARE(args.split('\0'), (QByteArrayList{"model", "download", name.toUtf8()}));
    QVERIFY(!QFile::exists(path(QStringLiteral("pwned"))));
}

void TestModelDownloadRunner::secondStartWhileRunning()
{
    ModelDownloadRunner runner;
    // Every launch appends its process number to a file, so the number of lines tells how many
    // processes were started, whatever the signals say.
    runner.setToolPath(m_tool->write(QStringLiteral("echo $$ >> \"$dir/pids\"\nprintf 'fetching\\n'\n")
                                     + FakeTool::passGate() + QStringLiteral("\nexit 0")));
    Recorder recorder(runner);

    QVERIFY(runner.start(QStringLiteral("first")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), QStringLiteral("fetching"), runTimeout);
    const QStringList before = recorder.events;
    // A refused start changes nothing: it returns false, the first run goes on, and not even a
    // repeated status is announced.
    QVERIFY(!runner.start(QStringLiteral("second")));
    QVERIFY(runner.isRunning());
    QCOMPARE(recorder.events, before);

    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), runTimeout);
    // Counted after the first run has ended, so a second process started along the way would have
    // left its line by now or at least a trace in the events compared above.
    QCOMPARE(m_tool->read(QStringLiteral("pids")).count('\n'), 1);

    // After a success the button starts a new run.
    QVERIFY(runner.start(QStringLiteral("again")));
    // The second run stops at the gate as well, so the gate has to be opened once more.
    QVERIFY(m_tool->openGate());
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), runTimeout);
    QCOMPARE(m_tool->read(QStringLiteral("pids")).count('\n'), 2);
    QCOMPARE(recorder.status(), QStringLiteral("Model is ready"));
}

void TestModelDownloadRunner::destroyingEndsTheChild_data()
{
    QTest::addColumn<QString>("prelude");

    QTest::newRow("ends on terminate") << "";
    // An ignored signal stays ignored across exec, so the sleep that replaces the shell cannot be
    // ended by TERM either, and the runner has to go further than that.
    QTest::newRow("ignores terminate") << "trap '' TERM";
}

void TestModelDownloadRunner::destroyingEndsTheChild()
{
    QFETCH(QString, prelude);

    auto runner = std::make_unique<ModelDownloadRunner>();
    // exec puts sleep in the place of the shell under the same process number, so the number in
    // the file is that of the runner's own child. It is written before "working" is printed, which
    // makes the file complete once that status is seen.
    runner->setToolPath(
        m_tool->write(prelude + QStringLiteral("\necho $$ > \"$dir/pid\"\nprintf 'working\\n'\nexec sleep 1000")));
    Recorder recorder(*runner);
    QVERIFY(runner->start(QStringLiteral("small")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), QStringLiteral("working"), runTimeout);

    bool ok = false;
    const qint64 pid = m_tool->read(QStringLiteral("pid")).trimmed().toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(processExists(pid));
    const QStringList before = recorder.events;

    runner.reset();
    // Checked at once, without waiting: the destructor must not return before the child has ended
    // and been waited for, as a process not yet collected would still be found.
    QVERIFY(!processExists(pid));
    // Gives events left in the queue a chance to run, then the list must be unchanged: destroying
    // a busy runner announces neither an idle state nor a failure. The recorder is still alive
    // here, so it would have noticed.
    QCoreApplication::processEvents();
    QCOMPARE(recorder.events, before);
}

void TestModelDownloadRunner::defaultToolPath_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<bool>("dirKnown");
    QTest::addColumn<QString>("expected");

    QTest::addColumn<bool>("runnableOnPath");

    // The tool exists beside the executable and on PATH; the neighbour wins.
    QTest::newRow("beside the executable") << true << true << true << "bin/murmex" << true;
    QTest::newRow("first on PATH") << false << true << true << "path2/murmex" << true;
    // With no tool anywhere a path is still returned, so a later start can fail with a message
    // that names it.
    QTest::newRow("nowhere: named beside the executable") << false << false << true << "bin/murmex" << true;
    // When the folder is unknown PATH is not used, although a runnable tool is there; the fixed
    // path is returned.
    QTest::newRow("executable's folder unknown") << false << true << false << "/usr/local/bin/murmex" << true;
    // A file without execute rights is still chosen, so the launch reports "Permission denied" for
    // that file instead of claiming that there is none.
    QTest::newRow("on PATH but not executable: named as it is") << false << true << true << "path2/murmex" << false;
}

void TestModelDownloadRunner::defaultToolPath()
{
    QFETCH(bool, beside);
    QFETCH(bool, onPath);
    QFETCH(bool, dirKnown);
    QFETCH(QString, expected);
    QFETCH(bool, runnableOnPath);

    const QDir dir(m_tool->dir());
    for (const char *sub : {"bin", "path1", "path2", "path3"})
        QVERIFY(dir.mkdir(QString::fromLatin1(sub)));
    // A folder of that name is no tool at all.
    QVERIFY(dir.mkdir(QStringLiteral("path1/murmex")));
    if (beside)
        QVERIFY(!m_tool->write(QStringLiteral("exit 0"), QStringLiteral("bin/murmex")).isEmpty());
    if (onPath) {
        // Two folders get the tool, so the result also shows that the order on PATH decides. path1
        // comes first but has only a folder of that name, which is passed over.
        for (const char *name : {"path2/murmex", "path3/murmex"}) {
            if (runnableOnPath)
                QVERIFY(!m_tool->write(QStringLiteral("exit 0"), QString::fromLatin1(name)).isEmpty());
            else
                QVERIFY(m_tool->writeFile(QString::fromLatin1(name), "#!/bin/sh\nexit 0\n",
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
    }
    const QByteArray savedPath = qgetenv("PATH");
    // The checks leave the function early when they fail. The guard restores PATH on that way out
    // as well, so later tests find the old value.
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", savedPath); });
    // PATH is replaced, not extended, so a tool installed on the machine cannot change the result.
    qputenv("PATH",
            QStringList{path(QStringLiteral("path1")), path(QStringLiteral("path2")), path(QStringLiteral("path3"))}
                .join(u':')
                .toLocal8Bit());

    const QString got = ModelDownloadRunner::toolPathFor(dirKnown ? path(QStringLiteral("bin")) : QString());
    // An expectation that starts with a slash is taken literally; the others are relative to the
    // test's folder, whose name differs between runs.
    QCOMPARE(got, expected.startsWith(u'/') ? expected : path(expected));
    if (!runnableOnPath) {
        // Root may run any file with an execute bit, but none without one.
        ModelDownloadRunner runner;
        runner.setToolPath(got);
        Recorder recorder(runner);
        QVERIFY(runner.start(QStringLiteral("small")));
        QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), runTimeout);
        QCOMPARE(recorder.status(), QStringLiteral("Download failed: ") + got + QStringLiteral(": Permission denied"));
    }

    // The path need not exist to be set: it is returned as given, and nothing is launched.
    ModelDownloadRunner runner;
    runner.setToolPath(QStringLiteral("/opt/murmex/bin/murmex"));
    QCOMPARE(runner.toolPath(), QStringLiteral("/opt/murmex/bin/murmex"));
}

// The runner needs an event loop for its signals but no window system, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestModelDownloadRunner)
#include "tst_modeldownloadrunner.moc"
