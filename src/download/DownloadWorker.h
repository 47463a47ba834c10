#pragma once

#include "download/DownloadOutput.h"

#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

// The newest progress line of a run, handed from the worker to the owner's thread. Lines that arrive
// before the owner took the last one replace it, so a flood of output costs the owner one update at a time.
struct ProgressMailbox {
    QMutex mutex;
    QString line;
    bool posted = false;
};

// Lives on the runner's worker thread: owns the child of one run at a time, reads and decodes its output.
class DownloadWorker : public QObject {
    Q_OBJECT
public:
    explicit DownloadWorker(std::shared_ptr<ProgressMailbox> mailbox);
    ~DownloadWorker() override;

    void run(const QString &program, const QString &modelName);
    // Ends a running child quietly: nothing of its run is reported any more.
    void shutdown();

Q_SIGNALS:
    void progressPosted();
    // The last signal of a run.
    void runFinished(const QString &status);

private:
    void readOutput();
    void post(const QString &line);
    void finish(int exitCode, QProcess::ExitStatus exitStatus);
    void failLaunch();
    void release();

    std::shared_ptr<ProgressMailbox> m_mailbox;
    QProcess *m_process = nullptr;
    DownloadOutput m_output;
};
