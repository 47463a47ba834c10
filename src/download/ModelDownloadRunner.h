#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

class DownloadWorker;
struct ProgressMailbox;

// Runs "murmex model download <name>" and turns its output into one status line.
// The child, its pipe and all reading and decoding live on a worker thread of the runner's own;
// the owner's thread only receives queued updates and never waits.
class ModelDownloadRunner : public QObject {
    Q_OBJECT
public:
    explicit ModelDownloadRunner(QObject *parent = nullptr);
    // Ends a running child (terminate, then kill after a short grace) without reporting anything.
    ~ModelDownloadRunner() override;

    // The tool every run starts: the one set here, else defaultToolPath() worked out at each start.
    QString toolPath() const;
    void setToolPath(const QString &path);

    // `murmex` beside this program's executable; else the first executable `murmex` on PATH; else the
    // first file `murmex` on PATH, which cannot be run; else the path beside the executable again, so
    // that the launch failure names it. /usr/local/bin/murmex when
    // the executable's folder is unknown.
    static QString defaultToolPath();
    static QString toolPathFor(const QString &executableDir);

    bool isRunning() const { return m_running; }

    // Starts a run with the model name passed as one argument, unchanged. Refused (false) while a run is
    // in progress. runningChanged(true) and the status "Starting download…" are emitted before it returns.
    bool start(const QString &modelName);

Q_SIGNALS:
    void runningChanged(bool running);
    // Progress lines while running, then exactly one final status, always after runningChanged(false).
    void statusChanged(const QString &status);

private:
    void takeProgress();
    void finishRun(const QString &status);

    std::optional<QString> m_toolPath;
    bool m_running = false;
    std::shared_ptr<ProgressMailbox> m_mailbox;
    QElapsedTimer m_sinceProgress;
    QTimer m_progressTimer;
    QThread m_thread;
    std::unique_ptr<DownloadWorker> m_worker;
};
