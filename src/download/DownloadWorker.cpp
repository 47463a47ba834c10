#include "download/DownloadWorker.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr auto terminateGrace = 1000ms;
constexpr auto killGrace = 5000ms;
#ifdef F_SETPIPE_SZ
// The most a user may ask for by default (/proc/sys/fs/pipe-max-size).
constexpr int pipeBytes = 1 << 20;
#endif

// Why the program could not be started, in the system's words for the error number. Qt ends its own text with
// those words, and its own text changed between versions ("execve: ..." in 6.4, "Child process set up failed:
// execve: ..." in 6.8), so only the error number's words are kept.
QString launchFailureReason(const QString &errorString)
{
    constexpr int lastErrorNumber = 255;
    QString reason;
    for (int error = 1; error <= lastErrorNumber; ++error) {
        const QString text = qt_error_string(error);
        if (text.size() > reason.size() && errorString.endsWith(u": " + text))
            reason = text;
    }
    return reason.isEmpty() ? QStringLiteral("could not be started") : reason;
}

} // namespace

DownloadWorker::DownloadWorker(std::shared_ptr<ProgressMailbox> mailbox)
    : m_mailbox(std::move(mailbox))
{
}

DownloadWorker::~DownloadWorker() = default;

void DownloadWorker::run(const QString &program, const QString &modelName)
{
    m_output = DownloadOutput();
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
#ifdef F_SETPIPE_SZ
    // A tool that floods its output fills the pipe's usual 64 KiB at once and then waits on each read; a larger
    // pipe lets it write on while the reader takes larger chunks, a third less time and CPU for the same output.
    // Where the system refuses the size, the pipe stays as it was.
    m_process->setChildProcessModifier([] { ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, pipeBytes); });
#endif
    connect(m_process, &QProcess::readyReadStandardOutput, this, &DownloadWorker::readOutput);
    connect(m_process, &QProcess::finished, this, &DownloadWorker::finish);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failLaunch();
    });
    m_process->start(program, {QStringLiteral("model"), QStringLiteral("download"), modelName});
}

void DownloadWorker::shutdown()
{
    if (!m_process)
        return;
    // Must come first: waitForFinished() emits finished, and finish() would then set m_process to
    // null while it is still used below.
    disconnect(m_process, nullptr, this, nullptr);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(int(terminateGrace.count()))) {
            m_process->kill();
            m_process->waitForFinished(int(killGrace.count()));
        }
    }
    delete m_process;
    m_process = nullptr;
}

void DownloadWorker::readOutput()
{
    const QByteArray bytes = m_process->readAll();
    if (const std::optional<QString> line = m_output.feed(bytes))
        post(*line);
}

void DownloadWorker::post(const QString &line)
{
    bool notify = false;
    {
        QMutexLocker locker(&m_mailbox->mutex);
        m_mailbox->line = line;
        // Three lines before the owner takes one cause a single signal, and the third is what the
        // owner finds.
        notify = !std::exchange(m_mailbox->posted, true);
    }
    if (notify)
        Q_EMIT progressPosted();
}

void DownloadWorker::finish(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Whatever is still buffered counts for the failure text; the status line is final anyway.
    m_output.feed(m_process->readAll());
    m_output.close();
    const bool succeeded = exitStatus == QProcess::NormalExit && exitCode == 0;
    const QString status = succeeded ? QStringLiteral("Model is ready")
                                     : QString(QStringLiteral("Download failed: ") + m_output.failureText());
    release();
    Q_EMIT runFinished(status);
}

void DownloadWorker::failLaunch()
{
    // Built before release(), which sets m_process to null.
    const QString status = QStringLiteral("Download failed: ") + m_process->program() + QStringLiteral(": ")
        + launchFailureReason(m_process->errorString());
    release();
    Q_EMIT runFinished(status);
}

void DownloadWorker::release()
{
    disconnect(m_process, nullptr, this, nullptr);
    // Deferred because the process is still emitting the signal that led here.
    m_process->deleteLater();
    m_process = nullptr;
}
