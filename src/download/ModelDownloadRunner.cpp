#include "download/ModelDownloadRunner.h"

#include "download/DownloadWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

namespace {
const QString toolName = QStringLiteral("murmex");
}

ModelDownloadRunner::ModelDownloadRunner(QObject *parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<ProgressMailbox>())
    , m_worker(std::make_unique<DownloadWorker>(m_mailbox))
{
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &ModelDownloadRunner::takeProgress);
    m_worker->moveToThread(&m_thread);
    connect(m_worker.get(), &DownloadWorker::progressPosted, this, &ModelDownloadRunner::takeProgress,
            Qt::QueuedConnection);
    connect(m_worker.get(), &DownloadWorker::runFinished, this, &ModelDownloadRunner::finishRun, Qt::QueuedConnection);
}

ModelDownloadRunner::~ModelDownloadRunner()
{
    disconnect(m_worker.get(), nullptr, this, nullptr);
    // Without a run there is no thread, and nothing to stop.
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(m_worker.get(), &DownloadWorker::shutdown, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString ModelDownloadRunner::toolPath() const
{
    return m_toolPath ? *m_toolPath : defaultToolPath();
}

void ModelDownloadRunner::setToolPath(const QString &path)
{
    m_toolPath = path;
}

QString ModelDownloadRunner::defaultToolPath()
{
    return toolPathFor(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}

QString ModelDownloadRunner::toolPathFor(const QString &executableDir)
{
    if (executableDir.isEmpty())
        return QStringLiteral("/usr/local/bin/murmex");
    const QString beside = QDir(executableDir).filePath(toolName);
    if (QFileInfo::exists(beside))
        return beside;
    if (const QString onPath = QStandardPaths::findExecutable(toolName); !onPath.isEmpty())
        return onPath;
    // A tool on PATH that cannot be run is what the user installed: its launch failure says why.
    const QStringList folders = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QFileInfo candidate(QDir(folder).filePath(toolName));
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return beside;
}

bool ModelDownloadRunner::start(const QString &modelName)
{
    if (m_running)
        return false;
    m_running = true;
    Q_EMIT runningChanged(true);
    Q_EMIT statusChanged(QStringLiteral("Starting download…"));
    // Started with the first run, so that a window that downloads nothing keeps no thread for it.
    if (!m_thread.isRunning())
        m_thread.start();
    QMetaObject::invokeMethod(
        m_worker.get(), [worker = m_worker.get(), program = toolPath(), modelName] { worker->run(program, modelName); },
        Qt::QueuedConnection);
    return true;
}

void ModelDownloadRunner::takeProgress()
{
    // Faster than a frame is faster than anyone reads; the mailbox keeps the newest line meanwhile and,
    // while it is not taken, the worker posts nothing more.
    constexpr qint64 frameMs = 16;
    if (m_sinceProgress.isValid() && m_sinceProgress.elapsed() < frameMs) {
        // 5 ms after the last update the timer is set to 11 ms. One already running is left alone,
        // so new lines can't push the update back.
        if (!m_progressTimer.isActive())
            m_progressTimer.start(int(frameMs - m_sinceProgress.elapsed()));
        return;
    }
    m_sinceProgress.start();
    QString line;
    {
        QMutexLocker locker(&m_mailbox->mutex);
        line = std::exchange(m_mailbox->line, QString());
        // Cleared under the same lock that takes the line, so the next line posted signals again.
        m_mailbox->posted = false;
    }
    Q_EMIT statusChanged(line);
}

void ModelDownloadRunner::finishRun(const QString &status)
{
    // No delayed progress line may follow the final status, and a flag left set would keep the
    // next run's first line from signalling.
    m_progressTimer.stop();
    {
        QMutexLocker locker(&m_mailbox->mutex);
        m_mailbox->line.clear();
        m_mailbox->posted = false;
    }
    m_running = false;
    Q_EMIT runningChanged(false);
    Q_EMIT statusChanged(status);
}
